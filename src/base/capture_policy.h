#pragma once

// The bar the main window shows while a page uses the camera, the
// microphone or the screen: what it says and which buttons it offers. Pure
// logic; shell/capture_bar applies it to the view's capture states.

#include <string>
#include <vector>

namespace orvane::capture {

enum class Kind { Camera, Microphone, Display };
// A kind's state as the engine reports it.
enum class State { None, Active, Muted };

struct States {
    State camera = State::None;
    State microphone = State::None;
    State display = State::None;
    bool operator==(const States&) const = default;
};

bool capturing(const States& states);

// "Using your microphone", "Using your camera and microphone", "Sharing
// your screen", "Sharing your screen and using your microphone" ...;
// empty when nothing is captured.
std::string bar_text(const States& states);

enum class Command { Mute, Unmute, Stop };

struct Button {
    Kind kind;
    Command command;
    std::string label; // "Mute", or "Mute camera" when more than one kind is in use
    bool operator==(const Button&) const = default;
};

// Mute or Unmute for camera and microphone, and Stop for every kind in
// use, in the order camera, microphone, screen.
std::vector<Button> buttons(const States& states);

// The state a command sets on its kind.
State state_after(Command command);

} // namespace orvane::capture
