#pragma once

// The main window's keyboard shortcuts: which key press asks for what. The
// page gets every key first; only a key it leaves alone (its keydown is not
// prevented), or one typed into the shell's own find bar, comes here. Pure
// logic over the toolkit's key values, which are X keysyms.

namespace orvane::shortcuts {

enum class Action {
    None,
    OpenFind,             // Ctrl+F
    FindNext,             // F3, Ctrl+G; Enter in the find bar
    FindPrevious,         // Shift+F3, Ctrl+Shift+G; Shift+Enter in the find bar
    CloseFind,            // Escape while the find bar is open
    ZoomIn,               // Ctrl+plus, Ctrl+equals
    ZoomOut,              // Ctrl+minus
    ZoomReset,            // Ctrl+0
    Reload,               // Ctrl+R, F5
    ReloadBypassingCache, // Ctrl+Shift+R, Shift+F5, Ctrl+F5
    Quit,                 // Ctrl+Q
};

struct KeyPress {
    unsigned keyval = 0;
    // The same key in the keyboard's first layout, for layouts whose letters
    // are not Latin (Ctrl+F on a Cyrillic layout is the key that is F on the
    // first one); 0 when not known.
    unsigned latin_keyval = 0;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool super = false; // the logo key, Meta or Hyper
};

struct Where {
    bool find_bar_open = false;
    bool in_find_bar = false; // the key was typed into the find bar
};

Action action_for(const KeyPress& key, const Where& where);

// The key values the shortcuts name.
namespace key {
inline constexpr unsigned kReturn = 0xff0d;
inline constexpr unsigned kEscape = 0xff1b;
inline constexpr unsigned kKpEnter = 0xff8d;
inline constexpr unsigned kKpInsert = 0xff9e; // keypad 0 without Num Lock
inline constexpr unsigned kKpAdd = 0xffab;
inline constexpr unsigned kKpSubtract = 0xffad;
inline constexpr unsigned kKp0 = 0xffb0;
inline constexpr unsigned kF3 = 0xffc0;
inline constexpr unsigned kF5 = 0xffc2;
inline constexpr unsigned kIsoEnter = 0xfe34;
} // namespace key

} // namespace orvane::shortcuts
