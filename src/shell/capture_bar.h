#pragma once

// A slim bar over the web view while its page uses the camera, the
// microphone or the screen: it names what is in use, with Mute / Unmute
// for camera and microphone and Stop for each kind (the view's capture
// states; stopping ends the page's tracks, as a browser's stop does). It
// goes when capture ends. The text and buttons are base/capture_policy's.

#include "shell/main_window.h"

#include <functional>

namespace orvane {

// Main thread; once per window, for the life of its view. on_capturing runs
// each time capture as a whole turns on (true) or off (false).
void attach_capture_bar(MainWindow& window, std::function<void(bool capturing)> on_capturing);

} // namespace orvane
