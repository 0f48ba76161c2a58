#pragma once

// Decisions of the main window's recovery from a page that cannot be shown:
// which failed loads get the local offline page, when to try again, and when
// crashes of the web content process come too fast to keep reloading.
// Plain logic; the web view glue is shell/page_recovery.

#include <glib.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::recovery {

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

// Whether uri lies on origin (scheme, host and port as written there).
bool on_origin(std::string_view uri, std::string_view origin);

// The address of the offline page for a failed load, and back.
std::string offline_page_uri(Reason reason, std::string_view failed_uri);
struct OfflinePage {
    Reason reason;
    std::string failed_uri;
};
std::optional<OfflinePage> parse_offline_page_uri(std::string_view uri);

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
    // The page loaded: the next failure starts from the shortest delay again.
    void reset();

  private:
    milliseconds next_ = kFirst;
    std::optional<Clock::time_point> last_failure_;
};

// Crashes of the web content process: too many within the window mean the
// page should not be reloaded at once.
class CrashCounter {
  public:
    static constexpr int kLimit = 3;
    static constexpr std::chrono::seconds kWindow{60};

    // Records a crash at now; true when it is the limit's crash (or later)
    // within the window.
    bool record(Clock::time_point now);

  private:
    std::deque<Clock::time_point> recent_;
};

} // namespace orvane::recovery
