#pragma once

// The keychain client the credential commands use: open an entry by service
// and account, then set, get or delete its secret text. Every error carries
// the client's message, which the commands put after their own prefix.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvane::vault {

enum class KeychainErrorKind { PlatformFailure, NoStorageAccess, NoEntry, BadEncoding, TooLong, Invalid, Ambiguous };

struct KeychainError {
    KeychainErrorKind kind;
    std::string message; // the complete client message, e.g. "No matching entry found in secure storage"
};

KeychainError platform_failure(std::string_view detail);
KeychainError no_storage_access(std::string_view detail);
KeychainError no_entry();
KeychainError bad_encoding();
KeychainError too_long(std::string_view attribute, std::size_t limit);
KeychainError invalid_attribute(std::string_view attribute, std::string_view reason);
KeychainError ambiguous(std::size_t count, std::string_view items);

// One keychain item's address; holds nothing of the secret.
struct EntryHandle {
    std::string service;
    std::string account;
    std::string description; // the client's own description, for debug lines
};

template <typename T>
using KeychainResult = std::variant<T, KeychainError>;
using KeychainStatus = std::optional<KeychainError>;

class Keychain {
public:
    virtual ~Keychain() = default;
    virtual KeychainResult<EntryHandle> open_entry(std::string_view service, std::string_view account) = 0;
    virtual KeychainStatus set_secret(const EntryHandle& entry, std::string_view secret) = 0;
    // NoEntry when nothing is stored.
    virtual KeychainResult<std::string> get_secret(const EntryHandle& entry) = 0;
    // NoEntry when there was nothing to delete.
    virtual KeychainStatus delete_entry(const EntryHandle& entry) = 0;
};

// The desktop's Secret Service over D-Bus (libsecret), default collection.
std::unique_ptr<Keychain> make_secret_service_keychain();

} // namespace orvane::vault
