/*
 * Turns a page call into an IpcCall and builds the HTTP responses sent back. A POST goes through
 * read_primary_request, which takes the command from the URL, the ids and key from headers and the
 * arguments from the body. A script message is first cut by split_fallback_envelope; its JSON then
 * goes through read_fallback_body, which expects the caller to have judged the key already. Both
 * roads share the size limit and the depth-checked parser, and report bad input as values. No
 * state is held between calls.
 */
#include "web/ipc_request.h"
#include "base/text.h"

#include <glib.h>

#include <algorithm>
#include <charconv>

namespace orvane::web {

namespace {

using text::lower;
using text::trim;

// The whole text must be digits: from_chars stops at the first other character, so "12a" fails the
// end test, and 4294967296 fails as out of range. A sign is refused as well.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

using text::hex_value;

Result<std::uint32_t> callback_header(const HttpRequest& request, std::string_view name) {
    const std::string* value = request.header(name);
    if (!value)
        return make_error("missing `" + std::string(name) + "` header");
    auto id = parse_u32(trim(*value));
    if (!id)
        return make_error("`" + std::string(name) + "` header value must be a numeric string");
    return *id;
}

// Shared by refusals, preflights and answers. Without the expose header, a cross-origin page
// script could not read the response-kind header.
void cross_origin_headers(SchemeResponse& response) {
    response.headers.emplace_back("Access-Control-Allow-Origin", "*");
    response.headers.emplace_back("Access-Control-Expose-Headers", std::string(kResponseKindHeader));
}

Result<std::uint32_t> id_member(const Json& message, std::string_view key) {
    auto it = message.find(key);
    // An unsigned JSON number too big for int64 turns negative in the conversion, so the
    // below-zero test refuses it too.
    if (it == message.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0 ||
        it->get<std::int64_t>() > 0xffffffffLL)
        return make_error("the IPC message lacks a valid `" + std::string(key) + "` member");
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
}

// Matches only the exact two bytes; "{ }" takes the parser's path and gives the same empty object.
bool is_empty_object(const Bytes& body) {
    return body.size() == 2 && body[0] == '{' && body[1] == '}';
}

} // namespace

// The first match wins when a header is repeated. The pointer refers into this request's headers,
// so it lasts only as long as they stay unchanged.
const std::string* HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (std::equal(key.begin(), key.end(), name.begin(), name.end(),
                       [](char a, char b) { return g_ascii_tolower(a) == g_ascii_tolower(b); }))
            return &value;
    return nullptr;
}

Result<std::string> command_from_url(std::string_view url) {
    const std::string prefix = std::string(kIpcOrigin) + "/";
    // Only the prefix is compared in lower case; the command name keeps its case. A URL that ends
    // right after the slash has no name and is refused.
    if (url.size() <= prefix.size() || lower(url.substr(0, prefix.size())) != prefix)
        return make_error("invalid IPC request URL");
    std::string_view path = url.substr(prefix.size());
    // Cut before decoding, so an encoded "%3F" stays part of the name while a plain "?" ends it.
    path = path.substr(0, path.find_first_of("?#"));
    std::string name;
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            name.push_back(path[i]);
            continue;
        }
        // Both hex digits must lie inside the path, so a trailing "%7" is refused. "%7C" gives 7 *
        // 16 + 12 = 124, the "|" between service and command.
        if (i + 2 >= path.size() || hex_value(path[i + 1]) < 0 || hex_value(path[i + 2]) < 0)
            return make_error("invalid IPC request URL");
        name.push_back(static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2])));
        i += 2;
    }
    // Checked after decoding, because escapes such as "%FF" or "%00" can bring in bytes that the
    // URL text did not show.
    if (name.empty() || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr))
        return make_error("invalid IPC request URL");
    return name;
}

Json parse_call_json(std::string_view text) {
    // Brackets inside strings do not nest; for text that is not JSON the
    // count may be off, but then the parse fails anyway. Text no longer
    // than the limit cannot nest past it.
    if (text.size() <= kMaxJsonDepth)
        return Json::parse(text, nullptr, false);
    size_t depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            // An escape covers exactly one character: \" keeps the string open, while in \\" the
            // second backslash is used up and the quote closes it.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // 128 open brackets pass; the 129th returns the same discarded value as a failed
            // parse, so callers need one check for both.
            if (++depth > kMaxJsonDepth)
                return Json(Json::value_t::discarded);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A stray closing bracket at depth 0 is skipped, since the unsigned count would wrap.
            // The parser rejects such text later.
            --depth;
        }
    }
    // The last argument turns exceptions off, so bad text comes back as a discarded value that
    // callers must test for.
    return Json::parse(text, nullptr, false);
}

std::string too_large_text() {
    return "the IPC call is larger than " + std::to_string(kMaxCallBytes) + " bytes";
}

// Each failed step returns at once, so the page learns only the first problem. The key judge runs
// at most once, after the cheap header checks; a request refused earlier never reaches it.
PrimaryRead read_primary_request(const HttpRequest& request, bool have_webview, const KeyJudge& judge_key) {
    auto refuse = [](std::string text, int status = 500) { return Refusal{status, std::move(text)}; };
    std::string method = request.method;
    std::transform(method.begin(), method.end(), method.begin(), [](unsigned char c) { return std::toupper(c); });
    // Answered before the URL and headers are looked at, as a preflight does not carry the call's
    // own header values.
    if (method == "OPTIONS")
        return Preflight{};
    if (method != "POST")
        return refuse("only POST and OPTIONS are allowed", 405);

    PrimaryCall out;
    auto command = command_from_url(request.url);
    if (!command)
        return refuse(command.error().message);
    out.call.command = std::move(command).value();

    if (!have_webview)
        return refuse("failed to acquire webview reference");

    const std::string* origin = request.header("Origin");
    if (!origin)
        return refuse("missing Origin header");
    if (!g_utf8_validate(origin->data(), static_cast<gssize>(origin->size()), nullptr))
        return refuse("Origin header value must be a string");
    out.origin = *origin;

    const std::string* type_header = request.header("Content-Type");
    // Parameters are dropped: "Application/JSON; charset=utf-8" becomes "application/json". A
    // missing header becomes an empty string and is refused below.
    std::string type = type_header ? lower(trim(type_header->substr(0, type_header->find(';')))) : "";
    if (type != "application/json" && type != "application/octet-stream")
        return refuse("unknown content type");

    auto callback = callback_header(request, kCallbackHeader);
    if (!callback)
        return refuse(callback.error().message);
    auto error = callback_header(request, kErrorHeader);
    if (!error)
        return refuse(error.error().message);
    out.call.callback = *callback;
    out.call.error = *error;

    const std::string* key = request.header(kInvokeKeyHeader);
    if (!key)
        return refuse("missing `" + std::string(kInvokeKeyHeader) + "` header");
    auto context = judge_key(*key);
    // Must stay ahead of the size check and the parse, so that a call with an unknown key costs no
    // parsing and gets no reply about its body.
    if (!context)
        return Dropped{};
    out.call.context = *context;

    // A body of exactly kMaxCallBytes still passes.
    if (request.body.size() > kMaxCallBytes)
        return refuse(too_large_text(), 413);
    if (type == "application/octet-stream") {
        out.call.payload = request.body;
    } else if (request.body.empty() || is_empty_object(request.body)) {
        // A call without arguments, the common case, is not parsed.
        out.call.payload = Json::object();
    } else {
        Json parsed =
            parse_call_json(std::string_view(reinterpret_cast<const char*>(request.body.data()), request.body.size()));
        if (parsed.is_discarded())
            return refuse("failed to parse the JSON body of the IPC request");
        out.call.payload = std::move(parsed);
    }
    return out;
}

// The three views point into the given text, which must outlive them. Only the first two line
// feeds split: "null\nk\n{}" gives "null", "k" and "{}", and later line feeds stay in the body.
std::optional<FallbackEnvelope> split_fallback_envelope(std::string_view text) {
    auto first = text.find('\n');
    if (first == std::string_view::npos)
        return std::nullopt;
    auto second = text.find('\n', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    return FallbackEnvelope{text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1)};
}

Result<IpcCall> read_fallback_body(std::string_view body) {
    // The size is tested before parsing, so oversized text never becomes a JSON tree.
    if (body.size() > kMaxCallBytes)
        return make_error(too_large_text());
    Json message = parse_call_json(body);
    if (message.is_discarded())
        return make_error("failed to parse the JSON of the IPC message");
    return read_fallback_message(std::move(message));
}

// Takes the message by value so that the payload can be moved out of it.
Result<IpcCall> read_fallback_message(Json message) {
    if (!message.is_object())
        return make_error("the IPC message is not an object");
    IpcCall call;
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string() || cmd->get<std::string>().empty())
        return make_error("the IPC message lacks a valid `cmd` member");
    call.command = cmd->get<std::string>();
    call.callback = ORVANE_TRY(id_member(message, "callback"));
    call.error = ORVANE_TRY(id_member(message, "error"));

    // A missing or null payload becomes an empty object, like an empty JSON body on the primary
    // road. Moving the value out leaves its member in place, so the lookup after it still works.
    auto payload = message.find("payload");
    // Moved, not copied: a payload may be large.
    Json value = payload == message.end() || payload->is_null() ? Json::object() : std::move(*payload);
    // The bridge writes a boolean here; anything else is a malformed message,
    // answered like one rather than thrown through the message handler.
    auto raw = message.find(kRawPayloadMember);
    if (raw != message.end() && !raw->is_boolean())
        return make_error("the IPC message's `rawPayload` member is not a boolean");
    if (raw != message.end() && raw->get<bool>()) {
        if (!value.is_array())
            return make_error("the IPC message's raw payload is not an array of bytes");
        Bytes bytes;
        bytes.reserve(value.size());
        for (const auto& b : value) {
            // The range is checked before the narrowing cast, which would otherwise turn 256 into
            // 0.
            if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
                return make_error("the IPC message's raw payload is not an array of bytes");
            bytes.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
        }
        call.payload = std::move(bytes);
    } else {
        call.payload = std::move(value);
    }
    return call;
}

// Carries no response-kind header, which sets a refusal apart from a command's own error answer.
SchemeResponse refusal_response(const Refusal& refusal) {
    SchemeResponse response;
    response.status = refusal.status;
    response.headers.emplace_back("Content-Type", "text/plain");
    cross_origin_headers(response);
    response.body.assign(refusal.text.begin(), refusal.text.end());
    return response;
}

SchemeResponse preflight_response() {
    SchemeResponse response;
    response.status = 200;
    cross_origin_headers(response);
    // A preflight also has to admit the bridge's own request headers.
    response.headers.emplace_back("Access-Control-Allow-Headers", "*");
    response.headers.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
    // In seconds: the browser may reuse this preflight for up to 24 hours.
    response.headers.emplace_back("Access-Control-Max-Age", "86400");
    return response;
}

namespace {

// A failed command also gets status 200; the response-kind header alone tells "ok" from "error".
SchemeResponse answer_with(Outcome outcome, const char* content_type, Bytes body) {
    SchemeResponse response;
    response.status = 200;
    // Room for the content type, the response kind and the two cross-origin headers.
    response.headers.reserve(4);
    response.headers.emplace_back("Content-Type", content_type);
    response.headers.emplace_back(std::string(kResponseKindHeader), outcome == Outcome::Ok ? "ok" : "error");
    cross_origin_headers(response);
    response.body = std::move(body);
    return response;
}

} // namespace

// Raw bytes are sent as they are, copied because the body is const; a JSON value is written out
// first and shares the path for ready-made text.
SchemeResponse answer_response(Outcome outcome, const ReplyBody& body) {
    if (const auto* bytes = std::get_if<Bytes>(&body))
        return answer_with(outcome, "application/octet-stream", *bytes);
    return answer_response_text(outcome, json_text(std::get<Json>(body)));
}

SchemeResponse answer_response_text(Outcome outcome, std::string json_text) {
    return answer_with(outcome, "application/json", Bytes(json_text.begin(), json_text.end()));
}

// Compact output with non-ASCII characters left as UTF-8. The replace handler matters: the default
// one throws on invalid UTF-8, and the answer would be lost.
std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace orvane::web
