// The capture bar's text and buttons for every mix of kinds in use.

#include "base/capture_policy.h"

#include <gtest/gtest.h>

using namespace orvane::capture;

// Each row gives the states of camera, microphone and display, in that order, then the text and
// buttons they must lead to. A camera or microphone in use alone has the short labels "Mute" and
// "Stop"; beside another kind the label names the device, or two equal buttons would not tell what
// they act on. The display has only "Stop sharing", and its muted row reads like its active one.
TEST(CapturePolicy, BarTable) {
    const State N = State::None, A = State::Active, M = State::Muted;
    struct Case {
        States states;
        std::string text;
        std::vector<Button> buttons;
    };
    // Muted still counts as in use: {N, M, N} keeps the text of {N, A, N} and only has Unmute in
    // place of Mute.
    const Case cases[] = {
        {{N, N, N}, "", {}},
        {{N, A, N},
         "Using your microphone",
         {{Kind::Microphone, Command::Mute, "Mute"}, {Kind::Microphone, Command::Stop, "Stop"}}},
        {{N, M, N},
         "Using your microphone",
         {{Kind::Microphone, Command::Unmute, "Unmute"}, {Kind::Microphone, Command::Stop, "Stop"}}},
        {{A, N, N},
         "Using your camera",
         {{Kind::Camera, Command::Mute, "Mute"}, {Kind::Camera, Command::Stop, "Stop"}}},
        {{A, M, N},
         "Using your camera and microphone",
         {{Kind::Camera, Command::Mute, "Mute camera"},
          {Kind::Camera, Command::Stop, "Stop camera"},
          {Kind::Microphone, Command::Unmute, "Unmute microphone"},
          {Kind::Microphone, Command::Stop, "Stop microphone"}}},
        {{N, N, A}, "Sharing your screen", {{Kind::Display, Command::Stop, "Stop sharing"}}},
        {{N, N, M}, "Sharing your screen", {{Kind::Display, Command::Stop, "Stop sharing"}}},
        {{N, A, A},
         "Sharing your screen and using your microphone",
         {{Kind::Microphone, Command::Mute, "Mute microphone"},
          {Kind::Microphone, Command::Stop, "Stop microphone"},
          {Kind::Display, Command::Stop, "Stop sharing"}}},
        {{A, A, A},
         "Sharing your screen and using your camera and microphone",
         {{Kind::Camera, Command::Mute, "Mute camera"},
          {Kind::Camera, Command::Stop, "Stop camera"},
          {Kind::Microphone, Command::Mute, "Mute microphone"},
          {Kind::Microphone, Command::Stop, "Stop microphone"},
          {Kind::Display, Command::Stop, "Stop sharing"}}},
    };
    for (const auto& c : cases) {
        // The row with nothing in use has no text, so a failure there needs a word to be known by.
        SCOPED_TRACE(c.text.empty() ? "nothing" : c.text);
        EXPECT_EQ(capturing(c.states), !c.text.empty());
        EXPECT_EQ(bar_text(c.states), c.text);
        // Vectors compare element by element, so the order of the buttons is checked too.
        EXPECT_EQ(buttons(c.states), c.buttons);
    }
}

// Stop leads to None and not to Muted, so a stopped kind leaves the bar, while a muted one stays
// there with its Unmute button.
TEST(CapturePolicy, CommandsSetTheViewsStates) {
    EXPECT_EQ(state_after(Command::Mute), State::Muted);
    EXPECT_EQ(state_after(Command::Unmute), State::Active);
    EXPECT_EQ(state_after(Command::Stop), State::None);
}
