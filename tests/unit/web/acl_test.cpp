// The capability set: the table resolved from config/ at build time, the
// matching of a call against it, and capabilities added while running.

#include "web/acl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

using namespace orvane::web::acl;

namespace {

// Both callers are the window and webview "main", so where their answers differ, it is the origin
// that decides.
const Caller kLocalMain{"main", "main", true, "orvane://localhost"};
const Caller kRemoteMain{"main", "main", false, "https://app.orvane.example"};

Json read(const std::filesystem::path& path) {
    std::ifstream in(path);
    return Json::parse(in);
}

// Resolves the data files as they are in the source tree, independently of
// the generated table.
ResolvedTable resolve_source_tree() {
    std::filesystem::path config = std::filesystem::path(ORVANE_SOURCE_DIR) / "config";
    Json manifests = Json::object();
    // Manifests are keyed by the service name inside the file, not by the file name. Two files
    // naming the same service would leave one entry, which the count below would reveal.
    for (const auto& file : std::filesystem::directory_iterator(config / "permissions")) {
        Json m = read(file.path());
        manifests[m.at("service").get<std::string>()] = m;
    }
    std::vector<Json> capabilities;
    for (const auto& file : std::filesystem::directory_iterator(config / "capabilities"))
        capabilities.push_back(read(file.path()));
    // This is one more than the 17 services in PerServiceCounts: one manifest has no command among
    // the allowed keys. Adding a manifest means changing this number.
    EXPECT_EQ(manifests.size(), 18u);
    ResolvedTable table;
    auto resolved = resolve_into(table, manifests, capabilities, "linux");
    // EXPECT is used because GoogleTest's ASSERT macros return without a value and cannot stand in
    // a function that returns a table. The message reads error() only when resolving failed.
    EXPECT_TRUE(resolved.ok()) << (resolved.ok() ? "" : resolved.error().message);
    return table;
}

} // namespace

// Fixes the shape of the built table: each key is granted once, to local pages in the window
// "main", with no webview filter and no scope of its own. A second capability granting the same
// command, or one for remote pages, would fail here.
TEST(AclTable, CompiledTableHas124AllowedKeysEachWithOneLocalMainEntry) {
    ResolvedTable table = compiled_table();
    EXPECT_EQ(table.allowed.size(), 124u);
    EXPECT_TRUE(table.denied.empty());
    EXPECT_TRUE(table.command_scopes.empty());
    for (const auto& [key, entries] : table.allowed) {
        ASSERT_EQ(entries.size(), 1u) << key;
        EXPECT_EQ(entries[0].context.kind, ContextKind::Local) << key;
        EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"}) << key;
        EXPECT_TRUE(entries[0].webviews.empty()) << key;
        EXPECT_FALSE(entries[0].scope_id.has_value()) << key;
    }
}

// Catches a generated table that no longer matches the files in config/. With equal sizes, finding
// each fresh key in the compiled table also rules out extra compiled keys. Only the allowed
// entries are compared.
TEST(AclTable, CompiledTableIsWhatTheManifestsResolveTo) {
    ResolvedTable fresh = resolve_source_tree();
    ResolvedTable compiled = compiled_table();
    ASSERT_EQ(fresh.allowed.size(), compiled.allowed.size());
    for (const auto& [key, entries] : fresh.allowed) {
        ASSERT_TRUE(compiled.allowed.count(key)) << key;
        EXPECT_EQ(compiled.allowed.at(key), entries) << key;
    }
}

TEST(AclTable, PerServiceCounts) {
    std::map<std::string, int> counts;
    // Cuts the service out of the key: "plugin:" is 7 characters long, so in "plugin:os|platform"
    // the bar is at 9 and the 2 characters from 7 are "os".
    for (const auto& [key, entries] : compiled_table().allowed)
        counts[key.substr(7, key.find('|') - 7)]++;
    // The counts add up to 124, the size the compiled table is held to above, so a newly granted
    // command changes both numbers.
    const std::map<std::string, int> expected = {
        {"app", 8},    {"event", 4},   {"image", 5},   {"menu", 22},     {"path", 8},    {"resources", 1},
        {"tray", 12},  {"webview", 4}, {"window", 28}, {"autostart", 3}, {"log", 1},     {"notification", 16},
        {"opener", 2}, {"os", 3},      {"process", 2}, {"shell", 1},     {"updater", 4},
    };
    EXPECT_EQ(counts, expected);
}

TEST(AclTable, OpenerGlobalScopeFromDefaultUrls) {
    ResolvedTable table = compiled_table();
    ASSERT_EQ(table.global_scopes.size(), 1u);
    const auto& scope = table.global_scopes.at("opener");
    std::vector<Json> expected = {
        {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
    // Comparing vectors fixes the order of the patterns as well as their content.
    EXPECT_EQ(scope.allow, expected);
    EXPECT_TRUE(scope.deny.empty());
}

// Covers the ways a call can be refused: a command not granted, a remote origin, another window
// label, an unknown service and a key outside the plugin scheme. "mainx" shows that the window
// pattern "main" must match the whole label and not just its start.
TEST(AclCheck, Decisions) {
    ResolvedTable table = compiled_table();
    struct Case {
        const char* key;
        Caller caller;
        bool allowed;
    };
    const Case cases[] = {
        {"plugin:os|platform", kLocalMain, true},
        {"plugin:os|arch", kLocalMain, true},
        {"plugin:os|version", kLocalMain, true},
        {"plugin:os|hostname", kLocalMain, false},  // the service has it; no permission grants it
        {"plugin:os|locale", kLocalMain, false},    // in os's default set, which is not granted
        {"plugin:os|platform", kRemoteMain, false}, // the live site
        {"plugin:updater|check", kLocalMain, true},
        {"plugin:updater|check", kRemoteMain, false},
        {"plugin:opener|open_url", kLocalMain, true},
        {"plugin:opener|open_url", kRemoteMain, false},
        {"plugin:opener|open_path", kLocalMain, false},
        {"plugin:shell|open", kLocalMain, true},
        {"plugin:shell|execute", kLocalMain, false},
        {"plugin:window|set_title", kLocalMain, false},
        {"plugin:window|title", kLocalMain, true},
        {"plugin:webview|create_webview_window", kLocalMain, false},
        {"plugin:resources|close", kLocalMain, true},
        {"plugin:log|log", kLocalMain, true},
        {"plugin:log|log", kRemoteMain, false},
        {"plugin:os|platform", Caller{"settings", "settings", true, "orvane://localhost"}, false},
        {"plugin:os|platform", Caller{"mainx", "mainx", true, "orvane://localhost"}, false},
        {"plugin:nosuch|x", kLocalMain, false},
        {"orvane_token_load", kLocalMain, false}, // own commands never enter the table
    };
    for (const auto& c : cases) {
        std::string key = c.key;
        // rfind with position 0 tests for the prefix alone. A command without it, such as
        // "orvane_token_load", has no service part and is checked with an empty one.
        std::string service = key.rfind("plugin:", 0) == 0 ? key.substr(7, key.find('|') - 7) : "";
        auto result = check(table, key, service, c.caller);
        EXPECT_EQ(result.ok(), c.allowed) << key << " from " << c.caller.url << " in " << c.caller.window;
        if (!result.ok()) {
            // The message is the same whatever the reason for the refusal, so it does not tell a
            // caller whether the command exists.
            EXPECT_EQ(result.error().message, "Command " + key + " not allowed by ACL");
        }
    }
}

TEST(AclCheck, OpenerCallCarriesGlobalScope) {
    auto grant = check(compiled_table(), "plugin:opener|open_url", "opener", kLocalMain);
    ASSERT_TRUE(grant.ok());
    // The four allowed URL patterns belong to the whole service, yet they arrive with the grant
    // for this one command.
    EXPECT_EQ(grant->scopes.allow.size(), 4u);
    EXPECT_EQ(grant->entries.size(), 1u);
}

TEST(AclOrigin, LocalUrls) {
    EXPECT_TRUE(is_local_url("orvane://localhost"));
    EXPECT_TRUE(is_local_url("orvane://localhost/index.html"));
    EXPECT_TRUE(is_local_url("ORVANE://localhost/e2e/runner.html"));
    EXPECT_TRUE(is_local_url("ipc://localhost"));
    EXPECT_FALSE(is_local_url("https://app.orvane.example"));
    EXPECT_FALSE(is_local_url("http://127.0.0.1:47801"));
    EXPECT_FALSE(is_local_url("http://orvane.localhost"));
    EXPECT_FALSE(is_local_url("null"));
    EXPECT_FALSE(is_local_url(""));
}

// A pattern must cover the whole text and respects case. The last line shows a star standing for a
// subdomain, "app", and another for the rest of the path, "home".
TEST(AclGlob, ShellStylePatterns) {
    EXPECT_TRUE(glob_match("main", "main"));
    EXPECT_FALSE(glob_match("main", "main2"));
    EXPECT_FALSE(glob_match("main", "Main"));
    EXPECT_TRUE(glob_match("ma*", "main"));
    EXPECT_TRUE(glob_match("m?in", "main"));
    EXPECT_TRUE(glob_match("[lm]ain", "main"));
    EXPECT_FALSE(glob_match("[!m]ain", "main"));
    EXPECT_TRUE(glob_match("https://*.orvane.example/*", "https://app.orvane.example/home"));
}

// Changes a table at run time through Acl, checking the same caller before and after the
// capability is added, and then that a failed addition leaves no trace.
TEST(AclRuntime, AddedRemoteCapabilityAndDenial) {
    auto acl = Acl::compiled();
    Caller live{"main", "main", false, "https://app.orvane.example/home"};
    EXPECT_FALSE(acl->check("plugin:os|platform", "os", live).ok());

    Json capability = {{"windows", {"main"}},
                       {"local", false},
                       {"remote", {{"urls", {"https://app.orvane.example/*"}}}},
                       {"permissions", {"os:allow-platform", "os:allow-hostname", "os:deny-hostname"}}};
    ASSERT_TRUE(acl->add_capability(capability).ok());
    EXPECT_TRUE(acl->check("plugin:os|platform", "os", live).ok());
    // A denial wins over a grant that matches the same call.
    EXPECT_FALSE(acl->check("plugin:os|hostname", "os", live).ok());
    // Another remote origin is still refused; local pages keep their grants.
    EXPECT_FALSE(acl->check("plugin:os|platform", "os", Caller{"main", "main", false, "https://evil.example/"}).ok());
    EXPECT_TRUE(acl->check("plugin:os|platform", "os", kLocalMain).ok());

    // An unknown permission fails and leaves the table unchanged.
    size_t before = acl->snapshot().allowed.size();
    // The capability names a known service but a permission it does not have. Comparing the number
    // of allowed keys before and after shows that nothing was added on the way to the error.
    auto bad = acl->add_capability(Json{{"windows", {"*"}}, {"permissions", {"os:allow-nothing"}}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "permission os:allow-nothing not found");
    EXPECT_EQ(acl->snapshot().allowed.size(), before);
}

TEST(AclResolve, SetsNestAcrossServicesAndCyclesFail) {
    // A bare name in a set belongs to the same service, while "b:default" reaches into another. An
    // allow permission spells the command with hyphens, so allow-two-words grants two_words.
    Json manifests = {
        {"a", {{"commands", {"one", "two_words"}}, {"sets", {{"default", {"allow-one", "b:default"}}}}}},
        {"b", {{"commands", {"x"}}, {"sets", {{"default", {"allow-x"}}, {"loop", {"loop"}}}}}},
    };
    ResolvedTable table;
    ASSERT_TRUE(resolve_into(table, manifests,
                             {Json{{"windows", {"w*"}}, {"permissions", {"a:default", "a:allow-two-words"}}}}, "linux")
                    .ok());
    // a:default gives a|one and, through b:default, b|x; a:allow-two-words gives the third key.
    EXPECT_EQ(table.allowed.size(), 3u);
    EXPECT_TRUE(table.allowed.count("plugin:a|one"));
    EXPECT_TRUE(table.allowed.count("plugin:a|two_words"));
    EXPECT_TRUE(table.allowed.count("plugin:b|x"));
    ResolvedTable other;
    // The set "loop" contains itself, so expanding it has to end in an error rather than recurse
    // without end.
    EXPECT_FALSE(resolve_into(other, manifests, {Json{{"permissions", {"b:loop"}}}}, "linux").ok());
    // A capability for another platform adds nothing.
    ResolvedTable none;
    // Resolving still succeeds: a capability limited to windows is skipped on linux, not treated
    // as a mistake.
    ASSERT_TRUE(
        resolve_into(none, manifests, {Json{{"platforms", {"windows"}}, {"permissions", {"a:default"}}}}, "linux")
            .ok());
    EXPECT_TRUE(none.allowed.empty());
}
