/*
 * Wraps dlopen, dlsym and dlclose around one owned handle; binding must come before keep(), which
 * clears the handle that lookups use.
 */
#include "base/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace orvane {

Result<SharedLibrary> SharedLibrary::open(const char* name) {
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return make_error(why ? why : std::string(name) + ": unknown error");
    }
    return SharedLibrary(handle);
}

// Clearing the source's handle leaves a single owner, so the library is not closed twice.
SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), missing_(std::move(other.missing_)) {}

SharedLibrary::~SharedLibrary() {
    if (handle_)
        ::dlclose(handle_);
}

void* SharedLibrary::lookup(const char* symbol) const {
    return ::dlsym(handle_, symbol);
}

} // namespace orvane
