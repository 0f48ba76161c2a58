#pragma once

// A start that must end says why on the desktop too: the message of the
// fatal end in a dialog, before the process ends.

#include <string_view>

namespace orvane {

// The fatal presenter of a running toolkit: a modal error dialog with the
// message, which returns once the user closed it. Does nothing off the main
// thread or without a display.
void show_start_failure(std::string_view message);

} // namespace orvane
