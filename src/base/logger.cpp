/*
 * Turns log records into lines and hands each line to every output of the one installed logger. A
 * record passes from write() through the enabled() check to Logger::log(), which formats it once
 * and calls the sinks in turn. Each sink locks its own mutex, so threads share the logger without
 * a lock around it. Records written before install() are dropped, which is why install_default()
 * holds back its own warnings until the end.
 */
#include "base/logger.h"

#include "base/os_error.h"
#include "base/process_io.h"
#include "base/xdg.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::log {

namespace {

std::shared_ptr<Logger> g_logger;
std::atomic<bool> g_installed{false};

} // namespace

std::string_view level_name(Level level) {
    switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    }
    return "INFO";
}

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target, Level level,
                        std::string_view message) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    // gmtime_r fills this call's own tm, so threads can format lines at the same time.
    gmtime_r(&seconds, &utc);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d][%02d:%02d:%02d]", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    std::string line;
    // The fixed parts need at most 33 bytes: 22 for the stamp, 6 for brackets, space and newline,
    // 5 for the longest level name. So 40 avoids a second allocation.
    line.reserve(40 + target.size() + message.size());
    line += stamp;
    line += '[';
    line += target;
    line += "][";
    line += level_name(level);
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

Status FdSink::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    return write_all(fd_, line);
}

FileSink::~FileSink() = default;

// Callers hold mutex_ or, like open(), are the sink's sole owner. fd_ stays empty until every step
// has succeeded, so after a failure the next write() tries again. Truncating means unlinking the
// old file and creating a new one; a file already gone is no error.
Status FileSink::reopen(bool truncate) {
    fd_.reset();
    if (truncate && ::unlink(path_.c_str()) != 0 && errno != ENOENT)
        return make_error("failed to remove log file " + path_.string() + ": " + os_error_text(errno));
    // Only the user may read the log: lines can name what the user did.
    UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return make_error("failed to open log file " + path_.string() + ": " + os_error_text(errno));
    // A file left by an earlier version may be readable by others. Best
    // effort: a file system that refuses it still takes the lines.
    if (::fchmod(fd.get(), 0600) != 0 && not_private_.empty())
        not_private_ = "could not make the log file " + path_.string() + " private: " + os_error_text(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return make_error("failed to read log file " + path_.string() + ": " + os_error_text(errno));
    fd_ = std::move(fd);
    // Starts from the file's real length, so lines kept from an earlier run count towards the
    // limit.
    size_ = static_cast<std::uintmax_t>(info.st_size);
    return {};
}

Result<std::unique_ptr<FileSink>> FileSink::open(std::filesystem::path path, std::uintmax_t max_size) {
    std::unique_ptr<FileSink> sink(new FileSink(std::move(path), max_size));
    ORVANE_TRY_VOID(sink->reopen(false));
    // With the limit at 40000, a file of 39999 bytes is continued and one of 40000 is replaced.
    if (sink->size_ >= max_size)
        ORVANE_TRY_VOID(sink->reopen(true));
    return sink;
}

std::uintmax_t FileSink::noted_size() const {
    std::lock_guard lock(mutex_);
    return size_;
}

Status FileSink::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (!fd_)
        ORVANE_TRY_VOID(reopen(false));
    // At a limit of 40000, 39950 bytes plus a line of 50 still fit, while a line of 51 starts the
    // file afresh. An empty file takes a line of any length, since starting afresh would gain no
    // room.
    if (size_ != 0 && size_ + line.size() > max_size_)
        ORVANE_TRY_VOID(reopen(true));
    auto written = write_all(fd_.get(), line);
    if (!written)
        return written;
    size_ += line.size();
    return {};
}

void Logger::log(Level level, std::string_view target, std::string_view message) {
    if (level > kMaxLevel)
        return;
    std::string line = format_line(std::chrono::system_clock::now(), target, level, message);
    for (auto& sink : sinks_) {
        auto written = sink->write(line);
        if (written)
            continue;
        // Goes straight to the descriptor, as logging it would call the failing sink again. The
        // loop then carries on with the remaining sinks.
        std::string report = "Error performing logging.\n\tattempted to log: " + line + "\trecord: [" +
                             std::string(target) + "][" + std::string(level_name(level)) + "] " + std::string(message) +
                             "\n\toutput: " + std::string(sink->name()) + "\n\terror: " + written.error().message +
                             "\n";
        (void)write_all(error_fd_, report);
    }
}

std::string loggable_url(std::string_view url) {
    // Query and fragment can carry sign-in codes and tokens; credentials
    // written into the authority never belong in a log either.
    std::string_view kept = url.substr(0, url.find_first_of("?#"));
    auto scheme_end = kept.find("://");
    if (scheme_end == std::string_view::npos)
        return std::string(kept);
    auto authority_start = scheme_end + 3;
    auto authority_end = kept.find('/', authority_start);
    // Looks only before the first slash of the path, so an '@' in the path stays. The last '@'
    // counts: from "u:p@q@h" just "h" is kept, even though the password holds an '@'.
    auto at = kept.substr(0, authority_end).rfind('@');
    if (at == std::string_view::npos || at < authority_start)
        return std::string(kept);
    return std::string(kept.substr(0, authority_start)) + std::string(kept.substr(at + 1));
}

std::filesystem::path log_directory(std::string_view app_identifier) {
    return xdg::data_home() / std::string(app_identifier) / "logs";
}

// Fails when the folder or the file cannot be made, and then no logger is installed. Refused modes
// only become warnings.
Status install_default(std::string_view app_identifier, std::string_view product_name) {
    auto directory = log_directory(app_identifier);
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec)
        return make_error("failed to create log directory " + directory.string() + ": " + os_error_text(ec));
    // Tightening a folder that is there is best effort (a read-only home,
    // a file system without modes refuses it): said once the logger runs.
    std::vector<std::string> refused;
    if (::chmod(directory.c_str(), 0700) != 0)
        refused.push_back("could not make the log folder " + directory.string() + " private: " + os_error_text(errno));
    auto file = FileSink::open(directory / (std::string(product_name) + ".log"));
    if (!file)
        return file.take_error();
    if (!(*file)->not_private().empty())
        refused.push_back((*file)->not_private());
    std::vector<std::unique_ptr<Sink>> sinks;
    sinks.push_back(std::make_unique<FdSink>(STDOUT_FILENO));
    sinks.push_back(std::move(file).value());
    install(std::make_shared<Logger>(std::move(sinks)));
    for (const auto& text : refused)
        write(Level::Warn, kShellTarget, text);
    return {};
}

void install(std::shared_ptr<Logger> logger) {
    // The logger is installed once and lives until the process ends.
    if (g_installed.load(std::memory_order_acquire))
        return;
    // The pointer is set before the flag: a thread whose acquire load sees true is then sure to
    // see the logger as well.
    g_logger = std::move(logger);
    g_installed.store(true, std::memory_order_release);
}

bool enabled(Level level) {
    return level <= kMaxLevel && g_installed.load(std::memory_order_acquire);
}

void write(Level level, std::string_view target, std::string_view message) {
    if (!enabled(level))
        return;
    g_logger->log(level, target, message);
}

} // namespace orvane::log
