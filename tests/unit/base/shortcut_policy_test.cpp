// The main window's shortcuts: which key press asks for what, read as the
// toolkit reports it (X keysyms, Shift and Caps Lock shaping the key value).

#include "base/shortcut_policy.h"

#include <gtest/gtest.h>

using namespace orvane::shortcuts;

namespace {

// Feeds key presses to action_for and compares the action it picks. A row pairs a KeyPress,
// holding the key value, a Latin fallback and the modifier flags, with a Where that tells if the
// find bar is open and has the focus. The helpers ctrl and plain build the common presses; rows
// that need Alt, the logo key or a fallback spell out the whole KeyPress. The rows are
// independent, since action_for gets all it needs from its two arguments.
constexpr unsigned kCyrillicA = 0x6c6;  // the key that is F on a US layout, in a Russian one
constexpr unsigned kCyrillicKa = 0x6cb; // R's key

// The fields after the key value are the Latin fallback (0 for none), then Ctrl, Shift, Alt and
// logo. Shift is passed apart from the key value because Caps Lock also yields a capital: 'F'
// without Shift still opens the find bar, while 'F' with Shift does nothing.
KeyPress ctrl(unsigned keyval, bool shift = false) {
    return {keyval, 0, true, shift, false, false};
}
KeyPress plain(unsigned keyval, bool shift = false) {
    return {keyval, 0, false, shift, false, false};
}

} // namespace

TEST(ShortcutPolicy, KeysTable) {
    struct Case {
        const char* label;
        KeyPress key;
        Where where;
        Action action;
    };
    const Where page{};
    // The bar is open but the focus is in the page: Escape still closes it, while Enter is left to
    // the page.
    const Where open{true, false};
    const Where bar{true, true};
    // Some keys arrive under several values. Plus counts with or without Shift, as layouts differ
    // in how they produce it, and keypad 0 arrives as Insert when Num Lock is off. A Cyrillic
    // letter matches only through its fallback, so the same key value with a fallback of 0 gives
    // None.
    const Case cases[] = {
        {"Ctrl+F", ctrl('f'), page, Action::OpenFind},
        {"Ctrl+F with Caps Lock", ctrl('F'), page, Action::OpenFind},
        {"Ctrl+F in the bar selects its text again", ctrl('f'), bar, Action::OpenFind},
        {"Ctrl+Shift+F is no shortcut", ctrl('F', true), page, Action::None},
        {"F on its own is typing", plain('f'), page, Action::None},
        {"Ctrl+Alt+F is the desktop's", {'f', 0, true, false, true, false}, page, Action::None},
        {"Ctrl+logo+F is the desktop's", {'f', 0, true, false, false, true}, page, Action::None},
        {"Ctrl+F on a Cyrillic layout", {kCyrillicA, 'f', true, false, false, false}, page, Action::OpenFind},
        {"Ctrl+R on a Cyrillic layout", {kCyrillicKa, 'r', true, false, false, false}, page, Action::Reload},
        {"a Cyrillic letter without a Latin key", {kCyrillicA, 0, true, false, false, false}, page, Action::None},
        {"F3", plain(key::kF3), page, Action::FindNext},
        {"Shift+F3", plain(key::kF3, true), page, Action::FindPrevious},
        {"Ctrl+G", ctrl('g'), page, Action::FindNext},
        {"Ctrl+Shift+G", ctrl('G', true), page, Action::FindPrevious},
        {"Enter in the bar", plain(key::kReturn), bar, Action::FindNext},
        {"keypad Enter in the bar", plain(key::kKpEnter), bar, Action::FindNext},
        {"Shift+Enter in the bar", plain(key::kReturn, true), bar, Action::FindPrevious},
        {"Enter in the page is the page's", plain(key::kReturn), open, Action::None},
        {"Escape in the bar", plain(key::kEscape), bar, Action::CloseFind},
        {"Escape in the page while the bar is open", plain(key::kEscape), open, Action::CloseFind},
        {"Escape with no bar", plain(key::kEscape), page, Action::None},
        {"Ctrl+plus", ctrl('+'), page, Action::ZoomIn},
        {"Ctrl+Shift+equals makes plus", ctrl('+', true), page, Action::ZoomIn},
        {"Ctrl+equals", ctrl('='), page, Action::ZoomIn},
        {"Ctrl+keypad plus", ctrl(key::kKpAdd), page, Action::ZoomIn},
        {"Ctrl+minus", ctrl('-'), page, Action::ZoomOut},
        {"Ctrl+Shift+minus makes underscore", ctrl('_', true), page, Action::ZoomOut},
        {"Ctrl+keypad minus", ctrl(key::kKpSubtract), page, Action::ZoomOut},
        {"Ctrl+0", ctrl('0'), page, Action::ZoomReset},
        {"Ctrl+keypad 0", ctrl(key::kKp0), page, Action::ZoomReset},
        {"Ctrl+keypad 0 without Num Lock", ctrl(key::kKpInsert), page, Action::ZoomReset},
        {"Ctrl+Shift+0 is no shortcut", ctrl(')', true), page, Action::None},
        {"plus alone is typing", plain('+'), page, Action::None},
        {"Ctrl+R", ctrl('r'), page, Action::Reload},
        {"F5", plain(key::kF5), page, Action::Reload},
        {"Ctrl+Shift+R", ctrl('R', true), page, Action::ReloadBypassingCache},
        {"Shift+F5", plain(key::kF5, true), page, Action::ReloadBypassingCache},
        {"Ctrl+F5", ctrl(key::kF5), page, Action::ReloadBypassingCache},
        {"Ctrl+Q", ctrl('q'), page, Action::Quit},
        {"Ctrl+Q from the bar", ctrl('q'), bar, Action::Quit},
        {"Ctrl+Shift+Q is no shortcut", ctrl('Q', true), page, Action::None},
        {"Ctrl+C is the page's", ctrl('c'), page, Action::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(action_for(c.key, c.where), c.action) << c.label;
}
