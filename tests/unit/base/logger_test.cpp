/*
 * Tests the log from the formatted line to the file on disk. The format tests compare whole
 * strings; the rotation tests prepare a file of a known size, open a FileSink on it and compare
 * what a write leaves behind. The Logger tests hand several sinks to one logger, along with a
 * descriptor on which it reports outputs that fail, and read the results back. The remaining tests
 * cover the log folder, the file's permissions and the trimming of URLs before they are logged.
 */
#include "base/logger.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace orvane::log;
namespace fs = std::filesystem;

namespace {

class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/orvane-log-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Opens the path anew each time, so it shows the file now at that path, which need not be the one
// a sink first opened.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, size_t size) {
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

} // namespace

TEST(LogFormat, OneLineInUtc) {
    // 2025-01-31 14:05:09 UTC
    auto when = std::chrono::system_clock::from_time_t(1738332309);
    EXPECT_EQ(format_line(when, "orvane_desktop_lib", Level::Warn, "tray init failed: x"),
              "[2025-01-31][14:05:09][orvane_desktop_lib][WARN] tray init failed: x\n");
    // A line break inside the message passes through unchanged, so this record takes two lines in
    // the file. The closing newline is added in any case, even after the empty message below.
    EXPECT_EQ(format_line(when, "webview:main@a.js:1:2", Level::Error, "two\nlines"),
              "[2025-01-31][14:05:09][webview:main@a.js:1:2][ERROR] two\nlines\n");
    auto epoch = std::chrono::system_clock::from_time_t(0);
    EXPECT_EQ(format_line(epoch, "t", Level::Info, ""), "[1970-01-01][00:00:00][t][INFO] \n");
}

TEST(LogRotation, StartsAfreshWhenTheNextLineWouldPassTheLimit) {
    // The default limit is 40000 bytes, and the sum of what is there and what comes decides: 39990
    // + 20 passes it, 39980 + 20 just fits.
    struct Case {
        size_t existing;
        size_t line;
        bool rotated;
    } cases[] = {
        {39990, 20, true},  // 40010 > 40000
        {39980, 20, false}, // exactly 40000 is allowed
        {0, 50000, false},  // an over-long line goes whole into an empty file
        {10, 50000, true},  // ... and a non-empty file is started afresh first
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto path = dir.path() / "Orvane.log";
        // Written before the sink opens, so the sink has to take the size of an existing file into
        // account.
        write_file(path, c.existing);
        auto sink = FileSink::open(path).value();
        // The newline counts towards the length, hence one letter fewer.
        std::string line(c.line - 1, 'L');
        line += '\n';
        ASSERT_TRUE(sink->write(line).ok());
        auto content = slurp(path);
        if (c.rotated)
            EXPECT_EQ(content, line) << c.existing << "+" << c.line;
        else
            EXPECT_EQ(content.size(), c.existing + c.line) << c.existing << "+" << c.line;
        // The sink's own count has to agree with the disk whether the line was appended or began a
        // new file.
        EXPECT_EQ(sink->noted_size(), content.size());
    }
}

TEST(LogRotation, AnOversizedFileIsDeletedAtStart) {
    // Opening is stricter than writing: a file of exactly 40000 bytes is emptied here, though a
    // write may fill it to that size.
    for (size_t size : {40000u, 40001u, 90000u}) {
        TempDir dir;
        auto path = dir.path() / "Orvane.log";
        write_file(path, size);
        auto sink = FileSink::open(path).value();
        EXPECT_EQ(fs::file_size(path), 0u) << size;
        ASSERT_TRUE(sink->write("first\n").ok());
        EXPECT_EQ(slurp(path), "first\n");
    }
    TempDir dir;
    auto path = dir.path() / "Orvane.log";
    write_file(path, 39999);
    auto sink = FileSink::open(path).value();
    EXPECT_EQ(fs::file_size(path), 39999u); // below the limit the file is kept
}

TEST(LogRotation, ALineRemovedFromUnderTheLoggerComesBack) {
    TempDir dir;
    auto path = dir.path() / "Orvane.log";
    // With a limit of 100, two lines of 61 bytes make 122, so the second write must rotate. The
    // first line is lost with the removed file; the second lands in a new file at the same path.
    auto sink = FileSink::open(path, 100).value();
    ASSERT_TRUE(sink->write(std::string(60, 'a') + "\n").ok());
    fs::remove(path);
    // The next rotation reopens by path.
    ASSERT_TRUE(sink->write(std::string(60, 'b') + "\n").ok());
    EXPECT_EQ(slurp(path), std::string(60, 'b') + "\n");
}

// Eight threads write 400 lines each to one logger. Every thread has its own letter and numbers
// its lines, so a torn or missing line can be told from the file alone.
TEST(Logger, ConcurrentWritersNeverTearALine) {
    TempDir dir;
    auto path = dir.path() / "Orvane.log";
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    int devnull = ::open("/dev/null", O_WRONLY);
    std::vector<std::unique_ptr<Sink>> sinks;
    sinks.push_back(std::make_unique<FdSink>(devnull));
    // The high limit keeps the file from rotating; at the default one, earlier lines would be
    // dropped and the count at the end would fail.
    sinks.push_back(FileSink::open(path, 1u << 30).value());
    Logger logger(std::move(sinks), pipe_fds[1]);

    constexpr int kThreads = 8, kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                logger.log(Level::Info, "thread" + std::to_string(t),
                           std::string(static_cast<size_t>(50 + (i * 37) % 300), static_cast<char>('a' + t)) + "#" +
                               std::to_string(i));
        });
    // The writers must be done before the descriptor they write to is closed.
    for (auto& th : threads)
        th.join();
    ::close(devnull);

    std::ifstream in(path);
    std::regex shape(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[thread(\d)\]\[INFO\] ([a-h])+#(\d+))");
    std::set<std::pair<int, int>> seen;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        // Two records mixed into one line, or a line broken in the middle, would not match the
        // whole pattern.
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 120);
        int t = std::stoi(m[1]);
        EXPECT_EQ(m[2].str()[0], static_cast<char>('a' + t)); // no other thread's bytes inside
        seen.emplace(t, std::stoi(m[3]));
    }
    // 8 * 400 = 3200 different pairs of thread and number means that no line was lost.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
}

TEST(Logger, AFailedOutputIsReportedAndNeverReachesTheCaller) {
    // By default SIGPIPE would end the test process; when it is ignored, the write fails with
    // EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    int broken[2], errors[2];
    ASSERT_EQ(pipe(broken), 0);
    ASSERT_EQ(pipe(errors), 0);
    ::close(broken[0]); // writes to broken[1] now fail with EPIPE
    TempDir dir;
    std::vector<std::unique_ptr<Sink>> sinks;
    // The broken output comes first, so the line in the file shows that the logger goes on to the
    // next output after a failure.
    sinks.push_back(std::make_unique<FdSink>(broken[1]));
    sinks.push_back(FileSink::open(dir.path() / "Orvane.log").value());
    Logger logger(std::move(sinks), errors[1]);

    logger.log(Level::Error, "orvane_desktop_lib", "disk is fine");
    char buffer[4096] = {};
    ssize_t n = ::read(errors[0], buffer, sizeof buffer - 1);
    ASSERT_GT(n, 0);
    std::string report(buffer, static_cast<size_t>(n));
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // report begins with these words.
    EXPECT_EQ(report.rfind("Error performing logging.", 0), 0u) << report;
    EXPECT_NE(report.find("disk is fine"), std::string::npos);
    // 32 is EPIPE on Linux.
    EXPECT_NE(report.find("(os error 32)"), std::string::npos);
    // The other output still got the line.
    EXPECT_NE(slurp(dir.path() / "Orvane.log").find("[ERROR] disk is fine"), std::string::npos);
    ::close(broken[1]);
    ::close(errors[0]);
    ::close(errors[1]);
}

TEST(Logger, RecordsBelowInfoAreDropped) {
    TempDir dir;
    std::vector<std::unique_ptr<Sink>> sinks;
    sinks.push_back(FileSink::open(dir.path() / "Orvane.log").value());
    Logger logger(std::move(sinks));
    logger.log(Level::Debug, "t", "debug");
    logger.log(Level::Trace, "t", "trace");
    logger.log(Level::Info, "t", "info");
    auto content = slurp(dir.path() / "Orvane.log");
    EXPECT_EQ(content.find("debug"), std::string::npos);
    EXPECT_EQ(content.find("trace"), std::string::npos);
    EXPECT_NE(content.find("[t][INFO] info"), std::string::npos);
}

TEST(LogDirectory, FollowsXdgDataHome) {
    setenv("XDG_DATA_HOME", "/x/data", 1);
    EXPECT_EQ(log_directory("a.b.c"), fs::path("/x/data/a.b.c/logs"));
    // Without the variable, the XDG default below the home directory applies.
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(log_directory("a.b.c"), fs::path("/home/u/.local/share/a.b.c/logs"));
}

TEST(LogFile, OnlyTheUserMayReadIt) {
    TempDir dir;
    auto mode = [](const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        // The mask drops the file type and keeps the permission bits together with setuid, setgid
        // and sticky.
        return st.st_mode & 07777;
    };
    // A new file, one an earlier version left readable by all, and the file
    // made afresh when the limit is passed.
    auto fresh = FileSink::open(dir.path() / "new.log", 100);
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ(mode(dir.path() / "new.log"), 0600u);
    write_file(dir.path() / "old.log", 10);
    ::chmod((dir.path() / "old.log").c_str(), 0644);
    // Opening an existing file must tighten its mode, since the mode given to open() takes effect
    // only when a file is created.
    auto old = FileSink::open(dir.path() / "old.log", 100);
    ASSERT_TRUE(old.ok());
    EXPECT_EQ(mode(dir.path() / "old.log"), 0600u);
    // 10 + 95 = 105 bytes pass the limit of 100, so this write starts the file afresh, and the
    // count after it is 95, not 105.
    ASSERT_TRUE((*old)->write(std::string(95, 'y')).ok());
    EXPECT_EQ((*old)->noted_size(), 95u);
    EXPECT_EQ(mode(dir.path() / "old.log"), 0600u);
    // Never written through a link someone left in its place.
    fs::create_symlink(dir.path() / "elsewhere", dir.path() / "linked.log");
    // The link's target does not exist. An open that followed the link could create it, which the
    // next check rules out.
    EXPECT_FALSE(FileSink::open(dir.path() / "linked.log", 100).ok());
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

TEST(LogFile, UrlsLoseQueryFragmentAndCredentials) {
    // An @ marks credentials only in the host part: "user:pw@" goes, while "with@sign" in a path
    // stays, and so does the address after "mailto:", which has no host part. Text that is no URL
    // is still cut at its question mark.
    const std::pair<const char*, const char*> cases[] = {
        {"https://app.orvane.example/callback?code=secret&state=x", "https://app.orvane.example/callback"},
        {"https://app.orvane.example/home#access_token=abc", "https://app.orvane.example/home"},
        {"https://app.orvane.example/a?b#c", "https://app.orvane.example/a"},
        {"https://user:pw@id.example:8443/login?x=1", "https://id.example:8443/login"},
        {"https://id.example/path/with@sign", "https://id.example/path/with@sign"},
        {"orvane://localhost/offline.html", "orvane://localhost/offline.html"},
        {"mailto:someone@example.com?subject=hi", "mailto:someone@example.com"},
        {"", ""},
        {"not a url?at all", "not a url"},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(loggable_url(url), expected) << url;
}
