#pragma once

// Page zoom in the main window, as a browser's page zoom: the levels that
// Ctrl+plus, Ctrl+minus, Ctrl+scroll and a touchpad pinch step through, the
// level each kind of page is shown at, and the file that keeps the live
// site's level between runs. Pure logic; shell/zoom applies it to the view.

#include "base/result.h"

#include <array>
#include <string>
#include <string_view>

namespace orvane::web::zoom {

inline constexpr int kDefaultPercent = 100;
inline constexpr std::array<int, 13> kSteps{30, 50, 67, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300};

// The next level up or down from percent, which need not be a step itself;
// past the ends the level stays at the end.
int step_in(int percent);
int step_out(int percent);

// What the overlay shows: "110 %".
std::string label(int percent);

// The kinds of page the window zooms apart: the shell's own pages always
// show at 100 %, the live site at the level the user chose (kept across
// runs), and any other page the window may show at 100 % whenever it loads.
enum class Page { Own, Live, Other };
Page page_of(std::string_view uri, std::string_view live_origin);
bool zoomable(Page page);
int level_on_load(Page page, int live_percent);

// The file that keeps the live site's level, and reading it back. Text that
// is not such a file, or a level that is not a step, is an error; the
// caller then starts at 100 %.
std::string saved_text(int live_percent);
Result<int> parse_saved(std::string_view text);

// Ctrl+scroll: a wheel's notch is one step (delta -1 up, +1 down); a
// touchpad's smooth deltas add up until they make a notch. Returns the
// steps to take: positive zooms in (scrolling up), negative out.
class ScrollSteps {
  public:
    int add(double delta_y);
    void reset() { pending_ = 0; }

  private:
    double pending_ = 0;
};

// A touchpad pinch: one step each time the fingers have spread by a
// quarter, or closed by a fifth, since the gesture began or the last step.
// scale is the gesture's scale since it began, as the toolkit reports it.
class PinchSteps {
  public:
    static constexpr double kStepIn = 1.25;
    static constexpr double kStepOut = 0.8;
    void begin() { base_ = 1.0; }
    int update(double scale);

  private:
    double base_ = 1.0;
};

} // namespace orvane::web::zoom
