#pragma once

// The two roads of a page call, as data: the POST to the bridge's scheme
// (primary road) and the script message (fallback road), read into one call
// record; and the answers the primary road sends. Pure logic.

#include "web/app_scheme.h"
#include "web/invocation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvane::web {

inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";

// Request and response headers of the primary road.
inline constexpr std::string_view kCallbackHeader = "Orvane-Callback";
inline constexpr std::string_view kErrorHeader = "Orvane-Error";
inline constexpr std::string_view kInvokeKeyHeader = "Orvane-Invoke-Key";
inline constexpr std::string_view kResponseKindHeader = "Orvane-Response";

// Members of a fallback-road message besides cmd, callback, error, payload
// and options.
inline constexpr std::string_view kInvokeKeyMember = "invokeKey";
inline constexpr std::string_view kRawPayloadMember = "rawPayload";

// One page call, whichever road it came by.
struct IpcCall {
    std::string command;
    Payload payload = Json::object();
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    std::string invoke_key;
};

struct HttpRequest {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    Bytes body;

    const std::string* header(std::string_view name) const; // case-insensitive
};

// Answered before dispatch: status and plain-text reason.
struct Refusal {
    int status = 500;
    std::string text;
};

struct Preflight {};

// The steps of a primary-road request up to dispatch, in order: method,
// preflight, URL, web view, Origin header, body by content type, callback
// headers, invoke-key header. The origin comes back beside the call.
struct PrimaryCall {
    IpcCall call;
    std::string origin;
};
using PrimaryRead = std::variant<Preflight, Refusal, PrimaryCall>;
PrimaryRead read_primary_request(const HttpRequest& request, bool have_webview);

// The command name of "ipc://localhost/<URI-component encoded name>".
Result<std::string> command_from_url(std::string_view url);

// JSON nesting a call may have. Copying, comparing and writing a value
// recurse once per level, so deeper text is refused before it is read.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The JSON text of a call on either road; a discarded value when the text is
// not JSON or nests deeper than kMaxJsonDepth.
Json parse_call_json(std::string_view text);

// A fallback-road message: a JSON object with cmd, callback, error, payload,
// options and the invoke key.
Result<IpcCall> read_fallback_message(const Json& message);

// Answers of the primary road. Every one carries the cross-origin headers.
SchemeResponse refusal_response(const Refusal& refusal);
SchemeResponse preflight_response();
enum class Outcome { Ok, Error };
SchemeResponse answer_response(Outcome outcome, const ReplyBody& body);

// JSON text that survives any string content (invalid UTF-8 is replaced).
std::string json_text(const Json& value);

} // namespace orvane::web
