#include "web/permission_policy.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace orvane::web::permissions {

namespace {

using P = Policy;

// The one table. The live site is asked where a browser would ask its user;
// what a browser grants without asking it gets without asking; every other
// origin (a sign-in page the window passed through, a frame of another
// site) gets nothing that reaches beyond the page.
constexpr std::array<Row, 15> kTable{{
    // The live site's notifications are granted before any page loads; the
    // engine has nothing to ask after that.
    {Kind::Notifications, "notifications", "notifications", P::GrantedAtStart, P::Deny},
    {Kind::Camera, "camera", "camera", P::Ask, P::Deny},
    {Kind::Microphone, "microphone", "microphone", P::Ask, P::Deny},
    {Kind::Screen, "display-capture", "screen", P::Ask, P::Deny},
    // Names of devices are a fingerprint; the engine reveals them to a page
    // once the user has allowed it a camera or a microphone.
    {Kind::DeviceInfo, "device-info", "device names", P::Deny, P::Deny},
    {Kind::Geolocation, "geolocation", "location", P::Ask, P::Deny},
    // The engine asks only from a user's click, as a browser grants it.
    {Kind::PointerLock, "pointer-lock", "pointer", P::Grant, P::Deny},
    // A paste the page starts from a user's click.
    {Kind::ClipboardRead, "clipboard-read", "clipboard", P::Grant, P::Deny},
    // The engine lets any page write from a user's click and asks nothing;
    // the table says so instead of answering otherwise.
    {Kind::ClipboardWrite, "clipboard-write", "clipboard", P::Grant, P::Grant},
    {Kind::MediaKeys, "media-keys", "encrypted media", P::Grant, P::Deny},
    // A frame of another site asking for its own cookies: the window is not
    // a browser for other sites.
    {Kind::StorageAccess, "storage-access", "cookies", P::Deny, P::Deny},
    // The window's storage is kept between runs in any case.
    {Kind::PersistentStorage, "persistent-storage", "storage", P::Grant, P::Deny},
    {Kind::ScreenWakeLock, "screen-wake-lock", "screen lock", P::Grant, P::Deny},
    // Codecs come with the desktop's packages, never from a page.
    {Kind::MediaPlugins, "media-plugins", "codecs", P::Deny, P::Deny},
    {Kind::Other, "", "", P::Deny, P::Deny},
}};

constexpr bool table_in_kind_order() {
    for (std::size_t i = 0; i < kTable.size(); ++i) {
        if (static_cast<std::size_t>(kTable[i].kind) != i)
            return false;
    }
    return kTable.back().kind == Kind::Other;
}
static_assert(table_in_kind_order(), "one row per kind, in the order of Kind");

Policy policy_for(Kind kind, bool live) {
    const Row& r = row(kind);
    return live ? r.live : r.other;
}

} // namespace

std::span<const Row> table() {
    return kTable;
}

const Row& row(Kind kind) {
    return kTable[static_cast<std::size_t>(kind)];
}

Kind kind_of_query(std::string_view name) {
    if (name.empty())
        return Kind::Other;
    auto it = std::find_if(kTable.begin(), kTable.end(), [&](const Row& r) { return r.id == name; });
    return it == kTable.end() ? Kind::Other : it->kind;
}

std::optional<Kind> kind_of_id(std::string_view id) {
    Kind kind = kind_of_query(id);
    if (row(kind).live != Policy::Ask)
        return std::nullopt;
    return kind;
}

std::optional<Answer> Memory::find(std::string_view origin, Kind kind) const {
    Key key{std::string(origin), kind};
    if (auto it = session_.find(key); it != session_.end())
        return it->second;
    if (auto it = remembered_.find(key); it != remembered_.end())
        return it->second;
    return std::nullopt;
}

void Memory::set(std::string_view origin, Kind kind, Answer answer, bool remember) {
    Key key{std::string(origin), kind};
    session_[key] = answer;
    if (remember)
        remembered_[key] = answer;
}

std::string Memory::saved_text() const {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, answer] : remembered_)
        out[key.first][std::string(row(key.second).id)] = answer == Answer::Allow ? "allow" : "deny";
    return out.dump(2) + "\n";
}

Result<Memory> Memory::load(std::string_view text) {
    nlohmann::json in = nlohmann::json::parse(text, nullptr, false);
    if (!in.is_object())
        return make_error("not a JSON object");
    Memory memory;
    for (const auto& [origin, kinds] : in.items()) {
        if (!kinds.is_object())
            continue;
        for (const auto& [id, answer] : kinds.items()) {
            auto kind = kind_of_id(id);
            if (!kind || !answer.is_string() || (answer != "allow" && answer != "deny"))
                continue;
            memory.remembered_[{origin, *kind}] = answer == "allow" ? Answer::Allow : Answer::Deny;
        }
    }
    return memory;
}

Outcome decide(std::span<const Kind> kinds, bool live, std::string_view origin, const Memory& memory) {
    if (kinds.empty())
        return Outcome::Deny;
    bool ask = false;
    for (Kind kind : kinds) {
        switch (policy_for(kind, live)) {
        case Policy::Grant: break;
        case Policy::Deny:
        case Policy::GrantedAtStart: return Outcome::Deny;
        case Policy::Ask:
            if (auto answer = memory.find(origin, kind)) {
                if (*answer == Answer::Deny)
                    return Outcome::Deny;
            } else {
                ask = true;
            }
            break;
        }
    }
    return ask ? Outcome::Prompt : Outcome::Allow;
}

State query_state(Kind kind, bool live, std::string_view origin, const Memory& memory) {
    switch (policy_for(kind, live)) {
    case Policy::Grant:
    case Policy::GrantedAtStart: return State::Granted;
    case Policy::Deny: return State::Denied;
    case Policy::Ask: break;
    }
    auto answer = memory.find(origin, kind);
    if (!answer)
        return State::Prompt;
    return *answer == Answer::Allow ? State::Granted : State::Denied;
}

PromptText prompt_text(std::string_view origin, std::span<const Kind> kinds) {
    std::string nouns;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (i > 0)
            nouns += i + 1 == kinds.size() ? " and " : ", ";
        nouns += row(kinds[i]).noun;
    }
    std::string title = nouns;
    if (!title.empty() && title[0] >= 'a' && title[0] <= 'z')
        title[0] = static_cast<char>(title[0] - 'a' + 'A');
    return {title + " for " + std::string(origin), "Allow " + std::string(origin) + " to use your " + nouns + "?"};
}

} // namespace orvane::web::permissions
