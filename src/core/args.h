/*
 * Turns the JSON arguments of a page call into C++ values. required() and optional() fetch the
 * value through member(), hand it to the Decoder for the wanted type, and wrap a failure with the
 * key and the command. Decoders therefore return the bare reason only, which lets the vector and
 * pair decoders nest others without repeating the prefix. A type without a Decoder specialization
 * does not compile.
 */
#pragma once

// Argument decoding by key, with the texts the page receives:
//   invalid args `{key}` for command `{command}`: {reason}
// where the reason is a missing key, a bytes payload, or a type error
// "invalid type: {found}, expected {expected}".

#include "core/invocation.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::args {

// How a JSON value is read as T, and what T is called in type errors.
template <typename T> struct Decoder;

std::string found_text(const Json& value); // the JSON reader's name for a value
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);

template <> struct Decoder<std::string> {
    static Result<std::string> decode(const Json& v) {
        if (!v.is_string())
            return make_error(invalid_type(v, "a string"));
        return v.get<std::string>();
    }
};

template <> struct Decoder<bool> {
    static Result<bool> decode(const Json& v) {
        if (!v.is_boolean())
            return make_error(invalid_type(v, "a boolean"));
        return v.get<bool>();
    }
};

// Reads an integer without silent narrowing. A number outside Int's range is an invalid value,
// while a float such as 3.0 or any non-number is an invalid type. For example, 3000000000 read as
// std::int32_t exceeds 2147483647 and gives "invalid value: integer `3000000000`, expected i32".
template <typename Int> Result<Int> decode_integer(const Json& v, std::string_view expected) {
    // Must be tested first: is_number_integer() is also true for unsigned values, and one above
    // the signed 64-bit maximum would be misread as std::int64_t.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
            return make_error(invalid_value(v, expected));
        return static_cast<Int>(n);
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<Int>) {
            // Negatives go before the casts below, which would turn -1 into a huge positive
            // number.
            if (n < 0)
                return make_error(invalid_value(v, expected));
            if (static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
                return make_error(invalid_value(v, expected));
        } else {
            if (n < std::numeric_limits<Int>::min() || n > std::numeric_limits<Int>::max())
                return make_error(invalid_value(v, expected));
        }
        return static_cast<Int>(n);
    }
    return make_error(invalid_type(v, expected));
}

template <> struct Decoder<std::int32_t> {
    static Result<std::int32_t> decode(const Json& v) { return decode_integer<std::int32_t>(v, "i32"); }
};
template <> struct Decoder<std::uint32_t> {
    static Result<std::uint32_t> decode(const Json& v) { return decode_integer<std::uint32_t>(v, "u32"); }
};
template <> struct Decoder<std::uint64_t> {
    static Result<std::uint64_t> decode(const Json& v) { return decode_integer<std::uint64_t>(v, "u64"); }
};

// Takes any value as it is, null included, so that a caller can do its own checking.
template <> struct Decoder<Json> {
    static Result<Json> decode(const Json& v) { return v; }
};

// Decodes item by item and stops at the first failure, whose reason does not say which item it
// was. An empty array gives an empty vector.
template <typename T> struct Decoder<std::vector<T>> {
    static Result<std::vector<T>> decode(const Json& v) {
        if (!v.is_array())
            return make_error(invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v)
            out.push_back(ORVANE_TRY(Decoder<T>::decode(item)));
        return out;
    }
};

// A pair travels as an array of exactly two items: ["a", 1] fits a string and an integer, while
// ["a", 1, 2] fails with "invalid length 3, expected a tuple of size 2".
template <typename A, typename B> struct Decoder<std::pair<A, B>> {
    static Result<std::pair<A, B>> decode(const Json& v) {
        if (!v.is_array())
            return make_error(invalid_type(v, "a tuple of size 2"));
        if (v.size() != 2)
            return make_error("invalid length " + std::to_string(v.size()) + ", expected a tuple of size 2");
        return std::pair<A, B>{ORVANE_TRY(Decoder<A>::decode(v[0])), ORVANE_TRY(Decoder<B>::decode(v[1]))};
    }
};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The value under key, or nullptr when absent; fails for a bytes payload.
Result<const Json*> member(const Invocation& call, std::string_view key);

// Only an absent key is reported as missing. A key that holds null reaches the decoder, so a
// required string then fails with "invalid type: null, expected a string". Errors from member()
// already carry the key and command and pass through unwrapped.
template <typename T> Result<T> required(const Invocation& call, std::string_view key) {
    const Json* value = ORVANE_TRY(member(call, key));
    if (!value)
        return make_error(
            invalid_args(key, call.command, "command " + call.command + " missing required key " + std::string(key)));
    auto decoded = Decoder<T>::decode(*value);
    if (!decoded)
        return make_error(invalid_args(key, call.command, decoded.error().message));
    return std::move(decoded).value();
}

// Absent or null gives nullopt.
template <typename T> Result<std::optional<T>> optional(const Invocation& call, std::string_view key) {
    const Json* value = ORVANE_TRY(member(call, key));
    // Null is caught before the decoder runs, so even optional<Json> cannot tell an explicit null
    // from an absent key.
    if (!value || value->is_null())
        return std::optional<T>{};
    auto decoded = Decoder<T>::decode(*value);
    if (!decoded)
        return make_error(invalid_args(key, call.command, decoded.error().message));
    return std::optional<T>(std::move(decoded).value());
}

// A channel argument: "__CHANNEL__:<id>".
Result<std::unique_ptr<Channel>> channel(const Invocation& call, std::string_view key);

} // namespace orvane::args
