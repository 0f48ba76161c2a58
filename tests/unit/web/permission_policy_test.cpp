// The permission table, the user's answers and what each request gets.

#include "web/permission_policy.h"

#include <gtest/gtest.h>

#include <set>

using namespace orvane::web::permissions;

namespace {

// The live site's origin as these tests pass it to Memory, decide and query_state. Answers are
// stored under the origin, so set and find must be given the same text. The prompt test spells
// this address out in its expected strings, so the two have to change together.
const std::string kLive = "https://app.orvane.example";

} // namespace

TEST(Permissions, TheTableHasOneRowPerKindAndNothingLeftOpen) {
    std::set<std::string_view> ids;
    for (const auto& r : table()) {
        // Compares addresses, not contents: row() must return the table's own element. If a kind
        // had two rows, row() could return only one of them, and the check would fail on the
        // other.
        EXPECT_EQ(&row(r.kind), &r);
        // The second member of insert's result is false when the id is already in the set, so two
        // kinds sharing an id fail here.
        EXPECT_TRUE(ids.insert(r.id).second) << r.id;
        // Nothing beyond the page is granted to other origins without asking,
        // except what the engine itself does for every page.
        if (r.kind != Kind::ClipboardWrite) {
            EXPECT_EQ(r.other, Policy::Deny) << r.id;
        }
        // Other origins are never prompted.
        EXPECT_NE(r.other, Policy::Ask) << r.id;
    }
    // Other has to stay the last enumerator, with the values running from 0 without gaps, for its
    // value plus one to be the number of kinds. Together with the address check above, an equal
    // size means no kind lacks a row. A kind added after Other would break this count.
    EXPECT_EQ(table().size(), static_cast<std::size_t>(Kind::Other) + 1);
}

TEST(Permissions, WhatTheLiveSiteAndOtherOriginsGet) {
    struct Case {
        Kind kind;
        Policy live, other;
    };
    // The expected policies are written out by hand rather than read from the table, so a changed
    // row fails here. The loop visits only the kinds listed, so a new kind needs its own line to
    // have its policies checked.
    const Case cases[] = {
        {Kind::Notifications, Policy::GrantedAtStart, Policy::Deny},
        {Kind::Camera, Policy::Ask, Policy::Deny},
        {Kind::Microphone, Policy::Ask, Policy::Deny},
        {Kind::Screen, Policy::Ask, Policy::Deny},
        {Kind::DeviceInfo, Policy::Deny, Policy::Deny},
        {Kind::Geolocation, Policy::Ask, Policy::Deny},
        {Kind::PointerLock, Policy::Grant, Policy::Deny},
        {Kind::ClipboardRead, Policy::Grant, Policy::Deny},
        {Kind::ClipboardWrite, Policy::Grant, Policy::Grant},
        {Kind::MediaKeys, Policy::Grant, Policy::Deny},
        {Kind::StorageAccess, Policy::Deny, Policy::Deny},
        {Kind::PersistentStorage, Policy::Grant, Policy::Deny},
        {Kind::ScreenWakeLock, Policy::Grant, Policy::Deny},
        {Kind::MediaPlugins, Policy::Deny, Policy::Deny},
        {Kind::Other, Policy::Deny, Policy::Deny},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(row(c.kind).live, c.live) << row(c.kind).id;
        EXPECT_EQ(row(c.kind).other, c.other) << row(c.kind).id;
    }
}

TEST(Permissions, QueryNames) {
    EXPECT_EQ(kind_of_query("camera"), Kind::Camera);
    EXPECT_EQ(kind_of_query("microphone"), Kind::Microphone);
    EXPECT_EQ(kind_of_query("display-capture"), Kind::Screen);
    EXPECT_EQ(kind_of_query("notifications"), Kind::Notifications);
    EXPECT_EQ(kind_of_query("geolocation"), Kind::Geolocation);
    // A name with no kind of its own becomes Other, which is denied to every origin, so an unknown
    // query still gets a definite answer. Matching is case-sensitive: "Camera" is Other too.
    EXPECT_EQ(kind_of_query("push"), Kind::Other);
    EXPECT_EQ(kind_of_query("midi"), Kind::Other);
    EXPECT_EQ(kind_of_query(""), Kind::Other);
    EXPECT_EQ(kind_of_query("Camera"), Kind::Other);
    // Only what a prompt can answer is ever stored.
    EXPECT_EQ(kind_of_id("camera"), Kind::Camera);
    EXPECT_EQ(kind_of_id("display-capture"), Kind::Screen);
    EXPECT_EQ(kind_of_id("geolocation"), Kind::Geolocation);
    // Unlike kind_of_query, this gives nullopt instead of Other, even for a kind that exists, when
    // its live policy is not Ask.
    EXPECT_EQ(kind_of_id("notifications"), std::nullopt);
    EXPECT_EQ(kind_of_id("clipboard-read"), std::nullopt);
    EXPECT_EQ(kind_of_id("nonsense"), std::nullopt);
}

TEST(Permissions, RequestOutcomes) {
    Memory memory;
    // The live site now has one allowed kind, one denied kind and, in Microphone, one without an
    // answer, which are the three states an Ask kind can be in.
    memory.set(kLive, Kind::Camera, Answer::Allow, false);
    memory.set(kLive, Kind::Geolocation, Answer::Deny, false);
    // An answer for another origin is not the live site's.
    memory.set("https://other.example", Kind::Microphone, Answer::Allow, true);
    using K = Kind;
    using O = Outcome;
    struct Case {
        std::vector<Kind> kinds;
        bool live;
        Outcome outcome;
    };
    // One denied kind denies the whole request; otherwise one unanswered kind makes it a prompt;
    // it is allowed only when every kind is. Camera (allowed) with Microphone (unanswered)
    // prompts, while Geolocation (denied) with Microphone is refused without asking. An empty list
    // has nothing to refuse, yet must come out as Deny.
    const Case cases[] = {
        {{K::Camera}, true, O::Allow},
        {{K::Microphone}, true, O::Prompt},
        {{K::Camera, K::Microphone}, true, O::Prompt},
        {{K::Geolocation}, true, O::Deny},
        {{K::Geolocation, K::Microphone}, true, O::Deny},
        {{K::Screen}, true, O::Prompt},
        {{K::PointerLock}, true, O::Allow},
        {{K::ClipboardRead}, true, O::Allow},
        {{K::MediaKeys}, true, O::Allow},
        {{K::DeviceInfo}, true, O::Deny},
        {{K::StorageAccess}, true, O::Deny},
        {{K::MediaPlugins}, true, O::Deny},
        {{K::Other}, true, O::Deny},
        // A notification request at run time: the grant was made at start.
        {{K::Notifications}, true, O::Deny},
        {{}, true, O::Deny},
        // Other origins: nothing, whatever the live site was given.
        {{K::Camera}, false, O::Deny},
        {{K::Microphone}, false, O::Deny},
        {{K::PointerLock}, false, O::Deny},
        {{K::ClipboardRead}, false, O::Deny},
        {{K::Notifications}, false, O::Deny},
    };
    for (const auto& c : cases) {
        std::string label;
        for (auto k : c.kinds)
            label += std::string(row(k).id) + " ";
        // The origin passed is kLive even when c.live is false, so the stored Allow for Camera is
        // there to be found, and the flag alone must keep it from the other origin.
        EXPECT_EQ(decide(c.kinds, c.live, kLive, memory), c.outcome) << label << (c.live ? "live" : "other");
    }
}

TEST(Permissions, QueryStates) {
    Memory memory;
    memory.set(kLive, Kind::Microphone, Answer::Allow, true);
    memory.set(kLive, Kind::Screen, Answer::Deny, false);
    // An Ask kind reports its stored answer, remembered or for the session only, and Prompt when
    // there is none.
    EXPECT_EQ(query_state(Kind::Camera, true, kLive, memory), State::Prompt);
    EXPECT_EQ(query_state(Kind::Microphone, true, kLive, memory), State::Granted);
    EXPECT_EQ(query_state(Kind::Screen, true, kLive, memory), State::Denied);
    // GrantedAtStart reads as Granted here, although decide refuses a request for the same kind at
    // run time.
    EXPECT_EQ(query_state(Kind::Notifications, true, kLive, memory), State::Granted);
    EXPECT_EQ(query_state(Kind::Notifications, false, kLive, memory), State::Denied);
    EXPECT_EQ(query_state(Kind::Microphone, false, kLive, memory), State::Denied);
    EXPECT_EQ(query_state(Kind::Other, true, kLive, memory), State::Denied);
    EXPECT_EQ(query_state(Kind::PersistentStorage, true, kLive, memory), State::Granted);
}

TEST(Permissions, SessionAnswersAndRememberedOnes) {
    Memory memory;
    // The last argument says whether the answer is remembered: true puts it in saved_text, false
    // keeps it for this session.
    memory.set(kLive, Kind::Camera, Answer::Allow, true);
    memory.set(kLive, Kind::Microphone, Answer::Deny, false);
    memory.set("https://b.example:8443", Kind::Screen, Answer::Deny, true);
    EXPECT_EQ(memory.find(kLive, Kind::Camera), Answer::Allow);
    EXPECT_EQ(memory.find(kLive, Kind::Microphone), Answer::Deny);
    EXPECT_EQ(memory.find(kLive, Kind::Screen), std::nullopt);

    // Only remembered answers are saved, and come back in the next run.
    auto next = Memory::load(memory.saved_text());
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next->find(kLive, Kind::Camera), Answer::Allow);
    EXPECT_EQ(next->find(kLive, Kind::Microphone), std::nullopt);
    // The port is part of the origin and has to survive saving and loading.
    EXPECT_EQ(next->find("https://b.example:8443", Kind::Screen), Answer::Deny);

    // An answer of this session overrides a remembered one, and a new
    // remembered answer replaces the old.
    next->set(kLive, Kind::Camera, Answer::Deny, false);
    EXPECT_EQ(next->find(kLive, Kind::Camera), Answer::Deny);
    auto again = Memory::load(next->saved_text());
    // The session's Deny hid the remembered Allow without replacing it, so saving at this point
    // still writes Allow.
    EXPECT_EQ(again->find(kLive, Kind::Camera), Answer::Allow);
    next->set(kLive, Kind::Camera, Answer::Deny, true);
    EXPECT_EQ(Memory::load(next->saved_text())->find(kLive, Kind::Camera), Answer::Deny);
}

TEST(Permissions, SavedFilesThatAreDamaged) {
    // Empty text is a failed load, not an empty memory, so a caller has to handle the error even
    // for a blank file.
    EXPECT_FALSE(Memory::load("").ok());
    EXPECT_FALSE(Memory::load("[1,2]").ok());
    EXPECT_FALSE(Memory::load("{\"https://a.example\": ").ok());
    // Entries that cannot be read are left out, the rest is kept.
    auto memory = Memory::load(R"({"https://a.example": {"camera": "allow", "microphone": "maybe",
        "notifications": "allow", "clipboard-read": "allow", "bogus": "deny", "geolocation": 1},
        "https://b.example": "allow", "https://c.example": {"display-capture": "deny"}})");
    // Damage is contained at two levels: a bad entry costs only itself, so camera survives beside
    // "maybe" and the number 1, and an origin whose value is not an object does not stop the next
    // origin from loading.
    ASSERT_TRUE(memory.ok());
    EXPECT_EQ(memory->find("https://a.example", Kind::Camera), Answer::Allow);
    EXPECT_EQ(memory->find("https://a.example", Kind::Microphone), std::nullopt);
    EXPECT_EQ(memory->find("https://a.example", Kind::Notifications), std::nullopt);
    EXPECT_EQ(memory->find("https://a.example", Kind::ClipboardRead), std::nullopt);
    EXPECT_EQ(memory->find("https://a.example", Kind::Geolocation), std::nullopt);
    EXPECT_EQ(memory->find("https://c.example", Kind::Screen), Answer::Deny);
}

TEST(Permissions, PromptNamesTheOriginAndWhatItAsksFor) {
    const std::vector<Kind> both{Kind::Camera, Kind::Microphone};
    // Kinds are named in the order given, and only the title's first word is capitalised.
    auto text = prompt_text(kLive, both);
    EXPECT_EQ(text.title, "Camera and microphone for https://app.orvane.example");
    EXPECT_EQ(text.question, "Allow https://app.orvane.example to use your camera and microphone?");
    const std::vector<Kind> screen{Kind::Screen};
    EXPECT_EQ(prompt_text(kLive, screen).question, "Allow https://app.orvane.example to use your screen?");
    // Three kinds are joined by a comma and then "and"; Camera loses its capital because it no
    // longer comes first.
    const std::vector<Kind> three{Kind::Screen, Kind::Camera, Kind::Microphone};
    EXPECT_EQ(prompt_text("https://x.example", three).title, "Screen, camera and microphone for https://x.example");
    const std::vector<Kind> location{Kind::Geolocation};
    EXPECT_EQ(prompt_text(kLive, location).title, "Location for https://app.orvane.example");
}
