/*
 * Evaluates the injected page scripts in a JavaScriptCore context and compares what they send to a
 * recording bridge with exact JSON. Most of the tests go through load_page, which puts the fake
 * bridge in place, then the OS facts, then the global scripts. A test then evaluates a page call
 * and reads the newest entry of the JavaScript array calls, which lives as long as its context.
 * The two tests at the top look at the list of scripts itself and at how they behave without the
 * global object.
 */
#include "services/os/os_facts.h"
#include "web/global_api.h"

#include "page_script_context.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

namespace orvane::embedded {
// A const at namespace scope has internal linkage unless it is declared extern, so the keyword is
// what ties this name to the definition linked in.
extern const std::string_view core_api_js;
}

namespace orvane {
namespace {

// Page scripts run with a source address, so stacks carry file, line and column.
struct Js : test_support::Js {
    // This address turns up again in the expected log location below, so both change together.
    Js() : test_support::Js("https://example.test/page.js") {}
};

// A bridge that records every call and answers null.
const char* kFakeBridge = R"(
var window = globalThis;
var calls = [];
window.__orvaneBridge = {
  invoke: function (cmd, args) { calls.push([cmd, args === undefined ? null : args]); return Promise.resolve(null); },
  registerCallback: function () { return 1; },
  unregisterCallback: function () {},
  toIpcHook: '__orvaneToIpc',
  channelPrefix: '__CHANNEL__:'
};
function last() { return JSON.stringify(calls[calls.length - 1]); }
)";

// The page with the bridge, the OS facts and every global API script, in
// the order the shell injects them.
void load_page(Js& js) {
    // Goes first because it also defines window, which a bare JavaScriptCore context lacks.
    js.eval(kFakeBridge);
    os::OsFacts facts;
    facts.version = "12.0.0";
    facts.arch = "x86_64";
    // ASSERT_EQ returns from load_page only; the calling test carries on after a failure here.
    ASSERT_EQ(js.eval(os::facts_script(facts)), "undefined");
    // With position 0, rfind looks at the start alone, so only a result that begins with
    // "exception" counts as a failed script.
    for (auto script : global_api_scripts())
        ASSERT_EQ(js.eval(std::string(script)).rfind("exception", 0), std::string::npos);
}

TEST(GlobalApi, CoreBundleFirstThenOneScriptPerService) {
    auto scripts = global_api_scripts();
    ASSERT_EQ(scripts.size(), 9u);
    // Compares addresses, not text: the first entry must be the embedded array itself.
    EXPECT_EQ(scripts[0].data(), embedded::core_api_js.data());
    const char* order[] = {"orvane.autostart", "orvane.log",     "orvane.notification", "orvane.opener",
                           "orvane.os",        "orvane.process", "orvane.shell",        "orvane.updater"};
    // The core bundle holds index 0, hence i + 1: order[0] is looked up in scripts[1] and order[7]
    // in scripts[8].
    for (size_t i = 0; i < std::size(order); ++i)
        EXPECT_NE(std::string(scripts[i + 1]).find(order[i]), std::string::npos) << order[i];
}

TEST(GlobalApi, ServiceScriptsDoNothingWithoutTheGlobalObject) {
    Js js;
    js.eval("var window = globalThis;");
    auto scripts = global_api_scripts();
    // Starts at 1 to leave out the core bundle.
    for (size_t i = 1; i < scripts.size(); ++i)
        EXPECT_EQ(js.eval(std::string(scripts[i])), "undefined");
    EXPECT_EQ(js.eval("typeof window.orvane"), "undefined");
}

TEST(GlobalApi, PageFunctionsMakeTheSpecifiedCalls) {
    Js js;
    load_page(js);
    // JSON.stringify keeps insertion order, so the order of the keys in each expected text matters
    // too.
    const std::pair<const char*, const char*> cases[] = {
        {"orvane.autostart.enable()", R"(["plugin:autostart|enable",{}])"},
        {"orvane.autostart.disable()", R"(["plugin:autostart|disable",{}])"},
        {"orvane.autostart.isEnabled()", R"(["plugin:autostart|is_enabled",{}])"},
        {"orvane.notification.sendNotification('Hi')", R"(["plugin:notification|notify",{"options":{"title":"Hi"}}])"},
        {"orvane.notification.sendNotification({title: 'T', body: 'B'})",
         R"(["plugin:notification|notify",{"options":{"title":"T","body":"B"}}])"},
        {"orvane.notification.requestPermission()", R"(["plugin:notification|request_permission",{}])"},
        {"orvane.notification.isPermissionGranted()", R"(["plugin:notification|is_permission_granted",{}])"},
        {"orvane.opener.openUrl('https://example.com/')",
         R"(["plugin:opener|open_url",{"url":"https://example.com/"}])"},
        {"orvane.opener.openUrl('https://example.com/', 'firefox')",
         R"(["plugin:opener|open_url",{"url":"https://example.com/","with":"firefox"}])"},
        {"orvane.opener.revealItemInDir('/tmp/a')", R"(["plugin:opener|reveal_item_in_dir",{"paths":["/tmp/a"]}])"},
        {"orvane.opener.revealItemInDir(['/a', '/b'])",
         R"(["plugin:opener|reveal_item_in_dir",{"paths":["/a","/b"]}])"},
        {"orvane.process.exit()", R"(["plugin:process|exit",{"code":0}])"},
        {"orvane.process.exit(3)", R"(["plugin:process|exit",{"code":3}])"},
        {"orvane.process.restart()", R"(["plugin:process|restart",{}])"},
        {"orvane.shell.open('https://example.com/')", R"(["plugin:shell|open",{"path":"https://example.com/"}])"},
        {"orvane.os.hostname()", R"(["plugin:os|hostname",{}])"},
    };
    // Calls pile up on one page, and "; last()" makes the newest one the result. The script must
    // therefore reach the bridge before its function returns.
    for (const auto& [code, expected] : cases)
        EXPECT_EQ(js.eval(std::string(code) + "; last()"), expected) << code;
    EXPECT_EQ(js.eval("orvane.updater.check(); calls[calls.length - 1][0]"), "plugin:updater|check");
}

TEST(GlobalApi, OsFactsAreAnsweredWithoutANativeCall) {
    Js js;
    load_page(js);
    // Elements are evaluated left to right, so the final calls.length counts what the getters
    // before it sent. JSON.stringify makes the newline and the empty extension visible.
    EXPECT_EQ(js.eval("calls.length = 0; [orvane.os.platform(), orvane.os.arch(), orvane.os.version(), "
                      "orvane.os.type(), orvane.os.family(), JSON.stringify(orvane.os.eol()), "
                      "JSON.stringify(orvane.os.exeExtension()), calls.length].join(' ')"),
              "linux x86_64 12.0.0 linux unix \"\\n\" \"\" 0");
}

TEST(GlobalApi, LogTakesTheLocationFromTheCallersStack) {
    Js js;
    load_page(js);
    // Column 44 in the expected location is the opening parenthesis after orvane.log.error: the
    // text before it takes 27 columns and the name another 16.
    js.eval("function reportProblem() { orvane.log.error('disk full', {file: 'a.js', line: 7, "
            "keyValues: {k: 'v'}}); }\nreportProblem();");
    std::string call = js.eval("last()");
    EXPECT_EQ(call.rfind(R"(["plugin:log|log",{"level":5,"message":"disk full","location":"reportProblem@)", 0), 0u)
        << call;
    EXPECT_NE(
        call.find(R"(reportProblem@https://example.test/page.js:1:44","file":"a.js","line":7,"keyValues":{"k":"v"}}])"),
        std::string::npos)
        << call;
    const std::pair<const char*, int> levels[] = {{"trace", 1}, {"debug", 2}, {"info", 3}, {"warn", 4}, {"error", 5}};
    for (const auto& [name, level] : levels)
        EXPECT_EQ(js.eval(std::string("orvane.log.") + name + "('m'); calls[calls.length - 1][1].level"),
                  std::to_string(level))
            << name;
    // A caller without a function name.
    EXPECT_EQ(js.eval("[0].forEach(function () { orvane.log.info('x'); }); "
                      "calls[calls.length - 1][1].location.split('@')[0]"),
              "<anonymous>");
    // The trailing 0 keeps the promise out of the result; got is read in a second evaluation,
    // after the then callback has run.
    EXPECT_EQ(js.eval("var got; orvane.log.attachLogger(function () {}).then(function (f) { got = typeof f; }); 0"),
              "0");
    EXPECT_EQ(js.eval("got"), "function");
}

} // namespace
} // namespace orvane
