#pragma once

// The two roads of a page call, as data: the POST to the bridge's scheme
// (primary road) and the script message (fallback road), read into one call
// record; and the answers the primary road sends. Pure logic.

#include "core/app.h"
#include "core/invocation.h"
#include "web/app_scheme.h"

#include <cstdint>
#include <functional>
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

// A member of a fallback-road message besides cmd, callback, error, payload
// and options.
inline constexpr std::string_view kRawPayloadMember = "rawPayload";

// The largest call body either road takes: a POST body, or the JSON text of
// a script message. Page calls carry arguments, not files.
inline constexpr std::size_t kMaxCallBytes = 16 * 1024 * 1024;
std::string too_large_text();

// One page call, whichever road it came by.
struct IpcCall {
    std::string command;
    Payload payload = Json::object();
    std::uint32_t callback = 0;
    std::uint32_t error = 0;
    // The kind of page the call's invoke key was given to, judged once, as
    // the call is read and before its body is.
    PageContext context = PageContext::Live;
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

// A call whose key is none of this run's: it gets no answer at all.
struct Dropped {};

// The steps of a primary-road request up to dispatch, in order: method,
// preflight, URL, web view, Origin header, content type, callback headers,
// invoke-key header, and only for a known key the body's size and JSON. The
// origin comes back beside the call.
struct PrimaryCall {
    IpcCall call;
    std::string origin;
};
using PrimaryRead = std::variant<Preflight, Refusal, Dropped, PrimaryCall>;
// The kind of page a key was given to; none for a key of no page of this run.
using KeyJudge = std::function<std::optional<PageContext>(const std::string& key)>;
PrimaryRead read_primary_request(const HttpRequest& request, bool have_webview, const KeyJudge& judge_key);

// The command name of "ipc://localhost/<URI-component encoded name>".
Result<std::string> command_from_url(std::string_view url);

// JSON nesting a call may have. Copying, comparing and writing a value
// recurse once per level, so deeper text is refused before it is read.
inline constexpr std::size_t kMaxJsonDepth = 128;

// The JSON text of a call on either road; a discarded value when the text is
// not JSON or nests deeper than kMaxJsonDepth.
Json parse_call_json(std::string_view text);

// A fallback-road message is text, as the relay posts it: the sending
// document's own origin, a line feed, the invoke key, a line feed, then the
// JSON of the call. The origin comes from the relay, never from the page;
// the key is split off before the JSON, so that the JSON of a call with a
// wrong key is never read. Empty when there are not two line feeds.
struct FallbackEnvelope {
    std::string_view origin;
    std::string_view key;
    std::string_view body;
};
std::optional<FallbackEnvelope> split_fallback_envelope(std::string_view text);

// The JSON of a fallback-road call, once its key is known: size, JSON and
// shape (an object with cmd, callback, error, payload and options). Every
// failure is a text the page's promise is rejected with.
Result<IpcCall> read_fallback_body(std::string_view body);
// The shape alone, of an already parsed message.
Result<IpcCall> read_fallback_message(Json message);

// Answers of the primary road. Every one carries the cross-origin headers.
SchemeResponse refusal_response(const Refusal& refusal);
SchemeResponse preflight_response();
enum class Outcome { Ok, Error };
SchemeResponse answer_response(Outcome outcome, const ReplyBody& body);
// The same answer for a value already written as JSON text.
SchemeResponse answer_response_text(Outcome outcome, std::string json_text);

// JSON text that survives any string content (invalid UTF-8 is replaced).
std::string json_text(const Json& value);

} // namespace orvane::web
