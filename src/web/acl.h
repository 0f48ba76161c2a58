#pragma once

// The capability set: service permission manifests resolved into a table of
// allowed and denied command keys, and the check a page call goes through.
// Pure logic (JSON and fnmatch only); the build-time generator compiles this
// file too, so the table that ships is made by the same resolver.

#include "base/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::web::acl {

using Json = nlohmann::json;

enum class ContextKind { Local, Remote };

struct ExecutionContext {
    ContextKind kind = ContextKind::Local;
    std::string url_pattern; // remote only
    bool operator==(const ExecutionContext&) const = default;
};

struct ResolvedCommand {
    ExecutionContext context;
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::optional<std::uint64_t> scope_id;
    bool operator==(const ResolvedCommand&) const = default;
};

struct ScopeLists {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

struct ResolvedTable {
    std::map<std::string, std::vector<ResolvedCommand>, std::less<>> allowed;
    std::map<std::string, std::vector<ResolvedCommand>, std::less<>> denied;
    std::map<std::uint64_t, ScopeLists> command_scopes;
    std::map<std::string, ScopeLists, std::less<>> global_scopes;
};

// "plugin:" + the service's command prefix + "|" + command. The framework's
// areas ("core:window") are called by their area name ("plugin:window|...").
std::string command_key(std::string_view service, std::string_view command);

// Manifests are a JSON object from service name to manifest:
//   {"commands": [...], "permissions": [{"identifier", "commands": {"allow",
//    "deny"}, "scope": {"allow", "deny"}, "platforms"}], "sets": {name: [ids]}}
// Every command X gets "allow-X" and "deny-X" (underscores written as dashes).
// A capability: {"windows", "webviews", "local", "remote": {"urls"},
// "platforms", "permissions": [full ids]}.
// Resolves the capabilities for the platform and merges them into table.
Status resolve_into(ResolvedTable& table, const Json& manifests, const std::vector<Json>& capabilities,
                    std::string_view platform);

// Who is calling: window and web-view labels and whether the page is local.
struct Caller {
    std::string window;
    std::string webview;
    bool local = false;
    std::string url; // the calling page's URL (its origin on the primary road)
};

// A page URL is local when it has the app origin or one of the web view's
// custom schemes.
bool is_local_url(std::string_view url);

// Shell-style glob: star, question mark, character classes.
bool glob_match(std::string_view pattern, std::string_view text);

bool entry_matches(const ResolvedCommand& entry, const Caller& caller);

struct Grant {
    std::vector<ResolvedCommand> entries;
    ScopeLists scopes; // the service's global scope plus the matched command scopes
};

std::string not_allowed(std::string_view key);

// The entries that allow the call, or "Command {} not allowed by ACL".
Result<Grant> check(const ResolvedTable& table, std::string_view key, std::string_view service, const Caller& caller);

// The table the shell consults at run time. Lookups take a shared lock;
// adding a capability while running takes it exclusively.
class Acl {
  public:
    Acl(ResolvedTable table, Json manifests) : table_(std::move(table)), manifests_(std::move(manifests)) {}

    // The table resolved at build time from config/, with the carried manifests.
    static std::shared_ptr<Acl> compiled();

    Result<Grant> check(std::string_view key, std::string_view service, const Caller& caller) const;
    Status add_capability(const Json& capability, std::string_view platform = "linux");
    ResolvedTable snapshot() const;

  private:
    mutable std::shared_mutex mutex_;
    ResolvedTable table_;
    Json manifests_;
};

// Defined by the generated source.
ResolvedTable compiled_table();
std::string_view compiled_manifests();

} // namespace orvane::web::acl
