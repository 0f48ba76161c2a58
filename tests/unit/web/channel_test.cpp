// Channels: indices and the end marker on the native side, and delivery in
// index order in the page (the real page scripts, run by JavaScriptCore
// without a display).

#include "core/invocation.h"
#include "web/bridge.h"

#include <jsc/jsc.h>

#include <gtest/gtest.h>

namespace orvane::embedded {
extern const std::string_view core_api_js;
} // namespace orvane::embedded

using namespace orvane;

namespace {

// Writes each call as one line, so a single comparison checks ids, indices, contents and the place
// of the end marker.
class RecordingSink final : public ChannelSink {
  public:
    // JSON is dumped, so a string keeps its quotes: id 7, index 0 and "a" give 7 #0 "a". Of bytes
    // only the kind is recorded, not the contents.
    void send(std::uint32_t id, std::uint64_t index, ReplyBody message) override {
        lines.push_back(std::to_string(id) + " #" + std::to_string(index) + " " +
                        (std::holds_alternative<Json>(message) ? std::get<Json>(message).dump() : "<bytes>"));
    }
    void end(std::uint32_t id, std::uint64_t count) override {
        lines.push_back(std::to_string(id) + " end " + std::to_string(count));
    }
    std::vector<std::string> lines;
};

// A page for the scripts: the globals they take at start, with fetch and
// the message handler recording what they are given, and DOM events enough
// for the bridge and its relay to meet.
constexpr const char* kPrelude = R"JS(
var window = globalThis;
var self = globalThis;
self.origin = 'https://app.test';
window.location = { origin: 'https://app.test' };
function EventTarget() {}
EventTarget.prototype.addEventListener = function (type, listener) {
  this.listeners = this.listeners || {};
  (this.listeners[type] = this.listeners[type] || []).push(listener);
};
EventTarget.prototype.dispatchEvent = function (event) {
  ((this.listeners || {})[event.type] || []).slice().forEach(function (listener) { listener(event); });
  return !event.defaultPrevented;
};
function CustomEvent(type, init) {
  this.type = type;
  this.detail = init && init.detail;
  this.cancelable = !!(init && init.cancelable);
  this.defaultPrevented = false;
}
CustomEvent.prototype.preventDefault = function () { if (this.cancelable) { this.defaultPrevented = true; } };
var document = new EventTarget();
var warnings = [];
var posted = [];
var fetched = [];
var timers = [];
var nextRandom = 0;
var fetchMode = 'pending';
// What the scheme answers in 'answer' mode: response kind, content type, body.
var answers = [];
function Answer(kind, type, body) {
  var headers = { 'orvane-response': kind, 'content-type': type };
  this.headers = { get: function (name) { var v = headers[name.toLowerCase()]; return v === undefined ? null : v; } };
  this.json = function () { return Promise.resolve(JSON.parse(body)); };
  this.text = function () { return Promise.resolve(body); };
  this.arrayBuffer = function () { return Promise.resolve(new Uint8Array(body.split(',').map(Number)).buffer); };
}
window.console = { warn: function () { warnings.push(Array.prototype.join.call(arguments, ' ')); } };
window.crypto = { getRandomValues: function (a) { a[0] = ++nextRandom; return a; } };
window.setTimeout = function (f) { timers.push(f); return timers.length; };
window.fetch = function (url, init) {
  fetched.push({ url: url, init: init });
  if (fetchMode === 'fail') { return Promise.reject(new TypeError('blocked by policy')); }
  if (fetchMode === 'answer') { return Promise.resolve(answers.shift()); }
  return new Promise(function () {});
};
var replies = [];
// The shell's answer to the relay's request for the key; null: no answer.
var keyAnswer = 'KEYKEYKEYKEYKEYKEYKE';
var keyRequests = [];
window.webkit = { messageHandlers: {
  orvaneIpc: { postMessage: function (text) { posted.push(text); return new Promise(function (r) { replies.push(r); }); } },
  orvaneKey: { postMessage: function (origin) { keyRequests.push(origin);
    return keyAnswer === null ? new Promise(function () {}) : Promise.resolve(keyAnswer); } } } };
)JS";

class PageScripts : public ::testing::Test {
  protected:
    void SetUp() override {
        context_ = jsc_context_new();
        eval(kPrelude);
        eval(web::relay_script("https://app.test"));
        eval(web::bridge_script("https://app.test"));
        eval(std::string(embedded::core_api_js));
        // The relay fetches the key as the bridge's first call has it do;
        // the tests start from there.
        eval("document.dispatchEvent(new CustomEvent('__orvaneIpcKeyRequest', { cancelable: true }));");
        EXPECT_EQ(eval("keyRequests.join() + ' ' + window.__orvaneBridge.invokeKey"),
                  "https://app.test KEYKEYKEYKEYKEYKEYKE");
    }
    void TearDown() override { g_object_unref(context_); }

    // Evaluates code and gives its last value as JavaScript would print it, so numbers and
    // booleans are compared as text. Tests that wait on a promise read the result in a later call,
    // after the reactions have run.
    std::string eval(const std::string& code) {
        JSCValue* value = jsc_context_evaluate(context_, code.c_str(), static_cast<gssize>(code.size()));
        // An exception stays set on the context until it is cleared; left there, it would make
        // every later eval() report a failure again.
        if (JSCException* exception = jsc_context_get_exception(context_)) {
            // The message belongs to the exception, so it is copied before the clearing can free
            // it.
            std::string message = jsc_exception_get_message(exception);
            jsc_context_clear_exception(context_);
            g_object_unref(value);
            // Marks the test as failed but does not stop it; the caller goes on with an empty
            // string.
            ADD_FAILURE() << "script threw: " << message;
            return {};
        }
        // The text is newly allocated and belongs to the caller, so it is freed with g_free once
        // copied.
        char* text = jsc_value_to_string(value);
        std::string out = text ? text : "";
        g_free(text);
        g_object_unref(value);
        return out;
    }

    // Owned by the fixture from SetUp to TearDown, which gives up its only reference.
    JSCContext* context_ = nullptr;
};

} // namespace

TEST(NativeChannel, IndicesFromZeroAndEndMarkerWithCount) {
    auto sink = std::make_shared<RecordingSink>();
    {
        // The inner block matters: the end marker is sent when the channel is destroyed, so the
        // lines are complete only after the closing brace.
        Channel channel(7, sink);
        channel.send(Json("a"));
        channel.send(Json{{"progress", 2}});
        channel.send(Bytes{1});
    }
    // The marker carries the number of messages, one more than the last index: indices 0, 1 and 2,
    // then end 3.
    std::vector<std::string> expected = {"7 #0 \"a\"", "7 #1 {\"progress\":2}", "7 #2 <bytes>", "7 end 3"};
    EXPECT_EQ(sink->lines, expected);
    auto empty = std::make_shared<RecordingSink>();
    { Channel unused(8, empty); }
    // A channel that never sent anything still reports its end, with a count of 0, so the page can
    // let go of its side.
    EXPECT_EQ(empty->lines, std::vector<std::string>{"8 end 0"});
}

TEST_F(PageScripts, ChannelDeliversInIndexOrderAndEndsAfterTheLast) {
    // Messages arrive out of order on purpose: index 1 first, then the end marker with index 3,
    // which says that three messages belong to the channel. Index 0 is missing, so nothing may be
    // delivered yet.
    eval(R"JS(
      var got = [];
      var ch = new orvane.Channel(function (m) { got.push(m); });
      var b = window.__orvaneBridge;
      b.runCallback(ch.id, { message: 'second', index: 1 });
      b.runCallback(ch.id, { end: true, index: 3 });
    )JS");
    EXPECT_EQ(eval("JSON.stringify(got)"), "[]");
    // Index 0 fills the gap and frees the waiting index 1 in the same step. The channel stays
    // open, as index 2 is still owed to the end marker.
    eval("b.runCallback(ch.id, { message: 'first', index: 0 });");
    EXPECT_EQ(eval("JSON.stringify(got)"), R"(["first","second"])");
    // An early message is held, not dropped, so it causes no warning.
    EXPECT_EQ(eval("String(warnings.length)"), "0");
    eval("b.runCallback(ch.id, { message: 'third', index: 2 });");
    EXPECT_EQ(eval("JSON.stringify(got)"), R"(["first","second","third"])");
    // The channel is gone once every message before the end arrived.
    eval("b.runCallback(ch.id, { message: 'late', index: 3 });");
    EXPECT_EQ(eval("JSON.stringify(got)"), R"(["first","second","third"])");
    // The id has no callback any more, so the late message is dropped with a warning instead of
    // reaching the handler.
    EXPECT_EQ(eval("String(warnings.length)"), "1");
    // A channel inside the arguments is written as a marker string with its id.
    EXPECT_EQ(eval("JSON.stringify({ onEvent: ch })"), eval("JSON.stringify({ onEvent: '__CHANNEL__:' + ch.id })"));
}

TEST_F(PageScripts, PrimaryRoadRequestCarriesKeyCallbacksAndBody) {
    // The default fetch stub never settles, so the call stays on the primary road and only the
    // request is looked at. The arguments hold a channel, a Map and a byte array, none of which
    // plain JSON would write in this form.
    eval(R"JS(
      var ch = new orvane.Channel();
      var m = new Map([['x', new Uint8Array([1, 2])]]);
      orvane.invoke('plugin:updater|download', { onEvent: ch, m: m }, { headers: { 'X-Extra': 'yes' } });
      var req = fetched[0];
    )JS");
    // The command is percent-encoded as one path segment, ":" as %3A and "|" as %7C, the form the
    // native reader decodes.
    EXPECT_EQ(eval("req.url"), "ipc://localhost/plugin%3Aupdater%7Cdownload");
    EXPECT_EQ(eval("req.init.method"), "POST");
    EXPECT_EQ(eval("req.init.headers['Orvane-Invoke-Key']"), "KEYKEYKEYKEYKEYKEYKE");
    EXPECT_EQ(eval("req.init.headers['Content-Type']"), "application/json");
    EXPECT_EQ(eval("req.init.headers['X-Extra']"), "yes");
    // The Map becomes an object and the nested byte array a list of numbers. The expected text is
    // built in the page because the channel id is known only there.
    EXPECT_EQ(eval("req.init.body"), eval("JSON.stringify({ onEvent: '__CHANNEL__:' + ch.id, m: { x: [1, 2] } })"));
    // The native reader refuses ids that are not plain digits, so the header must not hold a sign,
    // a point or an exponent.
    EXPECT_EQ(eval("String(/^[0-9]+$/.test(req.init.headers['Orvane-Callback']))"), "true");
    // Bytes as the whole argument are not turned into JSON; they go out as the body under a
    // content type of their own. Printed as a string, the array reads 5,6.
    eval("orvane.invoke('x', new Uint8Array([5, 6]));");
    EXPECT_EQ(eval("fetched[1].init.headers['Content-Type']"), "application/octet-stream");
    EXPECT_EQ(eval("String(fetched[1].init.body)"), "5,6");
}

// The body is read by its content type, parameters and all, and anything
// but "ok" in the response kind is a failure.
TEST_F(PageScripts, PrimaryAnswersAreReadByTheirContentType) {
    eval(R"JS(
      fetchMode = 'answer';
      answers = [
        new Answer('ok', 'application/json', '{"name":"x"}'),
        new Answer('ok', 'application/json; charset=utf-8', '[1,2]'),
        new Answer('ok', 'text/plain', 'plain words'),
        new Answer('ok', 'text/plain;charset=utf-8', 'spaced'),
        new Answer('ok', 'application/octet-stream', '1,2,255'),
        new Answer('error', 'application/json', '"refused"'),
        new Answer(null, 'text/plain', 'no kind'),
        new Answer('ok', null, '9')
      ];
      var got = [];
      function show(v) { return v instanceof ArrayBuffer ? 'bytes ' + Array.from(new Uint8Array(v)) : typeof v + ' ' + JSON.stringify(v); }
      for (var i = 0; i < 8; i++) {
        (function (i) {
          orvane.invoke('c').then(function (v) { got[i] = 'ok ' + show(v); }, function (e) { got[i] = 'err ' + show(e); });
        })(i);
      }
    )JS");
    EXPECT_EQ(eval("got.join('|')"),
              "ok object {\"name\":\"x\"}|ok object [1,2]|ok string \"plain words\"|"
              "ok string \"spaced\"|ok bytes 1,2,255|err string \"refused\"|err string \"no kind\"|"
              "ok bytes 9");
}

TEST_F(PageScripts, NetworkFailureSwitchesToScriptMessagesForGood) {
    eval(R"JS(
      fetchMode = 'fail';
      var outcome = 'unsettled';
      orvane.invoke('orvane_token_load', { tenantId: 't', partyId: 'p' }, { headers: { a: 'b' } })
        .then(function () { outcome = 'resolved'; }, function () { outcome = 'rejected'; });
    )JS");
    // The failed call went again by message, with the key and the flag.
    ASSERT_EQ(eval("String(posted.length)"), "1");
    EXPECT_EQ(eval("outcome"), "unsettled");
    EXPECT_EQ(eval("String(warnings.length)"), "1");
    // The relay puts the document's own origin first; the key follows on a
    // line of its own, so the shell reads it before the call.
    EXPECT_EQ(eval("posted[0].split('\\n')[0]"), "https://app.test");
    EXPECT_EQ(eval("posted[0].split('\\n')[1]"), "KEYKEYKEYKEYKEYKEYKE");
    eval("var msg = JSON.parse(posted[0].split('\\n').slice(2).join('\\n'));");
    EXPECT_EQ(eval("msg.cmd"), "orvane_token_load");
    EXPECT_EQ(eval("String(msg.invokeKey)"), "undefined");
    EXPECT_EQ(eval("JSON.stringify(msg.payload)"), R"({"tenantId":"t","partyId":"p"})");
    EXPECT_EQ(eval("JSON.stringify(msg.options)"), R"({"headers":{"a":"b"},"customProtocolIpcBlocked":true})");
    // Only bytes carry the raw flag; the shell reads it as false when absent.
    EXPECT_EQ(eval("String(msg.rawPayload)"), "undefined");
    // Later calls skip the primary road, also when it would work again.
    eval("fetchMode = 'pending'; orvane.invoke('orvane_app_info'); orvane.invoke('x', new Uint8Array([7]));");
    EXPECT_EQ(eval("String(fetched.length)"), "1");
    ASSERT_EQ(eval("String(posted.length)"), "3");
    eval("var third = JSON.parse(posted[2].split('\\n').slice(2).join('\\n'));");
    EXPECT_EQ(eval("third.rawPayload + ' ' + JSON.stringify(third.payload)"), "true [7]");
}

// In a document of any other origin the scripts leave no trace: no bridge,
// no key anywhere the page could look, and no relay that takes a call. Its
// own origin decides, not its address: a sandboxed document of the live site
// reads the live site in its address and "null" in its origin.
TEST(BridgeScript, DoesNothingInADocumentOfAnotherOrigin) {
    const std::pair<const char*, const char*> documents[] = {
        {"https://evil.example", "https://evil.example"},
        {"https://app.test:8443", "https://app.test:8443"},
        {"http://app.test", "http://app.test"},
        {"https://app.test", "null"},
    };
    for (const auto& [address, origin] : documents) {
        JSCContext* context = jsc_context_new();
        std::string setup = std::string(kPrelude) + "window.location = { origin: '" + address + "' }; self.origin = '" +
                            origin + "'; keyAnswer = null;";
        std::string relay = web::relay_script("https://app.test");
        std::string script = web::bridge_script("https://app.test");
        for (const std::string& code : {setup, relay, script, std::string(embedded::core_api_js)}) {
            JSCValue* v = jsc_context_evaluate(context, code.c_str(), static_cast<gssize>(code.size()));
            EXPECT_FALSE(jsc_context_get_exception(context)) << origin;
            g_object_unref(v);
        }
        const std::string probe =
            "String(typeof window.__orvaneBridge) + ' ' + String(typeof window.orvane) + ' ' + "
            "Object.getOwnPropertyNames(window).some(function (n) { try { return "
            "String(window[n]).indexOf('KEYKEY') >= 0; }"
            " catch (e) { return false; } }) + ' ' + document.dispatchEvent(new CustomEvent('__orvaneIpcCall',"
            " { detail: '1\\nKEYKEYKEYKEYKEYKEYKE\\n{}', cancelable: true })) + ' ' + posted.length + ' ' +"
            " document.dispatchEvent(new CustomEvent('__orvaneIpcKeyRequest', { cancelable: true })) + ' ' +"
            " keyRequests.length";
        JSCValue* v = jsc_context_evaluate(context, probe.c_str(), static_cast<gssize>(probe.size()));
        char* text = jsc_value_to_string(v);
        EXPECT_STREQ(text, "undefined undefined false true 0 true 0") << address << " " << origin;
        g_free(text);
        g_object_unref(v);
        g_object_unref(context);
    }
}

TEST_F(PageScripts, AnswersRunTheRightCallbackOnceAndDropLateOnes) {
    // The second call is answered first, and by its error id, so a mix-up of calls or of the two
    // callbacks would show in the list. The headers hold ids as text, while runCallback gets
    // numbers.
    eval(R"JS(
      var settled = [];
      orvane.invoke('a').then(function (v) { settled.push('a ok ' + v); }, function (e) { settled.push('a err ' + e); });
      orvane.invoke('b').then(function (v) { settled.push('b ok ' + v); }, function (e) { settled.push('b err ' + e); });
      var a = fetched[0].init.headers, bh = fetched[1].init.headers;
      window.__orvaneBridge.runCallback(Number(bh['Orvane-Error']), 'no');
      window.__orvaneBridge.runCallback(Number(a['Orvane-Callback']), 'yes');
    )JS");
    // Sorted, because the test is about which callback ran and not about the order of the two.
    EXPECT_EQ(eval("JSON.stringify(settled.sort())"), R"(["a ok yes","b err no"])");
    // The partner callback went with the first: a second answer is dropped.
    eval("window.__orvaneBridge.runCallback(Number(a['Orvane-Error']), 'again');");
    EXPECT_EQ(eval("String(warnings.length)"), "1");
    // The warning is the only effect: a call that has settled does not settle again.
    EXPECT_EQ(eval("String(settled.length)"), "2");
}

TEST_F(PageScripts, FallbackRepliesSettleTheCallWithValueBytesOrFailure) {
    eval(R"JS(
      fetchMode = 'fail';
      var got = [];
      orvane.invoke('a').then(function (v) { got.push('a ' + JSON.stringify(Object.keys(v))); });
      orvane.invoke('b').then(function (v) { got.push('b ' + (v instanceof ArrayBuffer) + ' ' + Array.from(new Uint8Array(v))); });
      orvane.invoke('c').then(null, function (e) { got.push('c ' + e); });
    )JS");
    // The handler stub keeps the resolve function of each posted message in order of posting, so
    // replies[0] belongs to call a.
    ASSERT_EQ(eval("String(replies.length)"), "3");
    // A reply is JSON text: k tells success from failure, v holds a value, and b holds bytes as
    // numbers, which reach the caller as an ArrayBuffer.
    eval(R"JS(
      replies[0]('{"k":"ok","v":{"name":1,"version":2,"os":3}}');
      replies[1]('{"k":"ok","b":[1,2,255]}');
      replies[2]('{"k":"error","v":"tenant_id and party_id required"}');
    )JS");
    // Sorting orders the three lines only. The keys within the first keep the order of the reply,
    // name, version, os, and are not put in alphabetical order.
    EXPECT_EQ(eval("got.sort().join('|')"),
              R"(a ["name","version","os"]|b true 1,2,255|c tenant_id and party_id required)");
}

// Runs code in a bare context; a script that throws fails the test.
static std::string evaluate(JSCContext* context, const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context, code.c_str(), static_cast<gssize>(code.size()));
    if (JSCException* exception = jsc_context_get_exception(context)) {
        ADD_FAILURE() << "script threw: " << jsc_exception_get_message(exception);
        jsc_context_clear_exception(context);
    }
    char* text = jsc_value_to_string(value);
    std::string out = text ? text : "";
    g_free(text);
    g_object_unref(value);
    return out;
}

// The relay may start after the bridge: a call waits for it, for its key
// and then on the fallback road, and goes out on a later check.
TEST(PageScriptsQueue, CallsWaitForTheRelayAndGoOutOnALaterCheck) {
    JSCContext* context = jsc_context_new();
    auto eval = [&](const std::string& code) { return evaluate(context, code); };
    eval(kPrelude);
    eval(web::bridge_script("https://app.test"));
    eval(std::string(embedded::core_api_js));
    eval("fetchMode = 'fail'; var outcome = 'unsettled';"
         " orvane.invoke('orvane_app_info').then(function (v) { outcome = v; });");
    // No relay to ask for the key: nothing went out, a check follows.
    EXPECT_EQ(eval("String(fetched.length) + ' ' + keyRequests.length + ' ' + timers.length"), "0 0 1");
    eval("timers[0]();");
    EXPECT_EQ(eval("String(keyRequests.length) + ' ' + timers.length"), "0 2"); // looked at again 50 ms later
    eval(web::relay_script("https://app.test"));
    eval("timers[1]();");
    // The key came: the call tried the primary road, which failed, and went
    // the fallback road through the relay.
    EXPECT_EQ(eval("String(keyRequests.length) + ' ' + fetched.length"), "1 1");
    eval("if (timers.length > 2) { timers[2](); }");
    ASSERT_EQ(eval("String(posted.length)"), "1");
    EXPECT_EQ(eval("posted[0].split('\\n')[1]"), "KEYKEYKEYKEYKEYKEYKE");
    EXPECT_EQ(eval("JSON.parse(posted[0].split('\\n')[2]).cmd"), "orvane_app_info");
    eval("replies[0]('{\"k\":\"ok\",\"v\":\"info\"}');");
    EXPECT_EQ(eval("outcome"), "info");
    g_object_unref(context);
}

// The bridge holds no key until the shell answers its first request for it:
// calls made before wait for it, not for a timer, and then go out with it in
// the order made; the key is asked for once, and a key sent by anyone else
// later changes nothing. Where the shell does not answer, nothing goes out.
TEST(PageScriptsKey, CallsWaitForTheKeyAskedForOnce) {
    for (bool answered : {true, false}) {
        JSCContext* context = jsc_context_new();
        auto eval = [&](const std::string& code) { return evaluate(context, code); };
        eval(kPrelude);
        eval(web::relay_script("https://app.test"));
        eval(web::bridge_script("https://app.test"));
        eval(std::string(embedded::core_api_js));
        if (!answered)
            eval("keyAnswer = null;");
        EXPECT_EQ(eval("String(window.__orvaneBridge.invokeKey)"), "null");
        // The page is not asked before it calls.
        EXPECT_EQ(eval("String(keyRequests.length)"), "0");
        eval("orvane.invoke('first'); orvane.invoke('second');");
        EXPECT_EQ(eval("keyRequests.join('|') + ' ' + timers.length"), "https://app.test 0");
        if (!answered) {
            EXPECT_EQ(eval("String(fetched.length) + ' ' + window.__orvaneBridge.invokeKey"), "0 null");
            g_object_unref(context);
            continue;
        }
        EXPECT_EQ(
            eval("fetched.map(function (f) { return f.url + ' ' + f.init.headers['Orvane-Invoke-Key']; }).join('|')"),
            "ipc://localhost/first KEYKEYKEYKEYKEYKEYKE|ipc://localhost/second KEYKEYKEYKEYKEYKEYKE");
        eval("document.dispatchEvent(new CustomEvent('__orvaneIpcKey', { detail: 'LATERLATERLATERLATER' }));"
             " orvane.invoke('third');");
        EXPECT_EQ(eval("fetched[2].init.headers['Orvane-Invoke-Key'] + ' ' + window.__orvaneBridge.invokeKey + ' ' +"
                       " keyRequests.length"),
                  "KEYKEYKEYKEYKEYKEYKE KEYKEYKEYKEYKEYKEYKE 1");
        g_object_unref(context);
    }
}
