#pragma once

// A private temporary directory (mkdtemp, mode 0700) that takes everything
// in it along when it goes.

#include "base/result.h"

#include <filesystem>
#include <string_view>
#include <utility>

namespace orvane {

class ScratchDir {
  public:
    // parent/prefix followed by six random characters.
    static Result<ScratchDir> create(const std::filesystem::path& parent, std::string_view prefix);
    ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ScratchDir& operator=(ScratchDir&& other) noexcept {
        if (this != &other) {
            remove();
            path_ = std::exchange(other.path_, {});
        }
        return *this;
    }
    ~ScratchDir() { remove(); }

    // Empty once removed or released.
    const std::filesystem::path& path() const { return path_; }
    // Removes the directory now; safe to call again.
    void remove();
    // Keeps the directory on disk.
    std::filesystem::path release() { return std::exchange(path_, {}); }

  private:
    explicit ScratchDir(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

} // namespace orvane
