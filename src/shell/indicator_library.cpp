#include "shell/indicator_library.h"

#include "base/shared_library.h"

namespace orvane::indicator {

Result<Library> open_library(std::span<const char* const> names) {
    std::string failures;
    for (const char* name : names) {
        auto opened = SharedLibrary::open(name);
        if (!opened) {
            failures += failures.empty() ? "" : "; ";
            failures += opened.error().message;
            continue;
        }
        SharedLibrary& handle = *opened;
        Library lib;
        lib.file = name;
        bool complete = handle.bind("app_indicator_new_with_path", lib.new_with_path) &&
                        handle.bind("app_indicator_set_status", lib.set_status) &&
                        handle.bind("app_indicator_set_menu", lib.set_menu) &&
                        handle.bind("app_indicator_set_icon_theme_path", lib.set_icon_theme_path) &&
                        handle.bind("app_indicator_set_icon_full", lib.set_icon_full) &&
                        handle.bind("app_indicator_set_title", lib.set_title) &&
                        handle.bind("app_indicator_set_label", lib.set_label);
        if (complete) {
            handle.keep(); // it registers GObject types: loaded for the life of the process
            return lib;
        }
        failures += failures.empty() ? "" : "; ";
        failures += std::string(name) + ": missing symbol " + handle.missing();
    }
    return make_error("no indicator library could be loaded: " + failures);
}

Result<const Library*> library() {
    static const Result<Library> loaded = open_library(kLibraryNames);
    if (!loaded)
        return loaded.error();
    return &loaded.value();
}

} // namespace orvane::indicator
