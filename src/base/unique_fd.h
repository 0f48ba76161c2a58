#pragma once

// Sole owner of a file descriptor: closes it when dropped, so that every
// path out of a function closes it once.

#include "base/os_error.h"

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace orvane {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Gives the descriptor up without closing it.
    int release() { return std::exchange(fd_, -1); }

    // Closes the held descriptor (its result unseen) and holds fd instead.
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

    // Closes now, for callers that must know whether the close failed (a
    // written file's last data may be reported only here).
    Status close() {
        if (::close(release()) != 0)
            return os_error(errno);
        return {};
    }

  private:
    int fd_ = -1;
};

} // namespace orvane
