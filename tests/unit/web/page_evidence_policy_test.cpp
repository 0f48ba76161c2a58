// What the shell concludes from its pages' own notes: which document a
// permission request comes from, and where the user's last press went.

#include "web/page_evidence_policy.h"

#include <gtest/gtest.h>

#include <string>

using namespace orvane::web::evidence;

namespace {

const std::string kLive = "https://app.orvane.example";
const std::string kForeign = "https://elsewhere.example";

DocumentFacts live_top() {
    return {kLive, true, {}};
}

Note note(Note::What what, const std::string& document, DocumentFacts facts, std::uint64_t id = 0,
          std::optional<Call> call = std::nullopt) {
    Note n;
    n.what = what;
    n.document = document;
    n.facts = std::move(facts);
    n.id = id;
    n.call = call;
    return n;
}

Note asked(const std::string& document, DocumentFacts facts, std::uint64_t id, Call call) {
    return note(Note::What::Asked, document, std::move(facts), id, call);
}

} // namespace

TEST(PageEvidence, OnlyTheLiveSitesOwnDocumentsAreTheLiveSites) {
    struct Case {
        DocumentFacts facts;
        bool live;
    } cases[] = {
        {{kLive, true, {}}, true},
        {{kLive, false, {kLive}}, true},
        {{kLive, false, {kLive, kLive}}, true},
        // A page of the live site that another origin frames, or that a
        // sandboxed document of the live site frames.
        {{kLive, false, {kForeign, kLive}}, false},
        {{kLive, false, {"null"}}, false},
        // A document the live site serves sandboxed, whatever its address.
        {{"null", true, {}}, false},
        {{"null", false, {kLive}}, false},
        {{kForeign, false, {kLive}}, false},
        {{kLive + ":443", true, {}}, false},
        {{"https://app.orvane.example.evil", true, {}}, false},
        {{"", true, {}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(of_origin_alone(c.facts, kLive), c.live) << c.facts.origin << " in " << c.facts.ancestors.size();
    EXPECT_FALSE(of_origin_alone({"", true, {}}, ""));
}

TEST(PageEvidence, NotesAreReadOnlyWhenWhole) {
    auto read = parse_note(R"({"what":"asked","document":"d1","origin":"https://app.orvane.example","top":false,)"
                           R"("ancestors":["https://app.orvane.example"],"call":"geolocation","id":7})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->what, Note::What::Asked);
    EXPECT_EQ(read->document, "d1");
    EXPECT_EQ(read->facts.origin, kLive);
    EXPECT_FALSE(read->facts.top);
    EXPECT_EQ(read->facts.ancestors, std::vector<std::string>{kLive});
    EXPECT_EQ(read->call, Call::Geolocation);
    EXPECT_EQ(read->id, 7u);

    auto pressed = parse_note(R"({"what":"pressed","document":"d","origin":"null","top":true,"ancestors":[]})");
    ASSERT_TRUE(pressed);
    EXPECT_EQ(pressed->what, Note::What::Pressed);
    EXPECT_EQ(pressed->facts.origin, "null");

    const char* broken[] = {
        "",
        "not json",
        "[]",
        R"({"what":"shown","document":"d","origin":"x","top":"yes","ancestors":[]})",
        R"({"what":"shown","document":"d","origin":"x","top":true})",
        R"({"what":"shown","document":"d","origin":"x","top":true,"ancestors":[1]})",
        R"({"what":"shown","document":1,"origin":"x","top":true,"ancestors":[]})",
        R"({"what":"granted","document":"d","origin":"x","top":true,"ancestors":[]})",
        R"({"what":"asked","document":"d","origin":"x","top":true,"ancestors":[],"id":1})",
        R"({"what":"asked","document":"d","origin":"x","top":true,"ancestors":[],"call":"camera","id":1})",
        R"({"what":"asked","document":"d","origin":"x","top":true,"ancestors":[],"call":"geolocation"})",
        R"({"what":"returned","document":"d","origin":"x","top":true,"ancestors":[],"id":-1})",
        R"({"what":"settled","document":"d","origin":"x","top":true,"ancestors":[],"id":1.5})",
    };
    for (const char* text : broken)
        EXPECT_FALSE(parse_note(text)) << text;
    std::string long_note =
        R"({"what":"shown","document":")" + std::string(4000, 'x') + R"(","origin":"x","top":true,"ancestors":[]})";
    EXPECT_FALSE(parse_note(long_note));
    for (Call call : {Call::UserMedia, Call::DisplayMedia, Call::Geolocation, Call::PointerLock, Call::ClipboardRead,
                      Call::MediaKeys})
        EXPECT_EQ(call_of_name(call_name(call)), call);
}

// A request of the engine belongs to a call a document announced; a document
// that announced nothing (another origin, a fresh child document no script of
// the shell ran in) finds no call to take, even while the live site has one
// open.
TEST(PageEvidence, ARequestBelongsToTheCallThatAnnouncedIt) {
    OpenCalls calls;
    EXPECT_FALSE(calls.take(Call::Geolocation));

    // The engine asks within the call: between the note that the document
    // asks and the note that the call returned.
    calls.note(asked("top", live_top(), 0, Call::Geolocation));
    auto taken = calls.take(Call::Geolocation);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->origin, kLive);
    EXPECT_FALSE(calls.take(Call::Geolocation)); // taken once
    calls.note(note(Note::What::Returned, "top", live_top(), 0));

    // A call the engine answered from what it knew, asking nothing: it
    // closes as it returns, so a later request of another document finds
    // nothing.
    calls.note(asked("top", live_top(), 1, Call::ClipboardRead));
    calls.note(note(Note::What::Returned, "top", live_top(), 1));
    EXPECT_FALSE(calls.take(Call::ClipboardRead));

    // Capture is asked for after the call returned, so it stays open until
    // its answer came.
    calls.note(asked("top", live_top(), 2, Call::UserMedia));
    calls.note(note(Note::What::Returned, "top", live_top(), 2));
    EXPECT_FALSE(calls.take(Call::DisplayMedia));
    EXPECT_TRUE(calls.take(Call::UserMedia));
    calls.note(asked("top", live_top(), 3, Call::UserMedia));
    calls.note(note(Note::What::Returned, "top", live_top(), 3));
    calls.note(note(Note::What::Settled, "top", live_top(), 3));
    EXPECT_FALSE(calls.take(Call::UserMedia));

    // Requests take the oldest open call of their kind; a document that
    // goes takes its calls with it; only the note's own document and id
    // close a call.
    DocumentFacts frame{kLive, false, {kLive}};
    calls.note(asked("frame", frame, 0, Call::UserMedia));
    calls.note(asked("top", live_top(), 4, Call::UserMedia));
    calls.note(note(Note::What::Settled, "other", live_top(), 4));
    calls.note(note(Note::What::Settled, "top", live_top(), 0));
    EXPECT_EQ(calls.size(), 2u);
    taken = calls.take(Call::UserMedia);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(taken->top);
    calls.note(asked("frame", frame, 1, Call::PointerLock));
    calls.note(note(Note::What::Gone, "frame", frame));
    EXPECT_FALSE(calls.take(Call::PointerLock));
    EXPECT_TRUE(calls.take(Call::UserMedia));

    // A page that announces without end keeps only the newest.
    for (std::uint64_t id = 0; id < 100; ++id)
        calls.note(asked("top", live_top(), id, Call::UserMedia));
    EXPECT_EQ(calls.size(), OpenCalls::kLimit);
    calls.clear();
    EXPECT_FALSE(calls.take(Call::UserMedia));
}

TEST(PageEvidence, ThePressWentToTheTopLevelDocumentOnlyWhenItSaysSo) {
    LastPress press;
    EXPECT_FALSE(press.in_top());
    // The window's press, then the document's note of it.
    press.pressed();
    EXPECT_FALSE(press.in_top());
    press.note(note(Note::What::Pressed, "top", live_top()));
    ASSERT_TRUE(press.in_top());
    EXPECT_EQ(press.in_top()->origin, kLive);
    // Notes of calls and of documents starting say nothing of presses.
    press.note(note(Note::What::Shown, "frame", {kForeign, false, {kLive}}));
    press.note(asked("top", live_top(), 0, Call::Geolocation));
    EXPECT_TRUE(press.in_top());

    // A press the top-level document never heard of (one in a frame, or in
    // a child document no script of ours runs in) is not its.
    press.pressed();
    EXPECT_FALSE(press.in_top());

    // The pointer or the focus leaving for a frame.
    press.pressed();
    press.note(note(Note::What::Pressed, "top", live_top()));
    press.note(note(Note::What::Away, "top", live_top()));
    EXPECT_FALSE(press.in_top());
    // A frame's word counts for nothing.
    press.note(note(Note::What::Pressed, "frame", {kLive, false, {kLive}}));
    EXPECT_FALSE(press.in_top());

    // An opaque top-level document is where the press went; its origin is
    // for the caller to judge.
    press.note(note(Note::What::Pressed, "top", {"null", true, {}}));
    ASSERT_TRUE(press.in_top());
    EXPECT_EQ(press.in_top()->origin, "null");
    press.clear();
    EXPECT_FALSE(press.in_top());
}
