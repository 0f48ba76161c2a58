// Reading primary-road requests and fallback-road messages, and the answers
// the primary road sends.

#include "web/ipc_request.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::web;

namespace {

// The request that reads as a valid call; tests change one part of it, so a different result comes
// from that change. The path is percent-encoded: %3A is a colon and %7C a bar, giving the command
// "plugin:os|platform". The callback 4000000000 is above the signed 32-bit maximum of 2147483647
// but fits an unsigned one, so reading it as a signed number would show up.
HttpRequest good_request() {
    HttpRequest r;
    r.method = "POST";
    r.url = "ipc://localhost/plugin%3Aos%7Cplatform";
    r.headers = {{"Origin", "http://127.0.0.1:47801"},
                 {"Content-Type", "application/json"},
                 {"Orvane-Callback", "4000000000"},
                 {"Orvane-Error", "12"},
                 {"Orvane-Invoke-Key", "key"}};
    std::string body = R"({"a":1})";
    r.body.assign(body.begin(), body.end());
    return r;
}

// The name is compared exactly, letter case included, so pass it spelled as in good_request or the
// header stays.
void drop_header(HttpRequest& r, std::string_view name) {
    std::erase_if(r.headers, [&](const auto& h) { return h.first == name; });
}

// Removes the old header before adding the new one; otherwise the request would hold two of the
// same name and the result would depend on which one the reader picks.
void set_header(HttpRequest& r, std::string_view name, std::string value) {
    drop_header(r, name);
    r.headers.emplace_back(std::string(name), std::move(value));
}

// The key judge handed to the reader: one key for each kind of page, and nullopt for anything
// else, which the reader turns into Dropped.
std::optional<PageContext> judge_key(const std::string& key) {
    if (key == "key")
        return PageContext::Live;
    if (key == "local-key")
        return PageContext::Local;
    return std::nullopt;
}

PrimaryRead read(const HttpRequest& r, bool have_webview = true) {
    return read_primary_request(r, have_webview, judge_key);
}

} // namespace

TEST(IpcRequest, ReadsAGoodCall) {
    auto result = read(good_request());
    auto* call = std::get_if<PrimaryCall>(&result);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->call.command, "plugin:os|platform");
    EXPECT_EQ(call->call.callback, 4000000000u);
    EXPECT_EQ(call->call.error, 12u);
    EXPECT_EQ(call->call.context, PageContext::Live);
    EXPECT_EQ(call->origin, "http://127.0.0.1:47801");
    // The payload variant holds Json for a JSON content type and Bytes for an octet stream;
    // std::get throws if the other one is there, which fails the test.
    EXPECT_EQ(std::get<Json>(call->call.payload), Json({{"a", 1}}));
}

TEST(IpcRequest, TheKeyIsJudgedOnceAndTheCallCarriesItsKindOfPage) {
    auto local = good_request();
    set_header(local, kInvokeKeyHeader, "local-key");
    auto result = read(local);
    auto* call = std::get_if<PrimaryCall>(&result);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->call.context, PageContext::Local);
    // A key of no page: dropped before the body is looked at, even one too
    // large to take.
    auto forged = good_request();
    set_header(forged, kInvokeKeyHeader, "forged");
    forged.body.assign(kMaxCallBytes + 1, '{');
    EXPECT_TRUE(std::holds_alternative<Dropped>(read(forged)));
}

// Each case spoils one part of a fresh good request, and the exact text shows which check refused
// it. A wrong method gives 405, the other cases 500. The callback 4294967296 is 2 to the 32nd, one
// more than an unsigned 32-bit id can hold, so it is refused like "12a" instead of wrapping round
// to 0.
TEST(IpcRequest, RefusalsBeforeDispatch) {
    struct Case {
        std::function<void(HttpRequest&)> change;
        bool have_webview;
        int status;
        std::string text;
    };
    const std::vector<Case> cases = {
        {[](HttpRequest& r) { r.method = "GET"; }, true, 405, "only POST and OPTIONS are allowed"},
        {[](HttpRequest& r) { r.method = "PUT"; }, true, 405, "only POST and OPTIONS are allowed"},
        {[](HttpRequest& r) { r.url = "ipc://localhost/"; }, true, 500, "invalid IPC request URL"},
        {[](HttpRequest& r) { r.url = "ipc://other/cmd"; }, true, 500, "invalid IPC request URL"},
        {[](HttpRequest& r) { r.url = "ipc://localhost/%zz"; }, true, 500, "invalid IPC request URL"},
        {[](HttpRequest&) {}, false, 500, "failed to acquire webview reference"},
        {[](HttpRequest& r) { drop_header(r, "Origin"); }, true, 500, "missing Origin header"},
        {[](HttpRequest& r) { set_header(r, "Origin", "\xff\xfe"); }, true, 500,
         "Origin header value must be a string"},
        {[](HttpRequest& r) { set_header(r, "Content-Type", "text/plain"); }, true, 500, "unknown content type"},
        {[](HttpRequest& r) { drop_header(r, "Content-Type"); }, true, 500, "unknown content type"},
        {[](HttpRequest& r) { drop_header(r, "Orvane-Callback"); }, true, 500, "missing `Orvane-Callback` header"},
        {[](HttpRequest& r) { set_header(r, "Orvane-Callback", "12a"); }, true, 500,
         "`Orvane-Callback` header value must be a numeric string"},
        {[](HttpRequest& r) { set_header(r, "Orvane-Callback", "4294967296"); }, true, 500,
         "`Orvane-Callback` header value must be a numeric string"},
        {[](HttpRequest& r) { drop_header(r, "Orvane-Error"); }, true, 500, "missing `Orvane-Error` header"},
        {[](HttpRequest& r) { drop_header(r, "Orvane-Invoke-Key"); }, true, 500, "missing `Orvane-Invoke-Key` header"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        HttpRequest r = good_request();
        cases[i].change(r);
        auto result = read(r, cases[i].have_webview);
        auto* refusal = std::get_if<Refusal>(&result);
        // The ASSERT stops the test here, because the lines below dereference the pointer. The
        // case number is the index into the table.
        ASSERT_TRUE(refusal) << "case " << i;
        EXPECT_EQ(refusal->status, cases[i].status) << "case " << i;
        EXPECT_EQ(refusal->text, cases[i].text) << "case " << i;
        auto response = refusal_response(*refusal);
        EXPECT_EQ(response.status, cases[i].status);
        // A refusal needs the same cross-origin headers as an answer: without the first, the
        // browser keeps the response from the page's script, and without the second the script
        // cannot read Orvane-Response.
        ASSERT_TRUE(response.header("Access-Control-Allow-Origin"));
        EXPECT_EQ(*response.header("Access-Control-Allow-Origin"), "*");
        ASSERT_TRUE(response.header("Access-Control-Expose-Headers"));
        EXPECT_EQ(*response.header("Access-Control-Expose-Headers"), "Orvane-Response");
        EXPECT_EQ(std::string(response.body.begin(), response.body.end()), cases[i].text);
    }
}

TEST(IpcRequest, PreflightAndBytes) {
    HttpRequest r = good_request();
    r.method = "OPTIONS";
    EXPECT_TRUE(std::holds_alternative<Preflight>(read(r)));
    auto preflight = preflight_response();
    EXPECT_EQ(preflight.status, 200);
    EXPECT_EQ(*preflight.header("Access-Control-Allow-Origin"), "*");

    r = good_request();
    set_header(r, "Content-Type", "application/octet-stream");
    // Bytes 0 and 255 would be cut short or altered if the body passed through a C string or a
    // text decoder on its way to the payload.
    r.body = {0, 255, 7};
    auto result = read(r);
    ASSERT_TRUE(std::holds_alternative<PrimaryCall>(result));
    EXPECT_EQ(std::get<Bytes>(std::get<PrimaryCall>(result).call.payload), (Bytes{0, 255, 7}));
}

// A failed command still answers with status 200; Orvane-Response tells "ok" from "error". The
// content type follows the kind of body: JSON values, plain strings included, are written as JSON
// text with their quotes, and Bytes go out unchanged as an octet stream.
TEST(IpcRequest, Answers) {
    auto ok = answer_response(Outcome::Ok, Json{{"k", "v"}});
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(*ok.header("Orvane-Response"), "ok");
    EXPECT_EQ(*ok.header("Content-Type"), "application/json");
    EXPECT_EQ(std::string(ok.body.begin(), ok.body.end()), R"({"k":"v"})");
    auto failed = answer_response(Outcome::Error, Json("tenant_id and party_id required"));
    EXPECT_EQ(failed.status, 200);
    EXPECT_EQ(*failed.header("Orvane-Response"), "error");
    EXPECT_EQ(std::string(failed.body.begin(), failed.body.end()), "\"tenant_id and party_id required\"");
    auto bytes = answer_response(Outcome::Ok, Bytes{1, 2});
    EXPECT_EQ(*bytes.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(bytes.body, (Bytes{1, 2}));
    EXPECT_EQ(*bytes.header("Access-Control-Expose-Headers"), "Orvane-Response");
    // A string that is not UTF-8 still gives valid JSON text.
    auto odd = answer_response(Outcome::Ok, Json(std::string("a\xff")));
    // With exceptions turned off, parse returns a discarded value for bad text instead of
    // throwing, so this checks that the body can be read back as JSON.
    EXPECT_FALSE(Json::parse(odd.body.begin(), odd.body.end(), nullptr, false).is_discarded());
}

// The two functions must agree on status, headers and body for both outcomes, so a caller that
// already holds the JSON text can use the text form without the page seeing a difference.
TEST(IpcRequest, AnAnswerWrittenAsTextIsTheAnswerOfItsValue) {
    for (Outcome outcome : {Outcome::Ok, Outcome::Error}) {
        Json value = {{"name", "orvane-desktop"}, {"n", 1}};
        auto from_value = answer_response(outcome, value);
        auto from_text = answer_response_text(outcome, json_text(value));
        EXPECT_EQ(from_text.status, from_value.status);
        EXPECT_EQ(from_text.headers, from_value.headers);
        EXPECT_EQ(from_text.body, from_value.body);
    }
}

// An empty body becomes an empty object, so a command gets the same payload whether the page sent
// nothing or "{}". White space around or inside the braces makes no difference. An empty array is
// a value of its own and stays an array.
TEST(IpcRequest, BodiesWithoutArgumentsReadAsAnEmptyObject) {
    struct Case {
        std::string body;
        Json payload;
    } cases[] = {
        {"", Json::object()},    {"{}", Json::object()},        {" {}", Json::object()},
        {"{ }", Json::object()}, {"{\"a\":1}", Json{{"a", 1}}}, {"[]", Json::array()},
    };
    for (const auto& c : cases) {
        HttpRequest r = good_request();
        r.body.assign(c.body.begin(), c.body.end());
        auto result = read(r);
        ASSERT_TRUE(std::holds_alternative<PrimaryCall>(result)) << c.body;
        EXPECT_EQ(std::get<Json>(std::get<PrimaryCall>(result).call.payload), c.payload) << c.body;
    }
    // As bytes, the same text stays bytes.
    HttpRequest r = good_request();
    set_header(r, "Content-Type", "application/octet-stream");
    r.body = {'{', '}'};
    auto result = read(r);
    ASSERT_TRUE(std::holds_alternative<PrimaryCall>(result));
    EXPECT_EQ(std::get<Bytes>(std::get<PrimaryCall>(result).call.payload), (Bytes{'{', '}'}));
}

// The fallback road carries the whole call in one JSON object. Without rawPayload the payload is
// kept as JSON; with it set to true, an array of numbers such as [1, 2, 255] becomes Bytes.
TEST(IpcRequest, FallbackMessages) {
    Json message = {{"cmd", "orvane_token_load"},
                    {"callback", 1},
                    {"error", 2},
                    {"payload", {{"tenantId", "t"}}},
                    {"options", {{"customProtocolIpcBlocked", true}}}};
    auto call = read_fallback_message(message);
    ASSERT_TRUE(call.ok());
    EXPECT_EQ(call->command, "orvane_token_load");
    EXPECT_EQ(std::get<Json>(call->payload), Json({{"tenantId", "t"}}));

    Json raw = message;
    raw["payload"] = {1, 2, 255};
    raw["rawPayload"] = true;
    auto bytes = read_fallback_message(raw);
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(std::get<Bytes>(bytes->payload), (Bytes{1, 2, 255}));

    // Each round works on a copy, so exactly one required member is missing at a time.
    for (const char* member : {"cmd", "callback", "error"}) {
        Json broken = message;
        broken.erase(member);
        EXPECT_FALSE(read_fallback_message(broken).ok()) << member;
    }
    // A missing payload reads as an empty object, matching the empty body on the primary road.
    Json no_payload = message;
    no_payload.erase("payload");
    EXPECT_EQ(std::get<Json>(read_fallback_message(no_payload)->payload), Json::object());
}

// A script message is any JSON a page posts; a raw-payload flag that is not a
// boolean once threw out of the message handler and ended the shell.
TEST(IpcRequest, FallbackRawPayloadFlagIsABoolean) {
    Json message = {{"cmd", "c"}, {"callback", 1}, {"error", 2}, {"payload", {1, 2}}};
    // A member that is present but null is refused too; an absent one is accepted and means the
    // payload is plain JSON. The flag is not coerced, so 1 and "true" are errors as well.
    for (const Json& flag : {Json(1), Json("true"), Json(nullptr), Json::array({true}), Json::object()}) {
        Json odd = message;
        odd["rawPayload"] = flag;
        auto call = read_fallback_message(odd);
        ASSERT_FALSE(call.ok()) << flag.dump();
        EXPECT_EQ(call.error().message, "the IPC message's `rawPayload` member is not a boolean");
    }
    Json off = message;
    off["rawPayload"] = false;
    auto call = read_fallback_message(off);
    ASSERT_TRUE(call.ok());
    // The same array of numbers stays JSON when the flag is false, so the flag, not the shape of
    // the payload, decides.
    EXPECT_EQ(std::get<Json>(call->payload), Json({1, 2}));
}

// Copying and writing a JSON value recurse once per level: a page once ended
// the shell with a script message of a few hundred kilobytes of brackets.
TEST(IpcRequest, NestingIsBoundedOnBothRoads) {
    // Wraps the inner text in the given number of arrays, so the depth of a body is that number
    // plus whatever encloses it.
    auto nested = [](size_t depth, std::string_view inner) {
        return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
    };
    // Objects and arrays both count as levels, and kMaxJsonDepth levels are still accepted: an
    // object around kMaxJsonDepth - 1 arrays fits, and one more array does not. In the last row
    // the string is an escaped backslash, so the quote after it closes the string. A scan that
    // took that quote as escaped would think the brackets after it were text and let the body
    // through.
    struct Case {
        std::string body;
        bool read;
    } cases[] = {
        {"{\"a\":" + nested(kMaxJsonDepth - 1, "1") + "}", true},
        {"{\"a\":" + nested(kMaxJsonDepth, "1") + "}", false},
        {nested(kMaxJsonDepth, ""), true},
        {nested(kMaxJsonDepth + 1, ""), false},
        {nested(200000, ""), false},
        // Brackets inside strings, escaped quotes included, do not nest.
        {"{\"a\":\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}", true},
        {"{\"a\":\"\\\\\"," + std::string("\"b\":") + nested(kMaxJsonDepth, "") + "}", false},
    };
    for (const auto& c : cases) {
        HttpRequest r = good_request();
        r.body.assign(c.body.begin(), c.body.end());
        auto result = read(r);
        if (c.read) {
            // The deepest body is 400000 characters long, so the failure message shows just its
            // start.
            ASSERT_TRUE(std::holds_alternative<PrimaryCall>(result)) << c.body.substr(0, 60);
            EXPECT_EQ(std::get<Json>(std::get<PrimaryCall>(result).call.payload), Json::parse(c.body));
        } else {
            ASSERT_TRUE(std::holds_alternative<Refusal>(result)) << c.body.substr(0, 60);
            EXPECT_EQ(std::get<Refusal>(result).text, "failed to parse the JSON body of the IPC request");
        }
    }

    // The fallback road: the message object is one level itself.
    auto message = [&](size_t depth) {
        return R"({"cmd":"c","callback":1,"error":2,"payload":)" + nested(depth, "") + "}";
    };
    // With the message object as the first level, a payload of kMaxJsonDepth - 1 arrays reaches
    // the limit exactly, and kMaxJsonDepth arrays go one past it.
    auto fits = read_fallback_message(parse_call_json(message(kMaxJsonDepth - 1)));
    ASSERT_TRUE(fits.ok());
    EXPECT_EQ(std::get<Json>(fits->payload), Json::parse(nested(kMaxJsonDepth - 1, "")));
    for (size_t depth : {size_t(kMaxJsonDepth), size_t(200000)}) {
        Json deep = parse_call_json(message(depth));
        // Text that is too deep gives a discarded value rather than an exception.
        // read_fallback_message then reports it as not an object, so it can be handed the parse
        // result without a check first.
        EXPECT_TRUE(deep.is_discarded());
        auto call = read_fallback_message(deep);
        ASSERT_FALSE(call.ok());
        EXPECT_EQ(call.error().message, "the IPC message is not an object");
    }
    // Cut-off JSON gives the same discarded value as JSON nested too deep, so a caller cannot tell
    // the two apart.
    EXPECT_TRUE(parse_call_json("{\"a\":").is_discarded());
}

// The key is looked at before the body: a call with a wrong key gets no
// answer whatever its body holds, and its body is never read.
TEST(IpcRequest, KeyBeforeBodyOnThePrimaryRoad) {
    // With a good key these three bodies would end differently: a call, a refusal for bad JSON and
    // a refusal for size. All of them must be Dropped here, which shows that the key decides
    // first.
    for (std::string body : {std::string(R"({"a":1})"), std::string("not json"), std::string(kMaxCallBytes + 1, 'x')}) {
        HttpRequest r = good_request();
        set_header(r, "Orvane-Invoke-Key", "forged");
        r.body.assign(body.begin(), body.end());
        EXPECT_TRUE(std::holds_alternative<Dropped>(read(r))) << body.substr(0, 20);
    }
    // With a known key an over-long body is refused, and so is text that is
    // not JSON.
    HttpRequest big = good_request();
    big.body.assign(kMaxCallBytes + 1, ' ');
    auto refused = read(big);
    ASSERT_TRUE(std::holds_alternative<Refusal>(refused));
    EXPECT_EQ(std::get<Refusal>(refused).status, 413);
    // The text spells out the value of kMaxCallBytes, 16777216, so changing that constant means
    // changing this text and the one in FallbackEnvelopeAndBody.
    EXPECT_EQ(std::get<Refusal>(refused).text, "the IPC call is larger than 16777216 bytes");
    HttpRequest fits = good_request();
    set_header(fits, "Content-Type", "application/octet-stream");
    // A body of exactly kMaxCallBytes is accepted; the limit is passed at one byte more. It is
    // sent as an octet stream so that size is the one thing tested, with no JSON to parse.
    fits.body.assign(kMaxCallBytes, 7);
    EXPECT_TRUE(std::holds_alternative<PrimaryCall>(read(fits)));
}

// A script message: the sender's origin and the key on lines of their own,
// then the call's JSON. Every failure after a good key is a text the page's
// promise rejects with.
TEST(IpcRequest, FallbackEnvelopeAndBody) {
    // The envelope is cut at its first two newlines, and everything after them is the body, its
    // own trailing newline included. With fewer than two newlines there is no envelope, so bare
    // JSON or a key without an origin line is refused.
    auto envelope = split_fallback_envelope("https://app.test\nKEY\n{\"cmd\":\"c\"}\n");
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->origin, "https://app.test");
    EXPECT_EQ(envelope->key, "KEY");
    EXPECT_EQ(envelope->body, "{\"cmd\":\"c\"}\n");
    EXPECT_FALSE(split_fallback_envelope("{\"cmd\":\"c\",\"invokeKey\":\"KEY\"}"));
    EXPECT_FALSE(split_fallback_envelope("KEY\n{\"cmd\":\"c\"}"));
    // Splitting checks the layout and not the content: the origin "null", an empty body and an
    // empty key all come through, so whoever uses the result has to judge the key.
    EXPECT_EQ(split_fallback_envelope("null\nKEY\n")->body, "");
    EXPECT_EQ(split_fallback_envelope("null\nKEY\n")->origin, "null");
    EXPECT_EQ(split_fallback_envelope("\n\n")->key, "");

    auto good = read_fallback_body(R"({"cmd":"orvane_app_info","callback":1,"error":2,"payload":{}})");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good->command, "orvane_app_info");

    // One text covers all JSON that cannot be parsed: empty, cut off, nested too deep or holding a
    // lone surrogate. When read_fallback_message is given a discarded value it says "not an
    // object" instead, so read_fallback_body has to catch the failed parse before passing the
    // value on.
    const std::string not_json = "failed to parse the JSON of the IPC message";
    // The rows sit just outside what is accepted: a callback of -1 does not fit an unsigned id,
    // and 256 is one more than a byte holds. The over-long body is all spaces, which is not JSON
    // either, yet the size error is expected, so the size is checked before parsing.
    struct Case {
        std::string body;
        std::string error;
    } cases[] = {
        // JSON.stringify writes a lone UTF-16 surrogate as an escape, which
        // is no character.
        {R"({"cmd":"orvane_app_info","callback":1,"error":2,"payload":{"a":"\ud800"}})", not_json},
        {R"({"cmd":"orvane_app_info","callback":1,"error":2,"payload":{"a":"\udc00x"}})", not_json},
        {"", not_json},
        {"{\"cmd\":", not_json},
        {R"({"cmd":"c","callback":1,"error":2,"payload":)" + std::string(kMaxJsonDepth, '[') +
             std::string(kMaxJsonDepth, ']') + "}",
         not_json},
        {"[]", "the IPC message is not an object"},
        {R"({"callback":1,"error":2})", "the IPC message lacks a valid `cmd` member"},
        {R"({"cmd":"c","callback":-1,"error":2})", "the IPC message lacks a valid `callback` member"},
        {R"({"cmd":"c","callback":1,"error":2,"rawPayload":1})",
         "the IPC message's `rawPayload` member is not a boolean"},
        {R"({"cmd":"c","callback":1,"error":2,"rawPayload":true,"payload":[256]})",
         "the IPC message's raw payload is not an array of bytes"},
        {std::string(kMaxCallBytes + 1, ' '), "the IPC call is larger than 16777216 bytes"},
    };
    for (const auto& c : cases) {
        auto call = read_fallback_body(c.body);
        ASSERT_FALSE(call.ok()) << c.body.substr(0, 80);
        EXPECT_EQ(call.error().message, c.error) << c.body.substr(0, 80);
    }
    // A paired surrogate is a character.
    auto pair = read_fallback_body(R"({"cmd":"c","callback":1,"error":2,"payload":{"a":"\ud83d\ude00"}})");
    ASSERT_TRUE(pair.ok());
    // The pair d83d and de00 joins into U+1F600: 0x10000 + (0x3d << 10) + 0x200. In UTF-8 that is
    // the four bytes f0 9f 98 80, not two sequences of three bytes, one for each half.
    EXPECT_EQ(std::get<Json>(pair->payload)["a"], "\xf0\x9f\x98\x80");
}
