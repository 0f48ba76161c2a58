/*
 * Sets up what an updater test talks to and checks against: server processes, certificates,
 * signatures, and recorders for channel messages and log lines. External tools run through sh(),
 * which throws on failure, so a broken setup stops the test early. A Peer starts a script, learns
 * its port from the first line it prints and ends the process when dropped; its requests are read
 * back with read_log and header_values. The two recorders take input under a mutex, since commands
 * and logging may run on other threads than the test.
 */
#pragma once

// Real loopback peers for the updater tests: python3 update servers (plain
// and HTTPS with a CA made by openssl at test time), a forwarding proxy, and
// packages signed by the minisign tool.

#include "base/logger.h"
#include "core/invocation.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvane::testing {

inline const std::string kUpdaterFixtures = std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/updater";
inline const std::string kMinisignFixtures = std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/minisign";

inline void sh(const std::string& command) {
    int rc = std::system(command.c_str());
    if (rc != 0)
        throw std::runtime_error("command failed: " + command);
}

// One python3 peer process; stopped when dropped.
class Peer {
  public:
    // Takes the arguments by value because execv wants mutable char pointers, which argv borrows
    // from these strings.
    explicit Peer(std::vector<std::string> args) {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            std::vector<char*> argv;
            static std::string python = "/usr/bin/python3";
            static std::string script = kUpdaterFixtures + "/servers.py";
            argv.push_back(python.data());
            argv.push_back(script.data());
            for (auto& a : args)
                argv.push_back(a.data());
            // The list has to end in null for execv. If the exec fails, the child leaves with
            // _exit, so it runs none of the test process's exit handlers, and the parent finds the
            // pipe closed.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        FILE* out = ::fdopen(fds[0], "r");
        char line[128] = {0};
        // Blocks until the peer reports its port or closes its output: "PORT 40123" sets port_ to
        // 40123. The parent has closed its own write end, so a peer that dies gives end of file
        // here, not a hang.
        if (!std::fgets(line, sizeof line, out) || std::sscanf(line, "PORT %d", &port_) != 1) {
            std::fclose(out);
            // The destructor does not run when the constructor throws, so the child is ended and
            // reaped here.
            stop();
            throw std::runtime_error("peer did not start");
        }
        std::fclose(out);
    }
    ~Peer() { stop(); }
    // A copy would signal and wait for the same process a second time.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    int port() const { return port_; }

  private:
    void stop() {
        // The guard matters because kill with -1 addresses every process the user may signal.
        // Resetting pid_ afterwards keeps a second stop() from hitting a reused id.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid_ = -1;
    int port_ = 0;
};

// The JSON lines a peer wrote.
inline std::vector<Json> read_log(const std::filesystem::path& path) {
    std::vector<Json> out;
    // A log that does not exist yet gives an empty list, not an error.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty())
            out.push_back(Json::parse(line));
    }
    return out;
}

// Values of a header (any case) in a logged request.
inline std::vector<std::string> header_values(const Json& request, std::string_view name) {
    std::vector<std::string> out;
    for (const auto& pair : request["headers"]) {
        std::string key = pair[0];
        // Sizes are compared first, so std::equal cannot run past name. A header sent twice gives
        // two values, in logged order.
        if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(),
                                                    [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            out.push_back(pair[1]);
    }
    return out;
}

// A test CA and server certificates for 127.0.0.1 and for another host.
struct TestCa {
    std::string ca, server_cert, server_key, other_cert, other_key;

    explicit TestCa(const std::filesystem::path& dir) {
        auto p = [&](const char* name) { return (dir / name).string(); };
        ca = p("ca.pem");
        server_cert = p("server.pem");
        server_key = p("server.key");
        other_cert = p("other.pem");
        other_key = p("other.key");
        const std::string quiet = " >/dev/null 2>&1";
        // With -nodes the keys are written unencrypted, so openssl asks for no passphrase.
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        sh("openssl req -x509" + ec + " -keyout " + p("ca.key") + " -out " + ca +
           " -days 2 -subj '/CN=Orvane Updater Test CA'" + quiet);
        auto issue = [&](const std::string& cert, const std::string& key, const std::string& san) {
            sh("openssl req" + ec + " -keyout " + key + " -out " + cert + ".csr -subj '/CN=updater test'" + quiet);
            // The subject name goes through an extension file given to the signing step, because
            // openssl x509 -req does not by default carry extensions over from the request.
            sh("printf 'subjectAltName=" + san + "\\n' > " + cert + ".ext");
            sh("openssl x509 -req -in " + cert + ".csr -CA " + ca + " -CAkey " + p("ca.key") +
               " -CAcreateserial -days 2 -out " + cert + " -extfile " + cert + ".ext" + quiet);
        };
        issue(server_cert, server_key, "IP:127.0.0.1");
        issue(other_cert, other_key, "DNS:wrong.example");
    }
};

// Signs a file with the fixture key (legacy or pre-hashed); the signature
// file's text.
inline std::string minisign_sign(const std::filesystem::path& file, bool legacy,
                                 const std::string& key = kMinisignFixtures + "/test.key") {
    // Separate names let both kinds of signature exist for one file: app.bin gives
    // app.bin.legacy.sig and app.bin.sig.
    std::string sig = file.string() + (legacy ? ".legacy.sig" : ".sig");
    sh("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + key + " -m " + file.string() + " -x " + sig +
       " >/dev/null 2>&1 </dev/null");
    return read_file(sig);
}

// Encodes the whole text of the key file, not just its key line.
inline std::string fixture_pubkey_base64() {
    return base64_text(read_file(kMinisignFixtures + "/test.pub"));
}

// Records what a command sends on its channel.
class RecordingChannels final : public ChannelSink {
  public:
    void send(std::uint32_t, std::uint64_t index, ReplyBody message) override {
        std::lock_guard lock(mutex_);
        messages.push_back({index, std::holds_alternative<Json>(message) ? std::get<Json>(message) : Json("<bytes>")});
    }
    void end(std::uint32_t, std::uint64_t count) override {
        std::lock_guard lock(mutex_);
        ended = true;
        end_count = count;
    }
    // Public and read without the lock, so look at these once the command has stopped sending.
    std::vector<std::pair<std::uint64_t, Json>> messages;
    bool ended = false;
    std::uint64_t end_count = 0;

  private:
    std::mutex mutex_;
};

// Every log line of the process, for the tests that check them.
class RecordingSink final : public log::Sink {
  public:
    Status write(std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
        return {};
    }
    std::string_view name() const override { return "test"; }
    std::string text() const {
        std::lock_guard lock(mutex_);
        // Lines are joined as they were written, with no separator added.
        std::string out;
        for (const auto& l : lines_)
            out += l;
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The first call installs the recording logger for the whole process, so lines logged earlier are
// missing and later ones pile up across tests until clear(). The logger owns the sink; the pointer
// kept here is good for as long as that logger lives.
inline RecordingSink& log_lines() {
    static RecordingSink* sink = [] {
        auto owned = std::make_unique<RecordingSink>();
        auto* raw = owned.get();
        std::vector<std::unique_ptr<log::Sink>> sinks;
        sinks.push_back(std::move(owned));
        log::install(std::make_shared<log::Logger>(std::move(sinks)));
        return raw;
    }();
    return *sink;
}

} // namespace orvane::testing
