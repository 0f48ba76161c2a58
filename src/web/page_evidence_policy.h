#pragma once

// What the pages of the main window say about themselves, from a script world
// of the shell's own that their scripts cannot reach, and what the shell
// concludes from it: which document a permission request of the engine comes
// from (the engine does not say), and whether the user's last press went to
// the window's top-level document. The notes are read here; web/page_evidence
// is the view's glue. Pure logic.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::web::evidence {

// A document as it knows itself: its own origin (self.origin, "null" when
// opaque), whether it is the window's top-level document, and the origins of
// the documents it is nested in, nearest first.
struct DocumentFacts {
    std::string origin;
    bool top = false;
    std::vector<std::string> ancestors;
};

// Whether the document and every document it is nested in have this origin:
// the live site's own documents, not a page of the live site that another
// origin frames, nor one the live site serves sandboxed.
bool of_origin_alone(const DocumentFacts& document, std::string_view origin);

// The page calls after which the engine may ask the shell for a permission.
enum class Call {
    UserMedia,     // camera, microphone
    DisplayMedia,  // the screen
    Geolocation,   // location
    PointerLock,   // the pointer
    ClipboardRead, // a paste the page asks for
    MediaKeys,     // a key system for encrypted media
};

std::optional<Call> call_of_name(std::string_view name);
std::string_view call_name(Call call);

// How the engine asks after a call: at once, inside the call, so that the
// request reaches the shell before the call's own note that it returned; or
// later, after work of its own (looking for capture devices).
enum class Timing { WithinCall, Later };
Timing timing_of(Call call);

// One note of the script world, as the shell receives it.
struct Note {
    enum class What {
        Shown,    // the document started
        Asked,    // the document is about to make a call of `call`
        Returned, // that call returned to the document
        Settled,  // its answer reached the document
        Pressed,  // a press (a mouse button, a key, a touch) reached the top-level document
        Away,     // the pointer or the focus left the top-level document for a frame
        Gone,     // the document went
    };
    What what = What::Shown;
    std::string document; // a token of the document, made in the script world
    DocumentFacts facts;
    std::optional<Call> call;
    std::uint64_t id = 0; // of a call, within its document
};

// Reads a note; nullopt for text that is not one.
std::optional<Note> parse_note(std::string_view text);

// The calls announced and not yet answered, oldest first. A permission
// request of the engine belongs to the oldest open call of its kind: the
// engine sends its request after the document's note that it asks, and a
// call that the engine makes at once closes as soon as it returns, so a
// document that never announced a call (one of another origin, a fresh
// child document the shell's scripts never ran in) cannot take another
// document's place.
class OpenCalls {
  public:
    // At most this many calls stay open; the oldest goes first.
    static constexpr std::size_t kLimit = 32;

    void note(const Note& note);
    // The document whose call a request of the engine answers, taking that
    // call; nullopt when no document announced one.
    std::optional<DocumentFacts> take(Call call);
    // A new top-level document: every document before it went.
    void clear() { open_.clear(); }
    std::size_t size() const { return open_.size(); }

  private:
    struct Open {
        std::string document;
        std::uint64_t id;
        Call call;
        DocumentFacts facts;
    };
    std::deque<Open> open_;
};

// Where the user's last press went: to the window's top-level document (and
// which), or somewhere the shell cannot vouch for (a frame, a document its
// scripts do not run in, a press it has not heard of yet). Each press the
// window receives starts as unknown; the top-level document's own note of
// it says where it went. A pointer or a focus that leaves the document for a
// frame, or a new document, makes it unknown again.
class LastPress {
  public:
    // The window received a press, before the page.
    void pressed() { in_top_.reset(); }
    void note(const Note& note);
    void clear() { in_top_.reset(); }
    // The top-level document the last press went to, if the shell knows it.
    const std::optional<DocumentFacts>& in_top() const { return in_top_; }

  private:
    std::optional<DocumentFacts> in_top_;
};

} // namespace orvane::web::evidence
