/*
 * Works out zoom steps from a table, tells the kinds of page apart, and writes and reads the live
 * site's saved level. The step searches need kSteps in ascending order. Scrolling and pinching
 * each keep state between calls, so that slight movements add up to whole steps.
 */
#include "web/zoom_policy.h"

#include "web/app_scheme.h"
#include "web/page_origin.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace orvane::web::zoom {

namespace {

constexpr const char* kLiveKey = "live_site";

bool is_step(int percent) {
    return std::find(kSteps.begin(), kSteps.end(), percent) != kSteps.end();
}

} // namespace

int step_in(int percent) {
    // upper_bound passes over an equal step, so 100 and 105 both give 110.
    auto next = std::upper_bound(kSteps.begin(), kSteps.end(), percent);
    return next == kSteps.end() ? kSteps.back() : *next;
}

int step_out(int percent) {
    // lower_bound stops at the first step not below percent, so the one before is strictly lower:
    // 100 and 95 both give 90.
    auto next = std::lower_bound(kSteps.begin(), kSteps.end(), percent);
    return next == kSteps.begin() ? kSteps.front() : *(next - 1);
}

std::string label(int percent) {
    return std::to_string(percent) + " %";
}

Page page_of(std::string_view uri, std::string_view live_origin) {
    if (has_origin(uri, kAppOrigin))
        return Page::Own;
    if (!live_origin.empty() && has_origin(uri, live_origin))
        return Page::Live;
    return Page::Other;
}

bool zoomable(Page page) {
    return page != Page::Own;
}

int level_on_load(Page page, int live_percent) {
    return page == Page::Live && is_step(live_percent) ? live_percent : kDefaultPercent;
}

std::string saved_text(int live_percent) {
    return nlohmann::json{{kLiveKey, live_percent}}.dump() + "\n";
}

Result<int> parse_saved(std::string_view text) {
    auto saved = nlohmann::json::parse(text, nullptr, false);
    if (!saved.is_object() || !saved.contains(kLiveKey) || !saved[kLiveKey].is_number_integer())
        return make_error("not a saved zoom level");
    auto percent = saved[kLiveKey].get<std::int64_t>();
    // The range is tested on the 64-bit value first, so the cast cannot turn a huge number into a
    // valid step.
    if (percent < kSteps.front() || percent > kSteps.back() || !is_step(static_cast<int>(percent)))
        return make_error("the saved zoom level " + std::to_string(percent) + " % is not one of the steps");
    return static_cast<int>(percent);
}

int ScrollSteps::add(double delta_y) {
    // A change of direction drops what the other way had gathered.
    if ((pending_ < 0 && delta_y > 0) || (pending_ > 0 && delta_y < 0))
        pending_ = 0;
    pending_ += delta_y;
    int notches = static_cast<int>(std::trunc(pending_));
    // Two deltas of -0.6 make -1.2: one step in is returned and -0.2 stays for the next call.
    pending_ -= notches;
    return -notches;
}

int PinchSteps::update(double scale) {
    // Put as a negation, this turns away NaN as well as zero and negative scales.
    if (!(scale > 0))
        return 0;
    int steps = 0;
    // A jump straight to 1.6 gives two steps, as the base goes from 1 to 1.25 and then 1.5625.
    while (scale / base_ >= kStepIn) {
        base_ *= kStepIn;
        ++steps;
    }
    while (scale / base_ <= kStepOut) {
        base_ *= kStepOut;
        --steps;
    }
    return steps;
}

} // namespace orvane::web::zoom
