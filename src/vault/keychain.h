#pragma once

// The keychain client the credential commands use: open an entry by service
// and account, then set, get or delete its secret text. Every error carries
// the client's message, which the commands put after their own prefix.

#include "base/result.h"

#include <memory>
#include <string>
#include <string_view>

namespace orvane::vault {

// What went wrong, as the domain code of a keychain Error; its message is
// the complete client message, e.g. "No matching entry found in secure
// storage". Starts at 1: code 0 is an error without a domain code.
enum class KeychainFailure { PlatformFailure = 1, NoStorageAccess, NoEntry, BadEncoding, TooLong, Invalid, Ambiguous };

inline KeychainFailure kind_of(const Error& error) {
    return static_cast<KeychainFailure>(error.code);
}

Error platform_failure(std::string_view detail);
Error no_storage_access(std::string_view detail);
Error no_entry();
Error bad_encoding();
Error too_long(std::string_view attribute, std::size_t limit);
Error invalid_attribute(std::string_view attribute, std::string_view reason);
Error ambiguous(std::size_t count, std::string_view items);

// One keychain item's address; holds nothing of the secret.
struct EntryHandle {
    std::string service;
    std::string account;
    std::string description; // the client's own description, for debug lines
};

class Keychain {
  public:
    virtual ~Keychain() = default;
    virtual Result<EntryHandle> open_entry(std::string_view service, std::string_view account) = 0;
    virtual Status set_secret(const EntryHandle& entry, std::string_view secret) = 0;
    // NoEntry when nothing is stored.
    virtual Result<std::string> get_secret(const EntryHandle& entry) = 0;
    // NoEntry when there was nothing to delete.
    virtual Status delete_entry(const EntryHandle& entry) = 0;
};

// The desktop's Secret Service over D-Bus (libsecret), default collection.
std::unique_ptr<Keychain> make_secret_service_keychain();

} // namespace orvane::vault
