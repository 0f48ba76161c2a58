#pragma once

// A shared library opened at run time instead of linked, and the entry
// points bound from it.

#include "base/result.h"

#include <string>

namespace orvane {

class SharedLibrary {
  public:
    // Opens `name` with every symbol resolved now; fails with the loader's
    // own text.
    static Result<SharedLibrary> open(const char* name);
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&&) = delete;
    ~SharedLibrary(); // closes the library unless it was kept

    // Sets `slot` to the entry point `symbol`; the first one missing is
    // remembered in missing(). Returns whether it was found.
    template <typename Fn> bool bind(const char* symbol, Fn& slot) {
        slot = reinterpret_cast<Fn>(lookup(symbol));
        if (!slot && missing_.empty())
            missing_ = symbol;
        return slot != nullptr;
    }
    // The first symbol bind() did not find; empty when all were there.
    const std::string& missing() const { return missing_; }

    // Leaves the library loaded for the life of the process: one that
    // registers types or keeps global state must never be unloaded.
    void keep() { handle_ = nullptr; }

  private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* lookup(const char* symbol) const;

    void* handle_ = nullptr;
    std::string missing_;
};

} // namespace orvane
