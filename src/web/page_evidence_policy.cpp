/*
 * Turns the JSON notes of documents into two pieces of state: the calls still open and the
 * top-level document that got the last press. parse_note() checks a note's fields first, and each
 * tracker then acts on the kinds of note that concern it. An Asked note has to arrive before the
 * matching take(), which removes the call so that it answers one request only.
 */
#include "web/page_evidence_policy.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace orvane::web::evidence {

namespace {

// Searched in both directions, so each call and each name may stand here once. A call left out
// could not be announced, as parse_note() rejects unknown names.
constexpr std::array<std::pair<Call, std::string_view>, 6> kCallNames{{
    {Call::UserMedia, "user-media"},
    {Call::DisplayMedia, "display-media"},
    {Call::Geolocation, "geolocation"},
    {Call::PointerLock, "pointer-lock"},
    {Call::ClipboardRead, "clipboard-read"},
    {Call::MediaKeys, "media-keys"},
}};

constexpr std::array<std::pair<Note::What, std::string_view>, 7> kWhatNames{{
    {Note::What::Shown, "shown"},
    {Note::What::Asked, "asked"},
    {Note::What::Returned, "returned"},
    {Note::What::Settled, "settled"},
    {Note::What::Pressed, "pressed"},
    {Note::What::Away, "away"},
    {Note::What::Gone, "gone"},
}};

// Origins are short; a note that carries more is no note of ours.
constexpr std::size_t kMaxText = 2048;
constexpr std::size_t kMaxAncestors = 64;

} // namespace

bool of_origin_alone(const DocumentFacts& document, std::string_view origin) {
    // An empty origin matches nothing, not even a document whose own origin is empty.
    if (origin.empty() || document.origin != origin)
        return false;
    // With no ancestors this holds, so a top-level document is judged by its own origin.
    return std::all_of(document.ancestors.begin(), document.ancestors.end(),
                       [&](const std::string& ancestor) { return ancestor == origin; });
}

std::optional<Call> call_of_name(std::string_view name) {
    for (const auto& [call, known] : kCallNames)
        if (known == name)
            return call;
    return std::nullopt;
}

std::string_view call_name(Call call) {
    for (const auto& [known, name] : kCallNames)
        if (known == call)
            return name;
    return "";
}

Timing timing_of(Call call) {
    switch (call) {
    // The engine looks for capture devices before it asks.
    case Call::UserMedia:
    case Call::DisplayMedia: return Timing::Later;
    case Call::Geolocation:
    case Call::PointerLock:
    case Call::ClipboardRead:
    case Call::MediaKeys: return Timing::WithinCall;
    }
    return Timing::Later;
}

std::optional<Note> parse_note(std::string_view text) {
    if (text.size() > kMaxText)
        return std::nullopt;
    // Parses without exceptions: malformed text gives a discarded value, which is_object() turns
    // down.
    nlohmann::json in = nlohmann::json::parse(text, nullptr, false);
    // The object test must come first, because indexing another type such as a string by key
    // throws. On an object, a missing key is inserted as null, so its type test fails and the note
    // is rejected.
    if (!in.is_object() || !in["what"].is_string() || !in["document"].is_string() || !in["origin"].is_string() ||
        !in["top"].is_boolean() || !in["ancestors"].is_array() || in["ancestors"].size() > kMaxAncestors)
        return std::nullopt;
    Note note;
    auto what = in["what"].get<std::string>();
    auto known =
        std::find_if(kWhatNames.begin(), kWhatNames.end(), [&](const auto& entry) { return entry.second == what; });
    if (known == kWhatNames.end())
        return std::nullopt;
    note.what = known->first;
    note.document = in["document"].get<std::string>();
    note.facts.origin = in["origin"].get<std::string>();
    note.facts.top = in["top"].get<bool>();
    for (const auto& ancestor : in["ancestors"]) {
        if (!ancestor.is_string())
            return std::nullopt;
        note.facts.ancestors.push_back(ancestor.get<std::string>());
    }
    bool about_a_call =
        note.what == Note::What::Asked || note.what == Note::What::Returned || note.what == Note::What::Settled;
    if (about_a_call) {
        // Negative, fractional and too large numbers are rejected here, so the conversion to 64
        // bits cannot change the id.
        if (!in["id"].is_number_unsigned())
            return std::nullopt;
        note.id = in["id"].get<std::uint64_t>();
    }
    if (note.what == Note::What::Asked) {
        if (!in["call"].is_string())
            return std::nullopt;
        note.call = call_of_name(in["call"].get<std::string>());
        // Guarantees that an Asked note carries a call, which OpenCalls::note() dereferences
        // without a test.
        if (!note.call)
            return std::nullopt;
    }
    return note;
}

void OpenCalls::note(const Note& note) {
    // Ids count within one document, so two documents may both have a call 1; the token tells them
    // apart.
    auto same_call = [&](const Open& open) { return open.document == note.document && open.id == note.id; };
    switch (note.what) {
    case Note::What::Asked:
        // Makes room before adding, so that the list never exceeds kLimit.
        if (open_.size() >= kLimit)
            open_.pop_front();
        open_.push_back({note.document, note.id, *note.call, note.facts});
        break;
    // A geolocation call ends here, while a user-media call stays open for a later request.
    case Note::What::Returned:
        // The engine asks for these within the call or not at all.
        std::erase_if(open_,
                      [&](const Open& open) { return same_call(open) && timing_of(open.call) == Timing::WithinCall; });
        break;
    case Note::What::Settled: std::erase_if(open_, same_call); break;
    case Note::What::Gone:
        std::erase_if(open_, [&](const Open& open) { return open.document == note.document; });
        break;
    case Note::What::Shown:
    case Note::What::Pressed:
    case Note::What::Away: break;
    }
}

std::optional<DocumentFacts> OpenCalls::take(Call call) {
    // Calls are appended at the back, so the first match is the oldest of its kind.
    auto it = std::find_if(open_.begin(), open_.end(), [&](const Open& open) { return open.call == call; });
    if (it == open_.end())
        return std::nullopt;
    // The facts are moved out first, as erase() destroys the entry.
    DocumentFacts facts = std::move(it->facts);
    open_.erase(it);
    return facts;
}

void LastPress::note(const Note& note) {
    switch (note.what) {
    case Note::What::Pressed:
        // A press noted by a frame clears what an earlier press in the top-level document had set.
        if (note.facts.top)
            in_top_ = note.facts;
        else
            in_top_.reset();
        break;
    case Note::What::Away:
        if (note.facts.top)
            in_top_.reset();
        break;
    default: break;
    }
}

} // namespace orvane::web::evidence
