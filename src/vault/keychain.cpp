#include "vault/keychain.h"

namespace orvane::vault {

KeychainError platform_failure(std::string_view detail) {
    return {KeychainErrorKind::PlatformFailure, "Platform secure storage failure: " + std::string(detail)};
}

KeychainError no_storage_access(std::string_view detail) {
    return {KeychainErrorKind::NoStorageAccess, "Couldn't access platform secure storage: " + std::string(detail)};
}

KeychainError no_entry() { return {KeychainErrorKind::NoEntry, "No matching entry found in secure storage"}; }

KeychainError bad_encoding() { return {KeychainErrorKind::BadEncoding, "Data is not UTF-8 encoded"}; }

KeychainError too_long(std::string_view attribute, std::size_t limit) {
    return {KeychainErrorKind::TooLong, "Attribute '" + std::string(attribute) + "' is longer than platform limit of " +
                                            std::to_string(limit) + " chars"};
}

KeychainError invalid_attribute(std::string_view attribute, std::string_view reason) {
    return {KeychainErrorKind::Invalid, "Attribute " + std::string(attribute) + " is invalid: " + std::string(reason)};
}

KeychainError ambiguous(std::size_t count, std::string_view items) {
    return {KeychainErrorKind::Ambiguous,
            "Entry is matched by " + std::to_string(count) + " credentials: " + std::string(items)};
}

} // namespace orvane::vault
