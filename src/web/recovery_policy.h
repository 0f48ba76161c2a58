#pragma once

// Decisions of the main window's recovery from a page that cannot be shown:
// which failed loads get the local offline page, when to try again, and when
// crashes of the web content process come too fast to keep reloading. Only
// GET loads are ever repeated by the shell itself: a form is never sent
// again without the user. Plain logic; the web view glue is
// web/page_recovery.

#include "web/navigation_policy.h"

#include <glib.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::web::recovery {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the offline page tells the user.
enum class Reason { Offline, Unreachable, Insecure, Crashed };

std::string_view reason_name(Reason reason);
std::optional<Reason> reason_from_name(std::string_view name);

// The reason a main-frame load failed with this error, or nothing when the
// failure is no fault of the connection (a cancelled load, a load turned
// into a download, a refusal by policy). network_available is what the
// system's network monitor says at the time.
std::optional<Reason> classify_load_error(GQuark domain, int code, bool network_available);

// Whether a main-frame answer is a failed load rather than a page or a
// download: an error status with nothing the view can show, as a proxy's
// refusal of the connection or an empty 502 is. A browser shows its own
// error for it; the window shows the offline page.
bool failed_answer(unsigned status, bool showable);

// What a failed main-frame load of uri gets. A web address (http, https) of
// an origin the window may show gets the offline page and the retries. A web
// address of any other origin gets nothing: the window stays on the page it
// showed, the address is never tried again and never goes to the browser,
// whoever brought the window there (a script, a frame). The shell's own pages
// and other schemes are left to the engine.
enum class FailedLoad { Recover, Stay, LeaveToEngine };
FailedLoad after_failed_load(std::string_view uri, const web::TopLevelOrigins& origins);

// The address of the offline page for a failed load, and back. `form`
// marks a page that was the answer to a form (not a GET): it is never
// loaded again by the shell, only by the user, and without the form.
struct OfflinePage {
    Reason reason;
    std::string failed_uri;
    bool form = false;
};
std::string offline_page_uri(const OfflinePage& page);
std::optional<OfflinePage> parse_offline_page_uri(std::string_view uri);

// Whether a request of this method may be sent again without the user.
bool repeatable(std::string_view http_method);

// When to try a failed page again: 2, 4, 8 ... up to 60 s after each failed
// attempt; a network that comes back brings the next attempt forward, but
// never closer than the shortest delay to the attempt before.
class RetrySchedule {
  public:
    static constexpr milliseconds kFirst{2000};
    static constexpr milliseconds kLongest{60000};

    // An attempt failed at now: the delay until the next one.
    milliseconds after_failure(Clock::time_point now);
    // The network came back at now: the delay until the next attempt.
    milliseconds after_network_up(Clock::time_point now) const;
    // A page has stayed up long enough: the next failure starts from the
    // shortest delay again.
    void reset();

  private:
    milliseconds next_ = kFirst;
    std::optional<Clock::time_point> last_failure_;
};

// How long a page must stay up, with no crash and no failed load, before
// the crash count and the backoff start afresh. A page that crashes soon
// after each load never gets there, so its retries keep backing off.
inline constexpr std::chrono::seconds kSettled{60};

// Crashes of the web content process since a page last stayed up for
// kSettled.
class CrashCounter {
  public:
    static constexpr int kLimit = 3;

    // Records a crash; true when it is the limit's crash or a later one.
    bool record();
    bool past_limit() const { return count_ >= kLimit; }
    int count() const { return count_; }
    void reset() { count_ = 0; }

  private:
    int count_ = 0;
};

// What the window does when its web process has ended.
enum class CrashResponse {
    Reload,     // load the page that was shown again, at once
    ShowPage,   // show the offline page ("The page stopped working")
    AwaitRetry, // leave the window as it is until the retry timer fires
};

struct CrashSituation {
    bool past_limit = false;         // the crash counter has tripped
    bool offline_page_shown = false; // the ended process showed our own offline page
    bool repeatable = true;          // the page shown was loaded by a GET
};

// Never a tight loop: past the limit nothing is loaded at once except our
// page over a crashed live page, and our page itself is then no longer
// reloaded; a page that answered a form is never reloaded by the shell.
CrashResponse respond_to_crash(const CrashSituation& situation);

} // namespace orvane::web::recovery
