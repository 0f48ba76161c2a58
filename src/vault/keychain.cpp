/*
 * Builds the keychain errors, each pairing one KeychainFailure code with its complete message, so
 * a caller can branch on kind_of and still show the text unchanged. The arguments are copied into
 * the message, so the views passed in need not outlive the call.
 */
#include "vault/keychain.h"

namespace orvane::vault {

Error platform_failure(std::string_view detail) {
    return make_error(KeychainFailure::PlatformFailure, "Platform secure storage failure: " + std::string(detail));
}

Error no_storage_access(std::string_view detail) {
    return make_error(KeychainFailure::NoStorageAccess,
                      "Couldn't access platform secure storage: " + std::string(detail));
}

Error no_entry() {
    return make_error(KeychainFailure::NoEntry, "No matching entry found in secure storage");
}

Error bad_encoding() {
    return make_error(KeychainFailure::BadEncoding, "Data is not UTF-8 encoded");
}

Error too_long(std::string_view attribute, std::size_t limit) {
    return make_error(KeychainFailure::TooLong, "Attribute '" + std::string(attribute) +
                                                    "' is longer than platform limit of " + std::to_string(limit) +
                                                    " chars");
}

Error invalid_attribute(std::string_view attribute, std::string_view reason) {
    return make_error(KeychainFailure::Invalid,
                      "Attribute " + std::string(attribute) + " is invalid: " + std::string(reason));
}

// The items text arrives already joined; with a count of 2 and "/a, /b" the message ends "matched
// by 2 credentials: /a, /b".
Error ambiguous(std::size_t count, std::string_view items) {
    return make_error(KeychainFailure::Ambiguous,
                      "Entry is matched by " + std::to_string(count) + " credentials: " + std::string(items));
}

} // namespace orvane::vault
