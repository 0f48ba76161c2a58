#pragma once

// The application-indicator library, opened at run time (never linked), so
// the program starts, without a tray, where the desktop has none.

#include "base/result.h"

#include <gtk/gtk.h>

#include <array>
#include <span>
#include <string>

namespace orvane::indicator {

// Tried in this order; the first that opens and offers every entry point wins.
inline constexpr std::array<const char*, 4> kLibraryNames = {"libayatana-appindicator3.so.1", "libappindicator3.so.1",
                                                             "libayatana-appindicator3.so", "libappindicator3.so"};

// The entry points we use; the library's own headers are never included.
struct Library {
    std::string file; // the name it was opened by
    GObject* (*new_with_path)(const char* id, const char* icon_name, int category, const char* theme_path) = nullptr;
    void (*set_status)(GObject* indicator, int status) = nullptr;
    void (*set_menu)(GObject* indicator, GtkMenu* menu) = nullptr;
    void (*set_icon_theme_path)(GObject* indicator, const char* path) = nullptr;
    void (*set_icon_full)(GObject* indicator, const char* icon_name, const char* description) = nullptr;
    void (*set_title)(GObject* indicator, const char* title) = nullptr;
    void (*set_label)(GObject* indicator, const char* label, const char* guide) = nullptr;
};

// Opens the first usable library among `names`. A library stays loaded for
// the life of the process once opened (it registers GObject types).
Result<Library> open_library(std::span<const char* const> names);

// The process-wide library, opened once from kLibraryNames; a failure is
// remembered and reported again.
Result<const Library*> library();

} // namespace orvane::indicator
