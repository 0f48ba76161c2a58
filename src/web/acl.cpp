/*
 * Turns capabilities and service manifests into a table of allowed and denied commands, then
 * decides from it whether a caller may run a command. resolve_into walks the permission ids of
 * each capability, expand flattens sets into single permissions, and their commands are filed
 * under command_key once per context. check looks up the same keys: a matching denial beats any
 * grant, and a grant carries the scopes collected for it. Acl puts both behind a reader-writer
 * lock and keeps the manifests so that capabilities can be added later.
 */
#include "web/acl.h"

#include <fnmatch.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace orvane::web::acl {

namespace {

constexpr std::string_view kCorePrefix = "core:";

// One permission after sets are flattened. The allow and deny lists hold bare command names, the
// scope lists hold JSON values that are carried along without being interpreted here, and empty
// platforms means no restriction.
struct Permission {
    std::string service;
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::vector<Json> scope_allow;
    std::vector<Json> scope_deny;
    std::vector<std::string> platforms;
};

std::string dashed(std::string text) {
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
}

// Lenient by design of its checks: a missing key, a value that is not an array and elements that
// are not strings are skipped without an error, so callers see just a shorter or empty list.
std::vector<std::string> strings(const Json& object, std::string_view key) {
    std::vector<std::string> out;
    if (!object.is_object())
        return out;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return out;
    for (const auto& item : *it)
        if (item.is_string())
            out.push_back(item.get<std::string>());
    return out;
}

std::vector<Json> values(const Json& object, std::string_view key) {
    std::vector<Json> out;
    if (!object.is_object())
        return out;
    auto it = object.find(key);
    if (it != object.end() && it->is_array())
        out.assign(it->begin(), it->end());
    return out;
}

bool on_platform(const std::vector<std::string>& platforms, std::string_view platform) {
    return platforms.empty() || std::find(platforms.begin(), platforms.end(), platform) != platforms.end();
}

// "core:path:default" names the set "default" of the service "core:path".
std::pair<std::string, std::string> split_identifier(std::string_view full) {
    auto colon = full.rfind(':');
    // Without a colon the service comes back empty. expand then uses the service of the enclosing
    // set, while resolve_into rejects such an id.
    if (colon == std::string_view::npos)
        return {"", std::string(full)};
    return {std::string(full.substr(0, colon)), std::string(full.substr(colon + 1))};
}

// The names derived from commands are tried first: command "read_file" answers to
// "allow-read-file" and "deny-read-file". They carry no scope and no platform limit, and they win
// over a listed permission with the same identifier.
Result<Permission> find_permission(const Json& manifest, const std::string& service, const std::string& name) {
    for (const auto& command : strings(manifest, "commands")) {
        if (name == "allow-" + dashed(command))
            return Permission{service, name, {command}, {}, {}, {}, {}};
        if (name == "deny-" + dashed(command))
            return Permission{service, name, {}, {command}, {}, {}, {}};
    }
    if (auto it = manifest.find("permissions"); it != manifest.end() && it->is_array()) {
        for (const auto& p : *it) {
            if (p.value("identifier", "") != name)
                continue;
            Permission out{service, name, {}, {}, {}, {}, strings(p, "platforms")};
            if (auto c = p.find("commands"); c != p.end()) {
                out.allow = strings(*c, "allow");
                out.deny = strings(*c, "deny");
            }
            if (auto s = p.find("scope"); s != p.end()) {
                out.scope_allow = values(*s, "allow");
                out.scope_deny = values(*s, "deny");
            }
            return out;
        }
    }
    return make_error("permission " + service + ":" + name + " not found");
}

// Appends to out depth first, in the order the sets list their members. A set takes precedence
// over a permission of the same name. After an error out may hold part of the result.
Status expand(const Json& manifests, const std::string& service, const std::string& name,
              std::set<std::string>& visiting, std::vector<Permission>& out) {
    auto manifest = manifests.find(service);
    if (manifest == manifests.end() || !manifest->is_object())
        return make_error("permission " + service + ":" + name + " names an unknown service");
    std::string full = service + ":" + name;
    if (auto sets = manifest->find("sets"); sets != manifest->end() && sets->is_object() && sets->contains(name)) {
        // visiting holds the sets on the current path only. A set that reaches itself, as in a to
        // b to a, fails here instead of recursing without end.
        if (!visiting.insert(full).second)
            return make_error("permission set " + full + " includes itself");
        for (const auto& entry : strings(*sets, name)) {
            auto [entry_service, entry_name] = split_identifier(entry);
            ORVANE_TRY_VOID(
                expand(manifests, entry_service.empty() ? service : entry_service, entry_name, visiting, out));
        }
        // Leaving the path again lets two branches share a set: if a includes b and c, and both
        // include d, d is expanded twice and is no cycle.
        visiting.erase(full);
        return {};
    }
    out.push_back(ORVANE_TRY(find_permission(*manifest, service, name)));
    return {};
}

// Keeps first-seen order and compares whole entries, so the same commands with another context,
// window list or scope id stay a separate entry.
void add_unique(std::vector<ResolvedCommand>& list, const ResolvedCommand& entry) {
    if (std::find(list.begin(), list.end(), entry) == list.end())
        list.push_back(entry);
}

void add_unique(std::vector<Json>& list, const Json& value) {
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

// Maps "core:window" to "window" and leaves "store" as it is. Command keys and global scopes both
// use this form.
std::string_view command_prefix(std::string_view service) {
    if (service.substr(0, kCorePrefix.size()) == kCorePrefix)
        return service.substr(kCorePrefix.size());
    return service;
}

} // namespace

std::string command_key(std::string_view service, std::string_view command) {
    return "plugin:" + std::string(command_prefix(service)) + "|" + std::string(command);
}

// Writes straight into table, so an error can leave it partly filled; a caller that needs all or
// nothing must pass a copy, as Acl::add_capability does.
Status resolve_into(ResolvedTable& table, const Json& manifests, const std::vector<Json>& capabilities,
                    std::string_view platform) {
    // The map is ordered, so its last key is the highest id in use: with ids 1 to 4 the next is 5.
    // Starting at 1 again would overwrite scopes that earlier entries refer to.
    std::uint64_t next_scope = table.command_scopes.empty() ? 1 : table.command_scopes.rbegin()->first + 1;
    for (const auto& capability : capabilities) {
        if (!capability.is_object())
            return make_error("a capability must be a JSON object");
        if (!on_platform(strings(capability, "platforms"), platform))
            continue;

        std::vector<ExecutionContext> contexts;
        // Local pages are included unless the capability says otherwise, and each remote URL adds
        // a context of its own. With "local" false and no URLs there are no contexts, so no
        // command entries are made.
        if (capability.value("local", true))
            contexts.push_back({ContextKind::Local, {}});
        if (auto remote = capability.find("remote"); remote != capability.end())
            for (const auto& url : strings(*remote, "urls"))
                contexts.push_back({ContextKind::Remote, url});
        auto windows = strings(capability, "windows");
        auto webviews = strings(capability, "webviews");

        for (const auto& id : strings(capability, "permissions")) {
            auto [service, name] = split_identifier(id);
            if (service.empty())
                return make_error("permission " + id + " lacks its service");
            std::vector<Permission> granted;
            std::set<std::string> visiting;
            ORVANE_TRY_VOID(expand(manifests, service, name, visiting, granted));

            for (const auto& permission : granted) {
                if (!on_platform(permission.platforms, platform))
                    continue;
                bool has_commands = !permission.allow.empty() || !permission.deny.empty();
                bool has_scope = !permission.scope_allow.empty() || !permission.scope_deny.empty();
                std::optional<std::uint64_t> scope_id;
                // A scope that comes with commands applies to those commands alone and is reached
                // through its id. A scope without commands joins the global scope of the service,
                // which check adds to every grant for that service. That map is keyed by the
                // prefix, so "core:window" is found as "window".
                if (has_scope && has_commands) {
                    scope_id = next_scope++;
                    table.command_scopes[*scope_id] = {permission.scope_allow, permission.scope_deny};
                } else if (has_scope) {
                    auto& global = table.global_scopes[std::string(command_prefix(permission.service))];
                    for (const auto& v : permission.scope_allow)
                        add_unique(global.allow, v);
                    for (const auto& v : permission.scope_deny)
                        add_unique(global.deny, v);
                }
                // Default local access plus two remote URLs files each command three times, all
                // sharing one scope_id.
                for (const auto& context : contexts) {
                    ResolvedCommand entry{context, windows, webviews, scope_id};
                    for (const auto& command : permission.allow)
                        add_unique(table.allowed[command_key(permission.service, command)], entry);
                    for (const auto& command : permission.deny)
                        add_unique(table.denied[command_key(permission.service, command)], entry);
                }
            }
        }
    }
    return {};
}

bool is_local_url(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string scheme(url.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    // The app scheme (whose origin is the app origin) and the bridge's own
    // scheme are the only custom schemes of the web view.
    return scheme == "orvane" || scheme == "ipc";
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // fnmatch needs terminated strings, hence the copies. With flags 0 a star also matches
    // slashes, so one star can span several path segments of a URL.
    return fnmatch(std::string(pattern).c_str(), std::string(text).c_str(), 0) == 0;
}

// The context must fit first; after that one matching web-view or window label is enough. An entry
// with both lists empty matches nobody.
bool entry_matches(const ResolvedCommand& entry, const Caller& caller) {
    switch (entry.context.kind) {
    case ContextKind::Local:
        if (!caller.local)
            return false;
        break;
    case ContextKind::Remote:
        // A local caller never uses a remote entry, even if its URL would fit the pattern.
        if (caller.local || !glob_match(entry.context.url_pattern, caller.url))
            return false;
        break;
    }
    for (const auto& pattern : entry.webviews)
        if (glob_match(pattern, caller.webview))
            return true;
    for (const auto& pattern : entry.windows)
        if (glob_match(pattern, caller.window))
            return true;
    return false;
}

std::string not_allowed(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

Result<Grant> check(const ResolvedTable& table, std::string_view key, std::string_view service, const Caller& caller) {
    // Denials are looked at before any grant is collected, so one matching denial settles the
    // call. The message is the same as for a command that nobody allowed.
    if (auto denied = table.denied.find(key); denied != table.denied.end())
        for (const auto& entry : denied->second)
            if (entry_matches(entry, caller))
                return make_error(not_allowed(key));
    Grant grant;
    if (auto allowed = table.allowed.find(key); allowed != table.allowed.end())
        for (const auto& entry : allowed->second)
            if (entry_matches(entry, caller))
                grant.entries.push_back(entry);
    if (grant.entries.empty())
        return make_error(not_allowed(key));
    if (auto global = table.global_scopes.find(service); global != table.global_scopes.end())
        grant.scopes = global->second;
    // Scopes add up: the global lists come first, then those of each matching entry in table
    // order. An entry without an id contributes nothing.
    for (const auto& entry : grant.entries) {
        if (!entry.scope_id)
            continue;
        if (auto scope = table.command_scopes.find(*entry.scope_id); scope != table.command_scopes.end()) {
            grant.scopes.allow.insert(grant.scopes.allow.end(), scope->second.allow.begin(), scope->second.allow.end());
            grant.scopes.deny.insert(grant.scopes.deny.end(), scope->second.deny.begin(), scope->second.deny.end());
        }
    }
    return grant;
}

// The Grant holds copies, so it stays usable after the lock is released and the table changes.
Result<Grant> Acl::check(std::string_view key, std::string_view service, const Caller& caller) const {
    std::shared_lock lock(mutex_);
    return acl::check(table_, key, service, caller);
}

Status Acl::add_capability(const Json& capability, std::string_view platform) {
    // Held from the copy to the assignment. If it were taken only for the assignment, two
    // concurrent additions could start from the same table and one would be lost.
    std::unique_lock lock(mutex_);
    // Resolve into a copy so a failing capability leaves the table as it was.
    ResolvedTable next = table_;
    ORVANE_TRY_VOID(resolve_into(next, manifests_, {capability}, platform));
    table_ = std::move(next);
    return {};
}

// The copy is made while the lock is still held; capabilities added later do not appear in it.
ResolvedTable Acl::snapshot() const {
    std::shared_lock lock(mutex_);
    return table_;
}

} // namespace orvane::web::acl
