/*
 * Fills the endpoint URL's placeholders by plain text replacement, one pass for each spelling of
 * each name. Only the version is percent-encoded first; the other values go in as given.
 */
#include "services/updater/placeholders.h"

namespace orvane::updater {

std::string encode_version(std::string_view version) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned so that bytes above 0x7F give table indexes 0 to 15. In "1.2.0+5" the '+'
    // is 0x2B, and the result is "1.2.0%2B5".
    for (unsigned char c : version) {
        if (c < 0x20 || c == 0x7F || c == '+' || c > 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Continues after the inserted text, so a value holding the same placeholder cannot loop
        // forever.
        pos += to.size();
    }
}

} // namespace

std::string substitute_placeholders(std::string url, const PlaceholderValues& values) {
    const std::string version = encode_version(values.current_version);
    // Placeholders in the path arrive percent-encoded, those in the query
    // as written; the encoded forms go first.
    replace_all(url, "%7B%7Bcurrent_version%7D%7D", version);
    replace_all(url, "%7B%7Btarget%7D%7D", values.target);
    replace_all(url, "%7B%7Barch%7D%7D", values.arch);
    replace_all(url, "%7B%7Bbundle_type%7D%7D", values.bundle_type);
    replace_all(url, "{{current_version}}", version);
    replace_all(url, "{{target}}", values.target);
    replace_all(url, "{{arch}}", values.arch);
    replace_all(url, "{{bundle_type}}", values.bundle_type);
    return url;
}

} // namespace orvane::updater
