/*
 * Turns the capture states of camera, microphone and screen into the bar's sentence and its
 * buttons, and a command into the state it leads to. The functions are pure and share no data.
 * State::None alone means not in use, so a muted device still counts as captured and keeps its
 * place in the text and among the buttons.
 */
#include "base/capture_policy.h"

#include <array>
#include <utility>

namespace orvane::capture {

namespace {

std::string_view noun(Kind kind) {
    switch (kind) {
    case Kind::Camera: return "camera";
    case Kind::Microphone: return "microphone";
    case Kind::Display: return "screen";
    }
    return "";
}

std::array<std::pair<Kind, State>, 3> by_kind(const States& states) {
    return {{{Kind::Camera, states.camera}, {Kind::Microphone, states.microphone}, {Kind::Display, states.display}}};
}

} // namespace

bool capturing(const States& states) {
    return states.camera != State::None || states.microphone != State::None || states.display != State::None;
}

std::string bar_text(const States& states) {
    bool camera = states.camera != State::None;
    bool microphone = states.microphone != State::None;
    // With neither device in use this still reads "microphone", but the value then goes nowhere:
    // both sentences that use it are built only when a device is in use.
    std::string devices = camera && microphone ? "camera and microphone" : camera ? "camera" : "microphone";
    if (states.display == State::None)
        return camera || microphone ? "Using your " + devices : std::string();
    if (!camera && !microphone)
        return "Sharing your screen";
    return "Sharing your screen and using your " + devices;
}

std::vector<Button> buttons(const States& states) {
    int kinds = 0;
    for (const auto& [kind, state] : by_kind(states))
        kinds += state != State::None;
    std::vector<Button> out;
    for (const auto& [kind, state] : by_kind(states)) {
        if (state == State::None)
            continue;
        // An active camera alone gets "Mute" and "Stop"; with a muted microphone beside it the
        // labels are "Mute camera", "Stop camera", "Unmute microphone" and "Stop microphone".
        std::string suffix = kinds > 1 ? " " + std::string(noun(kind)) : "";
        if (kind != Kind::Display) {
            bool muted = state == State::Muted;
            out.push_back({kind, muted ? Command::Unmute : Command::Mute, (muted ? "Unmute" : "Mute") + suffix});
        }
        // Stopping a screen share is "Stop sharing", whatever else is in use.
        out.push_back({kind, Command::Stop, kind == Kind::Display ? std::string("Stop sharing") : "Stop" + suffix});
    }
    return out;
}

State state_after(Command command) {
    switch (command) {
    case Command::Mute: return State::Muted;
    case Command::Unmute: return State::Active;
    case Command::Stop: return State::None;
    }
    return State::None;
}

} // namespace orvane::capture
