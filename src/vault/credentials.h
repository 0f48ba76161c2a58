#pragma once

// The shell's own page commands: the refresh-token vault over the keychain
// and the shell's build facts with the session token policy.

#include "core/invocation.h"
#include "vault/keychain.h"

#include <string_view>

namespace orvane::vault {

// name, version, os, arch, token_policy, in this order.
OrderedJson app_info(std::string_view version);

// Each decodes its arguments in order and answers null, or the token, or a
// failure text ("tenant_id and party_id required", "keychain write: ...").
Result<Json> token_save(Keychain& keychain, std::string_view service, const Invocation& call);
Result<Json> token_load(Keychain& keychain, std::string_view service, const Invocation& call);
Result<Json> token_clear(Keychain& keychain, std::string_view service, const Invocation& call);

// Whether the name is one of the four; whether it reaches the keychain (all
// but orvane_app_info).
bool is_credential_command(std::string_view name);
bool uses_keychain(std::string_view name);
// Whether it changes the keychain (a save or a clear): the user's data, which
// an exit or a page that goes does not cancel, unlike a load's answer.
bool writes_keychain(std::string_view name);

// Routes the four names; false for any other name. Answers synchronously,
// on the calling thread.
bool handle_credential_command(Keychain& keychain, std::string_view service, std::string_view version,
                               Invocation& call);

} // namespace orvane::vault
