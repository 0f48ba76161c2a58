#include "services/updater/settings.h"

#include "core/args.h"

#include <array>
#include <optional>

namespace orvane::updater {

namespace {

// A flag under either of its two spellings; giving both is a duplicate.
Result<bool> flag(const Json& section, std::string_view camel, std::string_view kebab) {
    auto a = section.find(camel);
    auto b = section.find(kebab);
    if (a != section.end() && b != section.end())
        return make_error("duplicate field `" + std::string(camel) + "`");
    auto it = a != section.end() ? a : b;
    if (it == section.end())
        return false;
    if (!it->is_boolean())
        return make_error(args::invalid_type(*it, "a boolean"));
    return it->get<bool>();
}

// Settings of another operating system: checked for shape, then ignored.
Status check_windows(const Json& section) {
    auto it = section.find("windows");
    if (it == section.end())
        return {};
    if (!it->is_object())
        return make_error(args::invalid_type(*it, "struct WindowsConfig"));
    if (auto mode = it->find("installMode"); mode != it->end()) {
        if (!mode->is_string())
            return make_error(args::invalid_type(*mode, "a string"));
        auto text = mode->get<std::string>();
        if (text != "basicUi" && text != "quiet" && text != "passive")
            return make_error("unknown variant `" + text + "`, expected one of `basicUi`, `quiet`, `passive`");
    }
    if (auto extra = it->find("installerArgs"); extra != it->end()) {
        if (!extra->is_array())
            return make_error(args::invalid_type(*extra, "a sequence"));
        for (const auto& arg : *extra) {
            if (!arg.is_string())
                return make_error(args::invalid_type(arg, "a string"));
        }
    }
    return {};
}

} // namespace

Result<Settings> decode_settings(const Json* section) {
    static const Json kNull;
    const Json& s = section ? *section : kNull;
    if (!s.is_object())
        return make_error(args::invalid_type(s, "struct Config"));
    Settings out;
    if (auto it = s.find("endpoints"); it != s.end() && !it->is_null()) {
        if (!it->is_array())
            return make_error(args::invalid_type(*it, "a sequence"));
        for (const auto& endpoint : *it) {
            if (!endpoint.is_string())
                return make_error(args::invalid_type(endpoint, "a string"));
            out.endpoints.push_back(ORVANE_TRY(parse_url(endpoint.get<std::string>())));
        }
    }
    auto pubkey = s.find("pubkey");
    if (pubkey == s.end())
        return make_error("missing field `pubkey`");
    if (!pubkey->is_string())
        return make_error(args::invalid_type(*pubkey, "a string"));
    out.pubkey = pubkey->get<std::string>();
    out.dangerous_insecure_transport_protocol =
        ORVANE_TRY(flag(s, "dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"));
    out.dangerous_accept_invalid_certs =
        ORVANE_TRY(flag(s, "dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"));
    out.dangerous_accept_invalid_hostnames =
        ORVANE_TRY(flag(s, "dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"));
    ORVANE_TRY_VOID(check_windows(s));
    if (!out.dangerous_insecure_transport_protocol) {
        for (const auto& endpoint : out.endpoints) {
            if (endpoint.scheme != "https")
                return make_error("The configured updater endpoint must use a secure protocol like `https`.");
        }
    }
    return out;
}

} // namespace orvane::updater
