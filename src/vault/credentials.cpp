/*
 * Answers four page commands: three save, load and clear a refresh token in the keychain, and one
 * reports build facts with the token lifetimes. The router at the end matches the command name and
 * settles the call with the handler's result. Each token handler decodes its ids, checks them,
 * opens the entry for that pair and then does its one keychain operation, so bad arguments never
 * reach the keychain. Nothing of a token is kept here between calls.
 */
#include "vault/credentials.h"

#include "base/cpu_arch.h"
#include "core/args.h"

namespace orvane::vault {

namespace {

struct Ids {
    std::string tenant;
    std::string party;
    // Tenant "t1" and party "p7" give the account "t1:p7"; changing this format would leave tokens
    // already saved out of reach.
    std::string account() const { return tenant + ":" + party; }
    // The keychain's attributes end at a NUL, so such ids would name the
    // entry of a shorter pair: they can be neither saved nor found.
    bool storable() const { return tenant.find('\0') == std::string::npos && party.find('\0') == std::string::npos; }
};

Result<Ids> decode_ids(const Invocation& call) {
    Ids ids;
    ids.tenant = ORVANE_TRY(args::required<std::string>(call, "tenantId"));
    ids.party = ORVANE_TRY(args::required<std::string>(call, "partyId"));
    return ids;
}

Result<EntryHandle> open(Keychain& keychain, std::string_view service, const Ids& ids) {
    auto entry = keychain.open_entry(service, ids.account());
    if (!entry)
        return make_error("keychain entry: " + entry.error().message);
    return entry;
}

} // namespace

OrderedJson app_info(std::string_view version) {
    OrderedJson policy = OrderedJson::object();
    // In days, the refresh and idle limits are 30 (2592000 / 86400) and the hard limit 90; access
    // lasts 15 minutes.
    policy["access_lifetime_seconds"] = 900u;
    policy["refresh_lifetime_seconds"] = 2592000u;
    policy["idle_max_seconds"] = 2592000u;
    policy["hard_max_seconds"] = 7776000u;
    OrderedJson info = OrderedJson::object();
    info["name"] = "orvane-desktop";
    info["version"] = std::string(version);
    info["os"] = "linux";
    info["arch"] = std::string(arch_fact_name(build_cpu_arch())); // built for; not the running machine
    info["token_policy"] = std::move(policy);
    return info;
}

Result<Json> token_save(Keychain& keychain, std::string_view service, const Invocation& call) {
    Ids ids = ORVANE_TRY(decode_ids(call));
    auto token = ORVANE_TRY(args::required<std::string>(call, "refreshToken"));
    // Checked after all three arguments are decoded, so a missing refreshToken is reported before
    // an empty id.
    if (ids.tenant.empty() || ids.party.empty())
        return make_error("tenant_id and party_id required");
    if (!ids.storable())
        return make_error("tenant_id and party_id must not contain U+0000");
    EntryHandle entry = ORVANE_TRY(open(keychain, service, ids));
    if (auto written = keychain.set_secret(entry, token); !written)
        return make_error("keychain write: " + written.error().message);
    return Json(nullptr);
}

Result<Json> token_load(Keychain& keychain, std::string_view service, const Invocation& call) {
    Ids ids = ORVANE_TRY(decode_ids(call));
    // A save refuses such ids, so the answer is the same as for a pair with no token: null, not an
    // error.
    if (!ids.storable())
        return Json(nullptr);
    EntryHandle entry = ORVANE_TRY(open(keychain, service, ids));
    auto secret = keychain.get_secret(entry);
    if (!secret) {
        // An absent entry is an ordinary answer, so the page can tell "no token saved" (null) from
        // a keychain that failed (an error).
        if (kind_of(secret.error()) == KeychainFailure::NoEntry)
            return Json(nullptr);
        return make_error("keychain read: " + secret.error().message);
    }
    return Json(std::move(secret).value());
}

Result<Json> token_clear(Keychain& keychain, std::string_view service, const Invocation& call) {
    Ids ids = ORVANE_TRY(decode_ids(call));
    if (!ids.storable())
        return Json(nullptr);
    EntryHandle entry = ORVANE_TRY(open(keychain, service, ids));
    // Clearing twice succeeds both times, because an entry already gone is the wanted end state.
    // The error is read only once the delete has failed.
    if (auto deleted = keychain.delete_entry(entry); !deleted && kind_of(deleted.error()) != KeychainFailure::NoEntry)
        return make_error("keychain delete: " + deleted.error().message);
    return Json(nullptr);
}

bool is_credential_command(std::string_view name) {
    return name == "orvane_app_info" || uses_keychain(name);
}

// The three predicates nest: writers are keychain users, and those are credential commands. A new
// name belongs in the narrowest one that fits, and in the router below.
bool uses_keychain(std::string_view name) {
    return name == "orvane_token_load" || writes_keychain(name);
}

bool writes_keychain(std::string_view name) {
    return name == "orvane_token_save" || name == "orvane_token_clear";
}

bool handle_credential_command(Keychain& keychain, std::string_view service, std::string_view version,
                               Invocation& call) {
    const std::string& name = call.command;
    if (name == "orvane_app_info") {
        // The same facts for every call of a run: written once.
        thread_local std::string written_for, text;
        if (text.empty() || written_for != version) {
            written_for = std::string(version);
            // Compact text; invalid UTF-8 is replaced, where the default handler would throw.
            text = app_info(version).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
        }
        call.resolve_json_text(text);
    } else if (name == "orvane_token_save")
        call.settle(token_save(keychain, service, call));
    else if (name == "orvane_token_load")
        call.settle(token_load(keychain, service, call));
    else if (name == "orvane_token_clear")
        call.settle(token_clear(keychain, service, call));
    else
        return false;
    // True means the name was ours, even if the command failed; on false the call is left
    // unanswered.
    return true;
}

} // namespace orvane::vault
