#pragma once

// What a page may use of the desktop: one table for every kind of permission
// the engine asks about, saying what the live site gets and what every other
// origin gets, and the user's answers to the prompts. Pure logic; the
// window's glue reads the engine's requests into kinds and shows the prompt.

#include "base/result.h"

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::web::permissions {

enum class Kind {
    Notifications,
    Camera,
    Microphone,
    Screen,     // screen sharing
    DeviceInfo, // device names and ids before any capture was allowed
    Geolocation,
    PointerLock,
    ClipboardRead, // a script reading the clipboard (a paste it asks for)
    ClipboardWrite,
    MediaKeys,     // a key system for encrypted media
    StorageAccess, // a frame of another site asking for its own cookies
    PersistentStorage,
    ScreenWakeLock,
    MediaPlugins, // installing codecs the engine lacks
    Other,        // any permission the table has no row of its own for
};

enum class Policy {
    Grant, // without asking
    Deny,  // without asking
    Ask,   // the user decides, in a prompt naming the origin and the kind
    // Granted once at start, before any page loads; a request at run time is
    // denied (the grant cannot be withdrawn or asked for again).
    GrantedAtStart,
};

struct Row {
    Kind kind;
    std::string_view id;   // as the Permissions API names it, and in saved answers
    std::string_view noun; // what a prompt says the origin wants to use
    Policy live;           // the live site's documents
    Policy other;          // every other origin, and frames of other origins
};

// Every kind, each once, in the order of Kind.
std::span<const Row> table();
const Row& row(Kind kind);

// The kind of a Permissions API name ("camera", "geolocation", ...); Other
// for a name the table does not know.
Kind kind_of_query(std::string_view name);

// The stored form of a kind that the user can be asked about; nullopt for
// the others.
std::optional<Kind> kind_of_id(std::string_view id);

enum class Answer { Allow, Deny };

// The user's answers: per origin and kind for the session, and those the
// user asked to remember, which are saved between runs.
class Memory {
  public:
    std::optional<Answer> find(std::string_view origin, Kind kind) const;
    void set(std::string_view origin, Kind kind, Answer answer, bool remember);

    // The remembered answers as the saved file holds them.
    std::string saved_text() const;
    // Reads a saved file; entries it cannot read are left out, a file that
    // is no JSON object at all is an error.
    static Result<Memory> load(std::string_view text);

  private:
    using Key = std::pair<std::string, Kind>;
    std::map<Key, Answer> session_;
    std::map<Key, Answer> remembered_;
};

enum class Outcome { Allow, Deny, Prompt };

// The outcome of a request for all of kinds at once (a call asking for
// camera and microphone), from the table and the answers given so far:
// denied if any kind is denied, asked if any kind still needs the user's
// answer, else allowed.
Outcome decide(std::span<const Kind> kinds, bool live, std::string_view origin, const Memory& memory);

// What the Permissions API reports for a kind: "granted", "denied" or
// "prompt".
enum class State { Granted, Denied, Prompt };
State query_state(Kind kind, bool live, std::string_view origin, const Memory& memory);

// The prompt's title and question, naming the origin and what it asks for:
// "Allow https://app.example to use your camera and microphone?"
struct PromptText {
    std::string title;
    std::string question;
};
PromptText prompt_text(std::string_view origin, std::span<const Kind> kinds);

} // namespace orvane::web::permissions
