#include "base/shortcut_policy.h"

namespace orvane::shortcuts {

namespace {

bool ascii(unsigned keyval) {
    return keyval >= 0x20 && keyval < 0x7f;
}

// The key as the shortcuts read it: letters in lower case (Shift or Caps
// Lock make them capitals), and the Latin key of a non-Latin layout.
unsigned base_key(const KeyPress& press) {
    unsigned keyval = press.keyval;
    // Function, keypad and editing keys are the same on every layout.
    bool layout_free = (keyval & 0xff00) == 0xff00 || (keyval & 0xff00) == 0xfe00;
    if (!ascii(keyval) && !layout_free && ascii(press.latin_keyval))
        keyval = press.latin_keyval;
    if (keyval >= 'A' && keyval <= 'Z')
        keyval += 'a' - 'A';
    return keyval;
}

bool enter(unsigned keyval) {
    return keyval == key::kReturn || keyval == key::kKpEnter || keyval == key::kIsoEnter;
}

} // namespace

Action action_for(const KeyPress& press, const Where& where) {
    // Alt and the logo key belong to menus, mnemonics and the desktop.
    if (press.alt || press.super)
        return Action::None;
    unsigned keyval = base_key(press);

    if (!press.ctrl) {
        if (keyval == key::kF3)
            return press.shift ? Action::FindPrevious : Action::FindNext;
        if (keyval == key::kF5)
            return press.shift ? Action::ReloadBypassingCache : Action::Reload;
        if (keyval == key::kEscape && !press.shift && where.find_bar_open)
            return Action::CloseFind;
        if (enter(keyval) && where.in_find_bar)
            return press.shift ? Action::FindPrevious : Action::FindNext;
        return Action::None;
    }

    // With Ctrl. Shift is part of the key on some layouts (plus is
    // Shift+equals on a US keyboard, underscore Shift+minus).
    switch (keyval) {
    case '+':
    case '=':
    case key::kKpAdd: return Action::ZoomIn;
    case '-':
    case '_':
    case key::kKpSubtract: return Action::ZoomOut;
    case key::kF5: return Action::ReloadBypassingCache;
    default: break;
    }
    if (press.shift) {
        switch (keyval) {
        case 'g': return Action::FindPrevious;
        case 'r': return Action::ReloadBypassingCache;
        default: return Action::None;
        }
    }
    switch (keyval) {
    case 'f': return Action::OpenFind;
    case 'g': return Action::FindNext;
    case '0':
    case key::kKp0:
    case key::kKpInsert: return Action::ZoomReset;
    case 'r': return Action::Reload;
    case 'q': return Action::Quit;
    default: return Action::None;
    }
}

} // namespace orvane::shortcuts
