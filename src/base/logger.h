#pragma once

// The process-wide logger. Every part of the shell logs through it, from any
// thread; each output has its own lock so a line is never torn.

#include "base/result.h"
#include "base/unique_fd.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::log {

// Most to least severe; the numeric order lets "level <= Info" mean "kept".
enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

inline constexpr Level kMaxLevel = Level::Info;
inline constexpr std::uintmax_t kMaxFileSize = 40000;
inline constexpr std::string_view kShellTarget = "orvane_desktop_lib";

std::string_view level_name(Level level);

// "[2025-01-31][14:05:09][target][LEVEL] message\n", in UTC.
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target, Level level,
                        std::string_view message);

class Sink {
  public:
    virtual ~Sink() = default;
    virtual Status write(std::string_view line) = 0;
    virtual std::string_view name() const = 0;
};

// Writes to a file descriptor (standard output in the shell).
class FdSink final : public Sink {
  public:
    explicit FdSink(int fd, std::string name = "stdout") : fd_(fd), name_(std::move(name)) {}
    Status write(std::string_view line) override;
    std::string_view name() const override { return name_; }

  private:
    std::mutex mutex_;
    int fd_;
    std::string name_;
};

// A size-limited file that starts afresh when the next line would pass the
// limit; no older file is kept.
class FileSink final : public Sink {
  public:
    ~FileSink() override;
    static Result<std::unique_ptr<FileSink>> open(std::filesystem::path path, std::uintmax_t max_size = kMaxFileSize);
    Status write(std::string_view line) override;
    std::string_view name() const override { return "file"; }
    std::uintmax_t noted_size() const;
    // Why the file could not be made private when it was opened; empty when
    // it could.
    const std::string& not_private() const { return not_private_; }

  private:
    FileSink(std::filesystem::path path, std::uintmax_t max_size) : path_(std::move(path)), max_size_(max_size) {}
    Status reopen(bool truncate);

    mutable std::mutex mutex_;
    std::filesystem::path path_;
    std::uintmax_t max_size_;
    std::uintmax_t size_ = 0;
    UniqueFd fd_;
    std::string not_private_;
};

class Logger {
  public:
    explicit Logger(std::vector<std::unique_ptr<Sink>> sinks, int error_fd = 2)
        : sinks_(std::move(sinks)), error_fd_(error_fd) {}
    // Never fails towards the caller: a failed output is reported on
    // standard error and the record is lost for that output only.
    void log(Level level, std::string_view target, std::string_view message);

  private:
    std::vector<std::unique_ptr<Sink>> sinks_;
    int error_fd_;
};

// A URL as the log may show it: without query, fragment and credentials.
std::string loggable_url(std::string_view url);

// <XDG data dir>/<application identifier>/logs, made 0700; the file in it is
// 0600 (where the file system refuses the modes, one warning each).
std::filesystem::path log_directory(std::string_view app_identifier);

// Creates the directory and file and installs the process-wide logger.
Status install_default(std::string_view app_identifier, std::string_view product_name);
void install(std::shared_ptr<Logger> logger);

bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

template <typename... Parts> std::string cat(const Parts&... parts) {
    std::ostringstream out;
    (out << ... << parts);
    return out.str();
}

} // namespace orvane::log

// The level is checked before any argument is formatted.
#define ORVANE_LOG(level, target, ...)                                                                                 \
    do {                                                                                                               \
        if (::orvane::log::enabled(level))                                                                             \
            ::orvane::log::write(level, target, ::orvane::log::cat(__VA_ARGS__));                                      \
    } while (0)

#define ORVANE_ERROR(target, ...) ORVANE_LOG(::orvane::log::Level::Error, target, __VA_ARGS__)
#define ORVANE_WARN(target, ...) ORVANE_LOG(::orvane::log::Level::Warn, target, __VA_ARGS__)
#define ORVANE_INFO(target, ...) ORVANE_LOG(::orvane::log::Level::Info, target, __VA_ARGS__)
#define ORVANE_DEBUG(target, ...) ORVANE_LOG(::orvane::log::Level::Debug, target, __VA_ARGS__)
