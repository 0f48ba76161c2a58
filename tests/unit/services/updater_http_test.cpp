// Check and download against real loopback peers: an HTTPS update server
// trusted through SSL_CERT_FILE, a plain one, a forwarding proxy, packages
// signed by the minisign tool.

#include "base/logger.h"
#include "services/updater/updater.h"
#include "services/updater/updater_service.h"
#include "updater_peers.h"

#include <gtest/gtest.h>

#include <regex>

#include <chrono>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orvane;
using namespace orvane::updater;
using namespace orvane::testing;
namespace fs = std::filesystem;

namespace {

// A port on which nothing listens.
int closed_port() {
    // Port 0, left by the zeroed address, makes the kernel pick a free port, which getsockname
    // then reads back. The socket never listens and is closed before returning, so a connection to
    // that port is refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The length goes in as the size of the buffer and comes back as the size of the address
    // written.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Gives a fixed text for a success, so a test can compare or print the outcome without reading the
// error of a result that has none.
template <typename T> std::string error_of(const Result<T>& r) {
    return r.ok() ? "<ok>" : r.error().message;
}

// The keys, signatures and peers are made once and shared by all the tests through static members.
// Files written below the served root stay there for later tests, and several tests reuse the name
// latest.json, so a test has to write its own manifest before checking.
class UpdaterHttpTest : public ::testing::Test {
  protected:
    // The order matters: the directory comes before the files in it, the package before its
    // signatures, and the certificates before the peers that are started with their paths.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        ca_ = new TestCa(dir_->path());
        root_ = dir_->path() / "root";
        fs::create_directories(root_);
        package_ = std::string("orvane package payload\n") + std::string(300000, 'p');
        write_file(root_ / "pkg.bin", package_);
        // The second argument chooses the signature form: false for prehashed, true for legacy.
        // Downloads must accept both.
        sig_prehashed_ = minisign_sign(root_ / "pkg.bin", false);
        sig_legacy_ = minisign_sign(root_ / "pkg.bin", true);
        write_file(root_ / "empty.bin", "");
        sig_empty_ = minisign_sign(root_ / "empty.bin", false);
        // Makes a second key pair without a password, with input taken from /dev/null so that the
        // tool cannot stop to ask for anything. Its signature is well formed but does not belong
        // to the configured public key.
        sh("minisign -G -W -p " + (dir_->path() / "another-minisign.pub").string() + " -s " +
           (dir_->path() / "another-minisign.key").string() + " >/dev/null 2>&1 </dev/null");
        sig_other_ = minisign_sign(root_ / "pkg.bin", false, (dir_->path() / "another-minisign.key").string());
        https_ = new Peer({"update", "--root", root_.string(), "--log", (dir_->path() / "https.log").string(), "--cert",
                           ca_->server_cert, "--key", ca_->server_key});
        // Serves the same files as the first HTTPS peer but presents a different certificate.
        other_host_ = new Peer({"update", "--root", root_.string(), "--log", (dir_->path() / "other.log").string(),
                                "--cert", ca_->other_cert, "--key", ca_->other_key});
        // Without a certificate and key the peer speaks plain HTTP.
        http_ = new Peer({"update", "--root", root_.string(), "--log", (dir_->path() / "http.log").string()});
        proxy_ = new Peer({"proxy", "--log", (dir_->path() / "proxy.log").string()});
    }
    // Deletes in reverse order of creation, so the peers are gone before the certificates and the
    // directory they use.
    static void TearDownTestSuite() {
        delete proxy_;
        delete http_;
        delete other_host_;
        delete https_;
        delete ca_;
        delete dir_;
    }

    // Clears the request logs and the captured log lines but leaves the peers running and the
    // manifests in place. Some tests call it again halfway so that later counts cover only the
    // requests that follow.
    void SetUp() override {
        for (const char* log : {"https.log", "other.log", "http.log", "proxy.log"})
            fs::remove(dir_->path() / log);
        log_lines().clear();
    }

    static std::string https(const std::string& path) {
        return "https://127.0.0.1:" + std::to_string(https_->port()) + path;
    }
    static std::string http(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(http_->port()) + path;
    }
    static std::string proxy_url() { return "http://127.0.0.1:" + std::to_string(proxy_->port()); }
    static std::vector<Json> requests(const char* log) { return read_log(dir_->path() / log); }

    static void manifest(const std::string& name, const Json& body) { write_file(root_ / name, body.dump()); }
    // Builds the flat manifest form, with the URL and signature at the top level and no platforms
    // object. The signature field carries the whole minisign text in Base64.
    static Json dynamic_manifest(const std::string& version, const std::string& url, const std::string& sig) {
        return Json{{"version", version}, {"url", url}, {"signature", base64_text(sig)}};
    }

    // The defaults describe a Debian package at version 0.1.0 with plain HTTP allowed. Tests of
    // HTTPS pass false for insecure, so that the strict setting is what they exercise. The
    // endpoints and the version must parse, because their values are taken without a check.
    static Updater updater(std::vector<std::string> endpoints, bool insecure = true,
                           PackageKind kind = PackageKind::Deb, const char* current = "0.1.0") {
        Settings s;
        for (const auto& e : endpoints)
            s.endpoints.push_back(parse_url(e).value());
        s.pubkey = fixture_pubkey_base64();
        s.insecure_transport = insecure;
        return Updater(std::move(s), kind, SemVer::parse(current).value());
    }

    // Through the service, as the page calls it.
    struct Call {
        // False means the command was rejected, and value then holds the error text in place of
        // the result.
        bool ok;
        Json value;
        std::shared_ptr<RecordingChannels> channel;
    };
    // Runs one command through a new service holding a copy of the updater. State that must
    // outlast the call lives in the caller's resource table: the id returned by a check works in a
    // later download only if both calls get the same table.
    static Call command(const Updater& u, std::shared_ptr<ResourceTable> table, const std::string& name, Json args) {
        services::UpdaterService service;
        service.use(std::make_shared<Updater>(u));
        Invocation call;
        call.command = name;
        call.full_name = "plugin:updater|" + name;
        call.payload = std::move(args);
        call.resources = std::move(table);
        auto channels = std::make_shared<RecordingChannels>();
        call.channels = channels;
        auto answer = std::make_shared<Answer>();
        call.responder = answer;
        EXPECT_TRUE(service.run(call));
        // The answer must have been given by the time run returns, and exactly once.
        EXPECT_EQ(answer->count(), 1);
        return {answer->ok(), answer->value(), channels};
    }

    static inline TempDir* dir_;
    static inline TestCa* ca_;
    static inline fs::path root_;
    static inline std::string package_, sig_prehashed_, sig_legacy_, sig_empty_, sig_other_;
    static inline Peer *https_, *other_host_, *http_, *proxy_;
};

TEST_F(UpdaterHttpTest, ChecksOverHttpsWithTheTestCaAndSubstitutesPlaceholders) {
    ScopedEnv cert("SSL_CERT_FILE", ca_->ca.c_str());
    // A null value unsets the variable, so a proxy configured on the machine cannot take the
    // loopback requests.
    ScopedEnv no_proxy("HTTPS_PROXY", nullptr);
    // The manifest is stored under the path that the endpoint's placeholders expand to, with the
    // version as its file name. A wrong substitution would ask for a file that isn't there.
    fs::create_directories(root_ / "u/linux/x86_64");
    manifest("u/linux/x86_64/0.1.0",
             Json{{"version", "v0.2.0"},
                  {"notes", "Fixes"},
                  {"pub_date", "2024-05-01T12:30:00Z"},
                  {"platforms",
                   {{"linux-x86_64", {{"url", https("/pkg.bin")}, {"signature", base64_text(sig_prehashed_)}}}}}});
    // The target placeholder becomes just "linux", unlike the platform key "linux-x86_64" in the
    // manifest. The bundle type becomes "deb", from the package kind.
    auto u = updater({https("/u/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}")}, false);
    auto table = std::make_shared<ResourceTable>();
    auto result =
        command(u, table, "check",
                Json{{"headers", Json::array({Json::array({"X-Check", "one"}), Json::array({"x-check", "two"})})}});
    ASSERT_TRUE(result.ok) << result.value;
    // The leading "v" is removed from the reported version, while the raw manifest checked below
    // keeps it.
    EXPECT_EQ(result.value["version"], "0.2.0");
    EXPECT_EQ(result.value["currentVersion"], "0.1.0");
    EXPECT_EQ(result.value["date"], "2024-05-01T12:30:00Z");
    EXPECT_EQ(result.value["body"], "Fixes");
    EXPECT_EQ(result.value["rawJson"]["version"], "v0.2.0");
    // The id refers to the offer kept in the table, which the download below looks up again.
    EXPECT_TRUE(result.value["rid"].is_number_unsigned());
    auto offered = table->get<OfferedUpdate>(result.value["rid"].get<std::uint32_t>());
    ASSERT_TRUE(offered.ok());
    // The manifest has no "linux-x86_64-deb" entry, so the plain platform key is the one that
    // matched.
    EXPECT_EQ(offered.value()->target, "linux-x86_64");

    auto seen = requests("https.log");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["path"], "/u/linux/x86_64/0.1.0?b=deb");
    EXPECT_EQ(header_values(seen[0], "User-Agent"), std::vector<std::string>{std::string(kUserAgent)});
    EXPECT_EQ(header_values(seen[0], "Accept"), std::vector<std::string>{"application/json"});
    // A later pair of the same name replaces the earlier one.
    EXPECT_EQ(header_values(seen[0], "X-Check"), std::vector<std::string>{"two"});

    // The download asks for its own Accept and does not carry the check's
    // headers unless they are given again; given headers are all sent.
    auto down = command(u, table, "download",
                        Json{{"rid", result.value["rid"]},
                             {"onEvent", "__CHANNEL__:7"},
                             {"headers", Json::array({Json::array({"X-Down", "a"}), Json::array({"X-Down", "b"})})}});
    ASSERT_TRUE(down.ok) << down.value;
    seen = requests("https.log");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1]["path"], "/pkg.bin");
    EXPECT_EQ(header_values(seen[1], "Accept"), std::vector<std::string>{"application/octet-stream"});
    EXPECT_TRUE(header_values(seen[1], "X-Check").empty());
    EXPECT_EQ(header_values(seen[1], "X-Down"), (std::vector<std::string>{"a", "b"}));
    // The download answers with another resource id, under which the verified bytes are stored.
    auto package = table->get<DownloadedPackage>(down.value.get<std::uint32_t>());
    ASSERT_TRUE(package.ok());
    EXPECT_EQ(std::string(package.value()->bytes.begin(), package.value()->bytes.end()), package_);
}

TEST_F(UpdaterHttpTest, CertificatesAreAlwaysChecked) {
    ScopedEnv no_proxy("HTTPS_PROXY", nullptr);
    manifest("latest.json", dynamic_manifest("1.0.0", https("/pkg.bin"), sig_prehashed_));
    {
        // Unset: the Debian bundle, which does not hold the test CA.
        ScopedEnv cert("SSL_CERT_FILE", nullptr);
        auto r = updater({https("/latest.json")}, false).check({});
        EXPECT_NE(error_of(r).find("error sending request for url (" + https("/latest.json") + ")"), std::string::npos)
            << error_of(r);
        // The failure goes to the log as well as back to the caller.
        EXPECT_NE(log_lines().text().find("[ERROR] failed to check for updates: error sending request"),
                  std::string::npos)
            << log_lines().text();
    }
    ScopedEnv cert("SSL_CERT_FILE", ca_->ca.c_str());
    // The same request now succeeds, so the refusal above came from the missing CA and nothing
    // else.
    EXPECT_TRUE(updater({https("/latest.json")}, false).check({}).ok());
    // A certificate for another host name.
    std::string wrong = "https://127.0.0.1:" + std::to_string(other_host_->port()) + "/latest.json";
    // The test CA is still configured here, so only the server and its certificate differ from the
    // successful check above.
    EXPECT_FALSE(updater({wrong}, false).check({}).ok());
}

TEST_F(UpdaterHttpTest, CaSourcesComeFromTheEnvironmentThenDebianThenLibcurl) {
    TempDir dir;
    const auto bundle = dir.path() / "bundle.crt";
    const auto certs = dir.path() / "certs";
    // The content is not a certificate: choosing the sources doesn't read the bundle, so any
    // existing file will do.
    write_file(bundle, "x");
    fs::create_directories(certs);
    const CaDefaults present{bundle.string(), certs.string()};
    const CaDefaults absent{(dir.path() / "none.crt").string(), (dir.path() / "none").string()};
    // The file and the directory are chosen independently: a file named in the environment is
    // still paired with the default directory when that exists. An empty variable counts as unset,
    // and an empty expected value means that nothing is passed to libcurl.
    struct Case {
        const char* env_file;
        const char* env_dir;
        const CaDefaults& defaults;
        CaSources expected;
    } cases[] = {
        {nullptr, nullptr, present, {bundle.string(), certs.string()}},
        // Fedora, openSUSE, Arch: nothing is set, libcurl keeps its own store.
        {nullptr, nullptr, absent, {"", ""}},
        {"", "", absent, {"", ""}},
        {"/env/file.pem", nullptr, present, {"/env/file.pem", certs.string()}},
        {nullptr, "/env/dir", absent, {"", "/env/dir"}},
        // Named by the user but missing: passed on, so the request fails
        // with libcurl's message naming it.
        {"/env/missing.pem", "/env/missing", absent, {"/env/missing.pem", "/env/missing"}},
    };
    for (const auto& c : cases) {
        // Null removes the variable and "" sets it to an empty text, so these are two different
        // inputs that must lead to the same choice.
        ScopedEnv file("SSL_CERT_FILE", c.env_file);
        ScopedEnv dir_env("SSL_CERT_DIR", c.env_dir);
        // Null pointers are printed as "-", since streaming a null character pointer is not
        // allowed.
        EXPECT_EQ(choose_ca_sources(c.defaults), c.expected)
            << (c.env_file ? c.env_file : "-") << " " << (c.env_dir ? c.env_dir : "-") << " " << c.defaults.file;
    }
}

// With SSL_CERT_FILE and SSL_CERT_DIR unset and the Debian paths absent, a
// request verifies against libcurl's own default store. Shown in a private
// mount namespace (root only, as in CI) where that store holds the test CA:
// setting no CA option keeps it; a null one would switch it off.
TEST_F(UpdaterHttpTest, WithoutDebianPathsLibcurlsOwnStoreIsUsed) {
    // Without root the test fails here; it is not skipped.
    ASSERT_EQ(::geteuid(), 0u) << "needs root for a private mount namespace";
    ScopedEnv no_proxy("HTTPS_PROXY", nullptr);
    ScopedEnv file("SSL_CERT_FILE", nullptr);
    ScopedEnv dir("SSL_CERT_DIR", nullptr);
    manifest("latest.json", dynamic_manifest("1.0.0", https("/pkg.bin"), sig_prehashed_));
    // libcurl's built-in bundle on this system (curl-config --ca).
    const std::string builtin = "/etc/ssl/certs/ca-certificates.crt";
    // The mounts are made in a child, so they vanish with it and the other tests keep the normal
    // certificate store. The child leaves through _exit on each path, which keeps it from running
    // the remaining tests or the exit handlers it shares with the parent.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The order is essential: first a private mount namespace, then private propagation for
        // the whole tree, and only then the bind mount. Without the second step the mount could
        // spread back to the namespace it came from.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(ca_->ca.c_str(), builtin.c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(10);
        auto fetch = [&](CaDefaults defaults) {
            HttpRequest request;
            request.url = https("/latest.json");
            request.ca_defaults = std::move(defaults);
            // Both callbacks return true, so the response is accepted and its body read and thrown
            // away; only the outcome and the status count.
            auto head = http_get(
                request, [](const ResponseHead&) { return true; }, [](std::span<const std::uint8_t>) { return true; });
            return head.ok() && head->status == 200;
        };
        // The Debian paths hidden: libcurl's store (the test CA) verifies.
        bool hidden = fetch({"/nonexistent/ca-certificates.crt", "/nonexistent/certs"});
        ::_exit(hidden ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit code means something only if the child ended normally; a crash is caught here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: namespace set-up failed, 11: the request did not verify";
}

TEST_F(UpdaterHttpTest, EndpointLoopAndRememberedErrors) {
    manifest("latest.json", dynamic_manifest("1.0.0", http("/pkg.bin"), sig_prehashed_));
    // This is valid JSON without a URL or signature, so it fails as a manifest, whereas the HTML
    // file below fails as JSON. The two are handled differently.
    manifest("bad.json", Json{{"version", "1.0.0"}});
    write_file(root_ / "notjson.json", "<html>");
    std::string refused = "http://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";

    // The first endpoint's connection error survives a 404 from the second.
    auto alone = updater({refused}).check({});
    ASSERT_FALSE(alone.ok());
    auto both = updater({refused, http("/status/404")}).check({});
    // The client's text names how long the attempt took; that may differ.
    auto untimed = [](std::string text) { return std::regex_replace(text, std::regex("after \\d+ ms"), "after N ms"); };
    EXPECT_EQ(untimed(error_of(both)), untimed(error_of(alone)));
    EXPECT_EQ(error_of(both).rfind("error sending request for url (" + refused + "): ", 0), 0u) << error_of(both);
    EXPECT_NE(log_lines().text().find("[ERROR] update endpoint did not respond with a successful status code"),
              std::string::npos);

    // With no connection or manifest error to remember, bad status codes alone lead to this
    // general message.
    EXPECT_EQ(error_of(updater({http("/status/404"), http("/status/500")}).check({})),
              "Could not fetch a valid release JSON from the remote");
    EXPECT_EQ(error_of(updater({}).check({})), "Updater does not have any endpoints set.");

    // 204 ends the check; later endpoints are not asked.
    SetUp();
    // The reset just before makes the request count below belong to this check alone.
    auto none = updater({http("/status/204"), http("/latest.json")}).check({});
    ASSERT_TRUE(none.ok()) << error_of(none);
    // A 204 is a success without an update: the result is fine but its value is empty.
    EXPECT_FALSE(none.value());
    EXPECT_EQ(requests("http.log").size(), 1u);

    // A manifest error is remembered, and forgotten when a later endpoint succeeds.
    EXPECT_EQ(error_of(updater({http("/bad.json")}).check({})), "the `url` field was not set on the updater response");
    EXPECT_NE(log_lines().text().find("[ERROR] failed to deserialize update response: the `url` field was not set"),
              std::string::npos);
    EXPECT_TRUE(updater({http("/bad.json"), http("/latest.json")}).check({}).value());

    // A body that is not JSON ends the whole check.
    SetUp();
    // The second endpoint has a good manifest but is not reached. Compare the incomplete manifest
    // above, after which the next endpoint is still tried.
    auto bad = updater({http("/notjson.json"), http("/latest.json")}).check({});
    EXPECT_EQ(error_of(bad).rfind("error decoding response body: ", 0), 0u) << error_of(bad);
    EXPECT_EQ(requests("http.log").size(), 1u);
}

TEST_F(UpdaterHttpTest, FailureLinesLogTheAddressWithoutWhatMaySignSomeoneIn) {
    // The page gets the address whole; the log line drops the query, the
    // fragment and the credentials, as every other line does.
    std::string refused = "http://user:secret@127.0.0.1:" + std::to_string(closed_port()) + "/latest.json";
    auto r = updater({refused + "?token=t0k3n#frag"}).check({});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(error_of(r).find(refused + "?token=t0k3n#frag"), std::string::npos) << error_of(r);
    const std::string logged = log_lines().text();
    EXPECT_NE(logged.find("[ERROR] failed to check for updates: error sending request for url (http://127.0.0.1:"),
              std::string::npos)
        << logged;
    for (const char* secret : {"secret", "t0k3n", "frag", "user:"})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in " << logged;
}

TEST_F(UpdaterHttpTest, VersionDecisionsAndTargets) {
    // Each call overwrites the same file, and the updater reads it only when it checks, so a
    // manifest must be checked before the next one is made.
    auto with = [&](const Json& m) {
        manifest("m.json", m);
        return updater({http("/m.json")});
    };
    // Both leading letters are ignored, so this is 0.1.0, the current version, and no update is
    // offered.
    EXPECT_FALSE(with(dynamic_manifest("vv0.1.0", http("/pkg.bin"), sig_prehashed_)).check({}).value());
    // The last option lets an older version be offered, as 0.0.9 is below, but an equal version
    // still gives no update.
    EXPECT_FALSE(
        with(dynamic_manifest("v0.1.0", http("/pkg.bin"), sig_prehashed_)).check({{}, {}, {}, {}, true}).value());
    EXPECT_FALSE(with(dynamic_manifest("0.0.9", http("/pkg.bin"), sig_prehashed_)).check({}).value());
    EXPECT_TRUE(
        with(dynamic_manifest("0.0.9", http("/pkg.bin"), sig_prehashed_)).check({{}, {}, {}, {}, true}).value());

    Json rpm_only{{"version", "1.0.0"},
                  {"platforms", {{"linux-x86_64-rpm", {{"url", http("/r")}, {"signature", "R"}}}}}};
    // Without a target, the key for the package kind is tried first and then the plain platform
    // key. An entry for another package kind is not used.
    EXPECT_EQ(error_of(with(rpm_only).check({})),
              "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the response "
              "`platforms` object");
    CheckOptions target;
    target.target = "linux-x86_64-rpm";
    // A target given by the caller is used as the exact key, even for a package kind other than
    // the updater's own, and there is no fallback when it is missing.
    EXPECT_EQ(with(rpm_only).check(target).value()->download_url, http("/r"));
    target.target = "nope";
    EXPECT_EQ(error_of(with(rpm_only).check(target)),
              "the platform `nope` was not found in the response `platforms` object");

    CheckOptions bad_header;
    // This manifest on its own would end in the platform error, so getting the header message
    // shows that the headers are judged first.
    bad_header.headers = HeaderPairs{{"Bad Name", "x"}};
    EXPECT_EQ(error_of(with(rpm_only).check(bad_header)), "invalid HTTP header name");
    // A line break inside a value would start a new header line in the request.
    bad_header.headers = HeaderPairs{{"X-Ok", "a\nb"}};
    EXPECT_EQ(error_of(with(rpm_only).check(bad_header)), "failed to parse header value");
    CheckOptions bad_proxy;
    bad_proxy.proxy = "::not a url";
    EXPECT_FALSE(with(rpm_only).check(bad_proxy).ok());
}

TEST_F(UpdaterHttpTest, ProxyArgumentAndEnvironment) {
    ScopedEnv cert("SSL_CERT_FILE", ca_->ca.c_str());
    manifest("latest.json", dynamic_manifest("1.0.0", https("/pkg.bin"), sig_prehashed_));
    // All eight spellings are removed for the whole test, so the machine's own settings cannot
    // affect the cases below.
    ScopedEnv clear_all[] = {{"HTTPS_PROXY", nullptr}, {"https_proxy", nullptr}, {"HTTP_PROXY", nullptr},
                             {"http_proxy", nullptr},  {"ALL_PROXY", nullptr},   {"all_proxy", nullptr},
                             {"NO_PROXY", nullptr},    {"no_proxy", nullptr}};
    (void)clear_all;

    CheckOptions through;
    through.proxy = proxy_url();
    ASSERT_TRUE(updater({https("/latest.json")}, false).check(through).value());
    auto seen = requests("proxy.log");
    ASSERT_EQ(seen.size(), 1u);
    // An HTTPS request goes through the proxy as a tunnel, so the proxy sees only the host and
    // port and never the path.
    EXPECT_EQ(seen[0]["method"], "CONNECT");
    EXPECT_EQ(seen[0]["path"], "127.0.0.1:" + std::to_string(https_->port()));

    // Each row sets one variable and tells whether the request should pass the proxy. HTTP_PROXY
    // has no effect on an HTTPS URL, and an address listed in NO_PROXY is reached directly.
    struct Case {
        const char* variable;
        const char* url_kind; // "https" or "http"
        bool via_proxy;
        const char* no_proxy;
    } cases[] = {
        {"HTTPS_PROXY", "https", true, nullptr}, {"https_proxy", "https", true, nullptr},
        {"HTTP_PROXY", "http", true, nullptr},   {"http_proxy", "http", true, nullptr},
        {"ALL_PROXY", "http", true, nullptr},    {"all_proxy", "https", true, nullptr},
        {"HTTP_PROXY", "https", false, nullptr}, {"HTTPS_PROXY", "https", false, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SetUp();
        // This ends with each round and puts the variable back to unset, so the rows don't
        // influence one another.
        ScopedEnv variable(c.variable, proxy_url().c_str());
        // The bypass variable uses the same letter case as the proxy variable. A row without one
        // leaves it unset.
        ScopedEnv bypass(std::isupper(c.variable[0]) ? "NO_PROXY" : "no_proxy", c.no_proxy);
        bool https_url = std::string(c.url_kind) == "https";
        auto url = https_url ? https("/latest.json") : http("/latest.json");
        auto r = updater({url}, !https_url).check({});
        ASSERT_TRUE(r.ok()) << c.variable << ": " << error_of(r);
        auto via = requests("proxy.log");
        EXPECT_EQ(via.size(), c.via_proxy ? 1u : 0u) << c.variable << " " << c.url_kind;
        // For plain HTTP there is no tunnel: the proxy receives the full URL in the request line,
        // so the logged path equals the URL.
        if (c.via_proxy && !https_url) {
            ASSERT_FALSE(via.empty());
            EXPECT_EQ(via[0]["path"], url);
        }
    }
}

TEST_F(UpdaterHttpTest, TimeLimitPerRequest) {
    manifest("latest.json", dynamic_manifest("1.0.0", http("/pkg.bin"), sig_prehashed_));
    CheckOptions options;
    options.timeout_ms = 1500;
    auto start = std::chrono::steady_clock::now();
    // The server answers after 60 s: a check that ends well before that was
    // ended by its own limit, however loaded the machine.
    auto r = updater({http("/slow/60/latest.json")}).check(options);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.ok());
    EXPECT_NE(error_of(r).find("timed out"), std::string::npos) << error_of(r);
    // The lower bound allows 100 ms of slack under the 1500 ms limit and rules out a check that
    // failed at once for some other reason.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1400));
    EXPECT_LT(elapsed, std::chrono::seconds(40));
}

TEST_F(UpdaterHttpTest, StallsEndWithoutAPageTimeLimit) {
    // The defaults: 30 s to connect, and at least 1 KiB/s over any 60 s.
    StallLimits defaults;
    EXPECT_EQ(defaults.connect_ms, 30000u);
    EXPECT_EQ(defaults.low_speed_bytes, 1024);
    EXPECT_EQ(defaults.low_speed_seconds, 60);

    // A server that accepts and says nothing for 4 s, with the low-speed
    // span shortened to 1 s: given up after about a second.
    write_file(root_ / "quiet.json", "{}");
    HttpRequest request;
    request.url = http("/slow/4/quiet.json");
    // Only the time span changes; the connect limit and the minimum speed keep the defaults
    // checked above.
    request.stall.low_speed_seconds = 1;
    auto start = std::chrono::steady_clock::now();
    auto head = http_get(
        request, [](const ResponseHead&) { return true; }, [](std::span<const std::uint8_t>) { return true; });
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(head.ok());
    EXPECT_NE(head.error().message.find("too slow"), std::string::npos) << head.error().message;
    // The bound lies below the server's 4 s of silence, so the request must have been given up
    // before any answer came.
    EXPECT_LT(elapsed, std::chrono::milliseconds(3500));

    // The page's own limit replaces the low-speed one.
    request.timeout_ms = 6000;
    // The low-speed span is still 1 s, and 4 s of silence would break it again. Success shows that
    // it no longer applies once a time limit of 6 s is set.
    auto waited = http_get(
        request, [](const ResponseHead&) { return true; }, [](std::span<const std::uint8_t>) { return true; });
    EXPECT_TRUE(waited.ok()) << waited.error().message;
}

TEST_F(UpdaterHttpTest, AManifestLargerThanOneMebibyteIsRefusedClearly) {
    Json big = dynamic_manifest("1.0.0", http("/pkg.bin"), sig_prehashed_);
    // The notes alone fill the cap, so the other fields and the JSON punctuation push the body
    // over it.
    big["notes"] = std::string(kMaxManifestBytes, 'n');
    manifest("big.json", big);
    auto r = updater({http("/big.json")}).check({});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(error_of(r), "the update manifest at " + http("/big.json") + " is larger than 1048576 bytes");

    // Just under the cap is read.
    big["notes"] = std::string(kMaxManifestBytes - 1024, 'n');
    // The 1024 bytes left over have to hold the version, the URL, the signature and the
    // punctuation; a much longer manifest would need a larger margin.
    manifest("big.json", big);
    auto read = updater({http("/big.json")}).check({});
    ASSERT_TRUE(read.ok()) << error_of(read);
    EXPECT_TRUE(read.value());
}

TEST_F(UpdaterHttpTest, DownloadEventsAndVerification) {
    auto table = std::make_shared<ResourceTable>();
    // Publishes a manifest for the given file, runs a check and returns the updater with the id of
    // the offer, ready for a download from the same table.
    auto offer = [&](const std::string& path, const std::string& sig) {
        manifest("latest.json", dynamic_manifest("1.0.0", http(path), sig));
        auto u = updater({http("/latest.json")});
        auto checked = command(u, table, "check", Json::object());
        EXPECT_TRUE(checked.ok) << checked.value;
        return std::make_pair(u, checked.value["rid"]);
    };
    auto download = [&](const std::string& path, const std::string& sig) {
        auto [u, rid] = offer(path, sig);
        return command(u, table, "download", Json{{"rid", rid}, {"onEvent", "__CHANNEL__:3"}});
    };

    for (const std::string* sig : {&sig_prehashed_, &sig_legacy_}) {
        auto r = download("/pkg.bin", *sig);
        ASSERT_TRUE(r.ok) << r.value;
        const auto& events = r.channel->messages;
        // The least possible is one Started, one Progress and one Finished.
        ASSERT_GE(events.size(), 3u);
        Json started{{"event", "Started"}, {"data", {{"contentLength", package_.size()}}}};
        EXPECT_EQ(events.front().second, started);
        std::uint64_t total = 0;
        // Skips the first and last events, which are checked separately. The chunk lengths in
        // between must add up to the whole package, however it was split.
        for (size_t i = 1; i + 1 < events.size(); ++i) {
            EXPECT_EQ(events[i].second["event"], "Progress");
            total += events[i].second["data"]["chunkLength"].get<std::uint64_t>();
        }
        EXPECT_EQ(total, package_.size());
        EXPECT_EQ(events.back().second, Json({{"event", "Finished"}}));
        // Messages are numbered from 0 without gaps, and the end marker carries their count, so a
        // receiver can tell when it has them all.
        for (size_t i = 0; i < events.size(); ++i)
            EXPECT_EQ(events[i].first, i);
        EXPECT_TRUE(r.channel->ended);
        EXPECT_EQ(r.channel->end_count, events.size());
    }

    // No Content-Length: Started with null.
    auto no_length = download("/nolength/pkg.bin", sig_prehashed_);
    ASSERT_TRUE(no_length.ok) << no_length.value;
    Json unknown_length{{"event", "Started"}, {"data", {{"contentLength", nullptr}}}};
    EXPECT_EQ(no_length.channel->messages.front().second, unknown_length);

    // An empty body: Finished alone.
    auto empty = download("/empty.bin", sig_empty_);
    ASSERT_TRUE(empty.ok) << empty.value;
    ASSERT_EQ(empty.channel->messages.size(), 1u);
    EXPECT_EQ(empty.channel->messages[0].second, Json({{"event", "Finished"}}));

    // Rejections, each after Finished, with no package stored.
    write_file(root_ / "tampered.bin", package_.substr(0, 1000) + "X" + package_.substr(1001));
    // Cuts off the last line. The search starts before the final newline and finds the one ahead
    // of it: "a\nb\nc\n" becomes "a\nb\n".
    std::string truncated = sig_prehashed_.substr(0, sig_prehashed_.rfind('\n', sig_prehashed_.size() - 2) + 1);
    // The signature is given already encoded, so a row can also hold text that isn't Base64. In
    // "bad*base64" the asterisk is character 42 at offset 3, which is what the message reports.
    struct Case {
        std::string path;
        std::string sig_base64;
        std::string error;
    } cases[] = {
        {"/tampered.bin", base64_text(sig_prehashed_), "The signature verification failed"},
        {"/tampered.bin", base64_text(sig_legacy_), "The signature verification failed"},
        {"/pkg.bin", base64_text(sig_other_), "The signature was created with a different key than the one provided"},
        {"/pkg.bin", base64_text(truncated), "Invalid encoding in minisign data"},
        {"/pkg.bin", "bad*base64", "Invalid symbol 42, offset 3."},
    };
    for (const auto& c : cases) {
        manifest("latest.json", Json{{"version", "1.0.0"}, {"url", http(c.path)}, {"signature", c.sig_base64}});
        auto u = updater({http("/latest.json")});
        auto checked = command(u, table, "check", Json::object());
        auto r = command(u, table, "download", Json{{"rid", checked.value["rid"]}, {"onEvent", "__CHANNEL__:1"}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.value, c.error) << c.path;
        ASSERT_FALSE(r.channel->messages.empty());
        // Finished marks the end of the transfer, not a successful verification; a page has to
        // wait for the command's answer.
        EXPECT_EQ(r.channel->messages.back().second, Json({{"event", "Finished"}}));
    }

    auto missing = download("/status/404", sig_prehashed_);
    EXPECT_EQ(missing.value, "`Download request failed with status: 404 Not Found`");
    // A bad status is rejected before any event is sent, so not even Finished appears.
    EXPECT_TRUE(missing.channel->messages.empty());

    // A placeholder key fails every download with the Base64 message.
    Settings s = updater({http("/latest.json")}).settings();
    // The first character outside the Base64 alphabet is the underscore, character 95, at offset
    // 6. The check before the download still yields an offer, since the key matters only when a
    // package is verified.
    s.pubkey = "ORVANE_UPDATER_PUBLIC_KEY_PLACEHOLDER";
    manifest("latest.json", dynamic_manifest("1.0.0", http("/pkg.bin"), sig_prehashed_));
    Updater placeholder(s, PackageKind::Deb, SemVer::parse("0.1.0").value());
    auto checked = command(placeholder, table, "check", Json::object());
    auto r = command(placeholder, table, "download", Json{{"rid", checked.value["rid"]}, {"onEvent", "__CHANNEL__:1"}});
    EXPECT_EQ(r.value, "Invalid symbol 95, offset 6.");

    // Argument and resource errors.
    auto bad_rid = command(placeholder, table, "download", Json{{"rid", 999}, {"onEvent", "__CHANNEL__:1"}});
    EXPECT_EQ(bad_rid.value, "The resource id 999 is invalid.");
    // The id is a real one here, so the error can only come from the channel text.
    auto bad_channel = command(placeholder, table, "download", Json{{"rid", checked.value["rid"]}, {"onEvent", "x"}});
    EXPECT_EQ(bad_channel.value,
              "invalid args `onEvent` for command `download`: invalid channel value `x`, expected a string in the "
              "`__CHANNEL__:ID` format");
}

// The package travels as the check does: an offer of a package over plain
// http is refused where the check must be https, and a scheme other than
// http and https everywhere.
TEST_F(UpdaterHttpTest, PackageUrlsMustBeHttpsAsTheCheckIs) {
    ScopedEnv cert("SSL_CERT_FILE", ca_->ca.c_str());
    ScopedEnv no_proxy("HTTPS_PROXY", nullptr);
    struct Case {
        std::string url;
        bool insecure;
        std::string error; // empty: offered
    } cases[] = {
        {https("/pkg.bin"), false, ""},
        {http("/pkg.bin"), false, "The update package URL must use a secure protocol like `https`, not `http:`."},
        {http("/pkg.bin"), true, ""},
        {"ftp://127.0.0.1/pkg.bin", true,
         "The update package URL must use a secure protocol like `https`, not `ftp:`."},
        {"file:///etc/passwd", true, "The update package URL must use a secure protocol like `https`, not `file:`."},
    };
    for (const auto& c : cases) {
        manifest("latest.json", dynamic_manifest("1.0.0", c.url, sig_prehashed_));
        auto offered = updater({https("/latest.json")}, c.insecure).check({});
        if (c.error.empty()) {
            ASSERT_TRUE(offered.ok()) << c.url << ": " << error_of(offered);
            EXPECT_TRUE(offered.value()) << c.url;
        } else {
            EXPECT_EQ(error_of(offered), c.error) << c.url;
        }
    }
}

TEST_F(UpdaterHttpTest, RedirectsStayOnHttpsUnlessInsecureIsAllowed) {
    ScopedEnv cert("SSL_CERT_FILE", ca_->ca.c_str());
    manifest("latest.json", dynamic_manifest("1.0.0", https("/pkg.bin"), sig_prehashed_));
    // With insecure transport off, the manifest is still obtained through the HTTPS peer's
    // redirect path.
    EXPECT_TRUE(updater({https("/redirect/latest.json")}, false).check({}).value());
}

} // namespace
