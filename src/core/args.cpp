/*
 * Finds a page call's arguments by key and words the errors the page receives. member() is the
 * common way in: it refuses a bytes payload, and the typed readers in the header build on it.
 * channel() goes through required<Json>, then checks the text itself before it makes a Channel on
 * the call's sink.
 */
#include "core/args.h"

namespace orvane::args {

std::string found_text(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    // dump() writes the string as JSON, so the quotes around it come from there and inner quotes
    // are escaped.
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unexpected value";
    }
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + found_text(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
    return "invalid value: " + found_text(value) + ", expected " + std::string(expected);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

Result<const Json*> member(const Invocation& call, std::string_view key) {
    if (std::holds_alternative<Bytes>(call.payload))
        return make_error(invalid_args(key, call.command,
                                       "command " + call.command + " expected a value for key " + std::string(key) +
                                           " but the IPC call used a bytes payload"));
    const Json& object = std::get<Json>(call.payload);
    // A payload that is not an object counts as one without the key: a successful null, which
    // leaves the caller to decide whether absence is an error.
    if (!object.is_object())
        return static_cast<const Json*>(nullptr);
    auto it = object.find(key);
    if (it == object.end())
        return static_cast<const Json*>(nullptr);
    // Points into call.payload, so it holds only while the call lives and its payload is neither
    // changed nor moved.
    return &*it;
}

Result<std::unique_ptr<Channel>> channel(const Invocation& call, std::string_view key) {
    // Reading as Json accepts any type, so a number or an object gets as far as the channel
    // message below instead of a plain type error.
    auto text = ORVANE_TRY(required<Json>(call, key));
    auto fail = [&] {
        return make_error(
            invalid_args(key, call.command,
                         "invalid channel value `" + (text.is_string() ? text.get<std::string>() : text.dump()) +
                             "`, expected a string in the `" + std::string(kChannelPrefix) + "ID` format"));
    };
    if (!text.is_string())
        return fail();
    std::string value = text.get<std::string>();
    if (value.rfind(kChannelPrefix, 0) != 0)
        return fail();
    std::string digits = value.substr(kChannelPrefix.size());
    // Ten digits are enough for the largest 32-bit id, and the limit keeps stoull from overflowing
    // and throwing. "4294967296" has ten digits and passes here, then fails the range check below.
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
        return fail();
    auto id = std::stoull(digits);
    if (id > 0xffffffffULL)
        return fail();
    return std::make_unique<Channel>(static_cast<std::uint32_t>(id), call.channels);
}

} // namespace orvane::args
