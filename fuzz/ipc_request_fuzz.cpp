// Page calls, both roads, and the argument decoding that follows. The input
// reads like an HTTP request: "METHOD URL", header lines "Name: value", an
// empty line, then the body. It goes to the primary road as it is; the body,
// when it is JSON, also goes to the fallback road as a script message, read
// as the shell reads one. Every call that gets through is then decoded by
// each of its keys as every type a command asks for.

#include "fuzz_support.h"

#include "core/args.h"
#include "web/ipc_request.h"

#include <algorithm>

using namespace orvane;
using namespace orvane::web;

namespace {

// Turns any bytes into a request and rejects nothing, so odd methods, URLs and headers reach the
// code under test. For example, "POST u", "Origin: a", an empty line and "{}" give method POST,
// URL "u", one header and a two-byte body.
HttpRequest read_request(std::string_view input) {
    HttpRequest request;
    // Takes one line off the front of input, without its newline. When no newline is left it takes
    // the whole rest, so the loop below always comes to an end.
    auto line = [&]() {
        auto nl = input.find('\n');
        std::string_view out = input.substr(0, nl);
        input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);
        return out;
    };
    std::string_view first = line();
    // Splits at the first space only, so later spaces stay in the URL. Without a space the whole
    // line is the method and the URL is empty.
    auto space = first.find(' ');
    request.method = std::string(first.substr(0, space));
    if (space != std::string_view::npos)
        request.url = std::string(first.substr(space + 1));
    while (!input.empty()) {
        std::string_view header = line();
        if (header.empty())
            break;
        // A line without a colon becomes a name with an empty value. One leading space is dropped
        // from the value, so two spaces leave one. Repeated names are kept in order.
        auto colon = header.find(':');
        std::string_view value = colon == std::string_view::npos ? std::string_view() : header.substr(colon + 1);
        if (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        request.headers.emplace_back(std::string(header.substr(0, colon)), std::string(value));
    }
    // Whatever follows the empty line is the body, newlines and NUL bytes included; it is empty if
    // the input ended earlier.
    request.body.assign(input.begin(), input.end());
    return request;
}

std::string upper(std::string text) {
    // Goes through unsigned char because toupper is undefined for negative values, which bytes
    // above 127 can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The check's own reading of a Content-Type, to compare with what the primary road accepted:
// parameters cut off, blanks trimmed, lower case. " Application/JSON ; charset=utf-8" gives
// "application/json"; a missing header gives an empty string.
std::string lower_trimmed_type(const std::string* header) {
    if (!header)
        return {};
    std::string type = header->substr(0, header->find(';'));
    auto begin = type.find_first_not_of(" \t");
    auto end = type.find_last_not_of(" \t");
    // A type of blanks only has no first character to keep, so it must become empty before substr
    // is given npos.
    type = begin == std::string::npos ? std::string() : type.substr(begin, end - begin + 1);
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    return type;
}

// A decoding failure names the key and the command first.
template <typename T> void check_failure(const Result<T>& result, const Invocation& call, std::string_view key) {
    // An empty detail leaves just the opening that names key and command; the real message may go
    // on after it.
    if (!result.ok())
        FUZZ_CHECK(fuzz::starts_with(result.error().message, args::invalid_args(key, call.command, "")));
}

// Reads one key as T, required and optional, and checks that the two agree. The value is what
// args::member found; it is null both for a missing key and for a bytes payload.
template <typename T> void decode_both_ways(const Invocation& call, std::string_view key, const Json* value) {
    auto required = args::required<T>(call, key);
    auto optional = args::optional<T>(call, key);
    check_failure(required, call, key);
    check_failure(optional, call, key);
    // Has to come before the missing-key case: the value is null here too, but with a bytes
    // payload even the optional read must fail.
    if (std::holds_alternative<Bytes>(call.payload)) {
        FUZZ_CHECK(!required.ok() && !optional.ok());
        FUZZ_CHECK(required.error().message.find("but the IPC call used a bytes payload") != std::string::npos);
        return;
    }
    if (!value) {
        FUZZ_CHECK(!required.ok() && optional.ok() && !optional.value());
        FUZZ_CHECK(required.error().message.find("missing required key") != std::string::npos);
        return;
    }
    // A JSON null counts as absent for the optional read. The required read is left open, because
    // a type such as Json may accept null.
    if (value->is_null()) {
        FUZZ_CHECK(optional.ok() && !optional.value());
    } else {
        // Present and not null: both read the same way.
        FUZZ_CHECK(required.ok() == optional.ok());
        if (required.ok())
            FUZZ_CHECK(optional.value() && *optional.value() == required.value());
    }
}

// Works out from the JSON number itself whether it fits Int, then expects the decoder to agree
// exactly, with no wrapping or rounding.
template <typename Int> void check_integer(const Invocation& call, std::string_view key, const Json* value) {
    decode_both_ways<Int>(call, key, value);
    if (!value || std::holds_alternative<Bytes>(call.payload))
        return;
    auto decoded = args::required<Int>(call, key);
    bool fits = false;
    // The unsigned test comes first because is_number_integer is also true for unsigned numbers,
    // and those above the int64 maximum would wrap. For uint32, 4294967296 is too large and -1 is
    // below the minimum; for int32, -1 fits. A float such as 1.0 matches neither branch and must
    // be refused.
    if (value->is_number_unsigned())
        fits = value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
    else if (value->is_number_integer())
        fits = value->get<std::int64_t>() >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
               (value->get<std::int64_t>() < 0 || static_cast<std::uint64_t>(value->get<std::int64_t>()) <=
                                                      static_cast<std::uint64_t>(std::numeric_limits<Int>::max()));
    FUZZ_CHECK(decoded.ok() == fits);
    // Json compares numbers by value, so a signed 5 equals an unsigned 5 and only a changed number
    // fails.
    if (decoded.ok())
        FUZZ_CHECK(Json(decoded.value()) == *value);
}

void decode_key(const Invocation& call, std::string_view key) {
    auto present = args::member(call, key);
    // The lookup fails exactly when the payload is bytes; a missing key is a success holding a
    // null pointer.
    FUZZ_CHECK(present.ok() != std::holds_alternative<Bytes>(call.payload));
    const Json* value = present.ok() ? present.value() : nullptr;

    decode_both_ways<std::string>(call, key, value);
    decode_both_ways<bool>(call, key, value);
    decode_both_ways<Json>(call, key, value);
    decode_both_ways<std::vector<std::string>>(call, key, value);
    decode_both_ways<std::vector<std::uint32_t>>(call, key, value);
    decode_both_ways<std::pair<std::string, std::uint32_t>>(call, key, value);
    check_integer<std::int32_t>(call, key, value);
    check_integer<std::uint32_t>(call, key, value);
    check_integer<std::uint64_t>(call, key, value);

    // Strings and booleans are never converted from other kinds: the text "true" is no boolean and
    // the number 1 is no string.
    if (value) {
        FUZZ_CHECK(args::required<std::string>(call, key).ok() == value->is_string());
        FUZZ_CHECK(args::required<bool>(call, key).ok() == value->is_boolean());
    }

    auto channel = args::channel(call, key);
    check_failure(channel, call, key);
    if (channel.ok()) {
        FUZZ_CHECK(value && value->is_string());
        std::string text = value->get<std::string>();
        FUZZ_CHECK(fuzz::starts_with(text, kChannelPrefix));
        // The prefix followed by 7 must give id 7. If no number follows the prefix, stoull throws,
        // which ends the run as a finding too.
        FUZZ_CHECK(std::stoull(text.substr(kChannelPrefix.size())) == channel.value()->id());
    }
}

void decode_call(const IpcCall& ipc) {
    Invocation call;
    call.command = ipc.command;
    call.full_name = ipc.command;
    call.payload = ipc.payload;
    // Only an object has keys to walk. Arrays, plain values and bytes go straight to the single
    // lookup after the loop.
    if (const auto* json = std::get_if<Json>(&call.payload); json && json->is_object()) {
        size_t n = 0;
        for (const auto& [key, _] : json->items()) {
            // Caps the work at 16 keys, so one large object cannot slow the run down.
            if (++n > 16)
                break;
            decode_key(call, key);
        }
    }
    // Reaches the missing-key case, and for a bytes payload it is the only lookup made.
    decode_key(call, "missingKey");

    // The answer to a call carrying this value is valid JSON whatever the
    // strings hold.
    ReplyBody reply = std::holds_alternative<Bytes>(call.payload) ? ReplyBody(std::get<Bytes>(call.payload))
                                                                  : ReplyBody(std::get<Json>(call.payload));
    SchemeResponse answer = answer_response(Outcome::Ok, reply);
    FUZZ_CHECK(answer.status == 200);
    const std::string* kind = answer.header(kResponseKindHeader);
    FUZZ_CHECK(kind && *kind == "ok");
    if (std::holds_alternative<Json>(reply))
        FUZZ_CHECK(!Json::parse(answer.body.begin(), answer.body.end(), nullptr, false).is_discarded());
    else
        FUZZ_CHECK(answer.body == std::get<Bytes>(reply));
}

void primary_road(const HttpRequest& request) {
    const std::string method = upper(request.method);
    // The fuzzed key is known unless it starts with "x", so both outcomes of
    // the key check are reached.
    auto known = [](const std::string& key) -> std::optional<PageContext> {
        // The first character decides: "x1" is unknown, "l1" is a local page, and anything else,
        // an empty key included, is a live one.
        if (!key.empty() && key[0] == 'x')
            return std::nullopt;
        return !key.empty() && key[0] == 'l' ? PageContext::Local : PageContext::Live;
    };
    // With the second argument false no request may become a call, however well formed it is.
    PrimaryRead without_view = read_primary_request(request, false, known);
    FUZZ_CHECK(!std::holds_alternative<PrimaryCall>(without_view));

    PrimaryRead read = read_primary_request(request, true, known);
    // The method counts in any letter case, so "options" is a preflight as well.
    FUZZ_CHECK(std::holds_alternative<Preflight>(read) == (method == "OPTIONS"));
    // Dropping is only for a POST whose key header is present but unknown. A POST without that
    // header must not end here.
    if (std::holds_alternative<Dropped>(read)) {
        const std::string* key = request.header(kInvokeKeyHeader);
        FUZZ_CHECK(method == "POST" && key && !known(*key).has_value());
        return;
    }
    if (const auto* refusal = std::get_if<Refusal>(&read)) {
        // Any method but POST is refused with 405; OPTIONS has been sorted out above. For a POST
        // the text decides: 413 if it is the too-large text, otherwise 500.
        FUZZ_CHECK(refusal->status == (method == "POST" ? (refusal->text == too_large_text() ? 413 : 500) : 405));
        FUZZ_CHECK(!refusal->text.empty());
        SchemeResponse response = refusal_response(*refusal);
        FUZZ_CHECK(response.status == refusal->status);
        FUZZ_CHECK(std::string(response.body.begin(), response.body.end()) == refusal->text);
        // The open origin header lets the page read the refusal text whatever its origin.
        const std::string* allow = response.header("Access-Control-Allow-Origin");
        FUZZ_CHECK(allow && *allow == "*");
        return;
    }
    const auto* primary = std::get_if<PrimaryCall>(&read);
    if (!primary)
        return;
    // What got through is worked out again from the raw request: the command from the URL, the
    // origin and key from their headers, the payload from the body.
    FUZZ_CHECK(method == "POST");
    auto command = command_from_url(request.url);
    FUZZ_CHECK(command.ok() && command.value() == primary->call.command && !command.value().empty());
    FUZZ_CHECK(request.header("Origin") && *request.header("Origin") == primary->origin);
    FUZZ_CHECK(request.header(kInvokeKeyHeader) && known(*request.header(kInvokeKeyHeader)) == primary->call.context);
    const std::string type = lower_trimmed_type(request.header("Content-Type"));
    if (type == "application/octet-stream") {
        FUZZ_CHECK(std::get<Bytes>(primary->call.payload) == request.body);
    } else {
        FUZZ_CHECK(type == "application/json");
        const Json& payload = std::get<Json>(primary->call.payload);
        // An empty JSON body stands for an empty object. Otherwise the strict parse throws on bad
        // JSON, so a malformed body that was let through ends the run.
        if (request.body.empty())
            FUZZ_CHECK(payload == Json::object());
        else
            FUZZ_CHECK(payload == Json::parse(request.body.begin(), request.body.end()));
    }
    decode_call(primary->call);
}

void fallback_road(const Bytes& body) {
    std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    // The envelope: the origin and the key stand on the first two lines.
    if (auto envelope = split_fallback_envelope(text)) {
        FUZZ_CHECK(envelope->origin.find('\n') == std::string_view::npos);
        FUZZ_CHECK(envelope->key.find('\n') == std::string_view::npos);
        // The two added ones are the newlines, so the three parts must cover the text with nothing
        // lost. An origin of 1 byte, a key of 1 and a body of 4 make 8.
        FUZZ_CHECK(envelope->origin.size() + 1 + envelope->key.size() + 1 + envelope->body.size() == text.size());
        auto read = read_fallback_body(envelope->body);
        FUZZ_CHECK(read.ok() || !read.error().message.empty());
    }
    // The same bytes are now read as a script message, whether or not they also split as an
    // envelope. Invalid or too deeply nested JSON comes back discarded.
    Json message = parse_call_json(text);
    if (message.is_discarded())
        return;
    // The depth bound only ever refuses; what it lets through reads as usual.
    FUZZ_CHECK(message == Json::parse(text));
    auto read = read_fallback_message(message);
    if (!read.ok()) {
        FUZZ_CHECK(!read.error().message.empty());
        return;
    }
    // Checked before the lookups below, since a string key on an array or a plain value would
    // throw.
    FUZZ_CHECK(message.is_object());
    FUZZ_CHECK(message["cmd"].get<std::string>() == read->command && !read->command.empty());
    FUZZ_CHECK(message["callback"] == read->callback && message["error"] == read->error);
    if (const auto* bytes = std::get_if<Bytes>(&read->payload)) {
        // A bytes payload arrives as an array of numbers: [0, 255] must give two bytes with those
        // values. Comparing the sizes first keeps the index in range for both.
        FUZZ_CHECK(message["payload"].size() == bytes->size());
        for (size_t i = 0; i < bytes->size(); ++i)
            FUZZ_CHECK(message["payload"][i] == (*bytes)[i]);
    }
    decode_call(read.value());
}

} // namespace

// One input drives both roads; the method, URL and headers matter to the primary road only.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HttpRequest request = read_request(fuzz::as_text(data, size));
    primary_road(request);
    fallback_road(request.body);
    return 0;
}
