#include "web/process_swap_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvane;
using namespace orvane::web;

namespace {

// A process record after these steps: "local" and "other" a document shown,
// "local key" and "live key" a key received.
ProcessRecord after(const std::vector<std::string>& steps) {
    ProcessRecord record;
    for (const auto& step : steps) {
        if (step == "local")
            record.rendered(DocumentKind::Local);
        else if (step == "other")
            record.rendered(DocumentKind::Other);
        else if (step == "local key")
            record.received(PageContext::Local);
        else if (step == "live key")
            record.received(PageContext::Live);
        else
            ADD_FAILURE() << "no such step: " << step;
    }
    return record;
}

std::string joined(const std::vector<std::string>& steps) {
    std::string text;
    for (const auto& step : steps)
        text += (text.empty() ? "" : ", ") + step;
    return text.empty() ? "a fresh process" : text;
}

} // namespace

TEST(DocumentKind, IsTheDocumentsOriginAndNothingForWhatItsParentWrites) {
    const std::pair<const char*, std::optional<DocumentKind>> cases[] = {
        {"orvane://localhost/index.html", DocumentKind::Local},
        {"orvane://localhost/e2e/runner.html?site=http://127.0.0.1:1", DocumentKind::Local},
        {"ORVANE://LOCALHOST/offline.html", DocumentKind::Local},
        {"blob:orvane://localhost/1b4e28ba-2fa1-11d2-883f-0016d3cca427", DocumentKind::Local},
        // Another host, port or scheme is another origin.
        {"orvane://localhost.example/index.html", DocumentKind::Other},
        {"orvane://localhost:8080/index.html", DocumentKind::Other},
        {"orvane://localhost@app.orvane.example/index.html", DocumentKind::Other},
        {"http://localhost/index.html", DocumentKind::Other},
        {"https://app.orvane.example/home", DocumentKind::Other},
        {"http://127.0.0.1:27810/home", DocumentKind::Other},
        {"blob:https://app.orvane.example/1b4e28ba-2fa1-11d2-883f-0016d3cca427", DocumentKind::Other},
        {"ipc://localhost/orvane_app_info", DocumentKind::Other},
        {"file:///etc/passwd", DocumentKind::Other},
        // Written by the document that made them.
        {"about:blank", std::nullopt},
        {"about:srcdoc", std::nullopt},
        {"data:text/html,<p>hi", std::nullopt},
        {"DATA:text/html,<p>hi", std::nullopt},
        {"javascript:void(0)", std::nullopt},
        {"", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const auto& [uri, kind] : cases)
        EXPECT_EQ(document_kind(uri), kind) << uri;
}

TEST(ProcessRecord, KeepsEachKeyFromProcessesThatShowedTheOtherKindOfPage) {
    struct Case {
        std::vector<std::string> steps;
        bool local_key;
        bool live_key;
    };
    const Case cases[] = {
        {{}, true, true},
        // The splash page asks for nothing: the live site after it may
        // have its key in the same process.
        {{"local"}, true, true},
        {{"local", "other"}, false, true},
        {{"other"}, false, true},
        // A page of the shell that got its key: nothing of the live site.
        {{"local", "local key"}, true, false},
        {{"other", "live key"}, false, true},
        // Whatever the process showed after a key, the key does not make it
        // fit for the other one.
        {{"local", "local key", "other"}, false, false},
        {{"live key"}, false, true},
    };
    for (const auto& c : cases) {
        ProcessRecord record = after(c.steps);
        EXPECT_EQ(record.may_receive(PageContext::Local), c.local_key) << joined(c.steps);
        EXPECT_EQ(record.may_receive(PageContext::Live), c.live_key) << joined(c.steps);
    }
}

TEST(ProcessRecord, SendsADocumentOfTheOtherKindToAFreshProcess) {
    struct Case {
        std::vector<std::string> steps;
        DocumentKind kind;
        Frame frame;
        Method method;
        Arrival arrival;
    };
    using enum DocumentKind;
    using enum Frame;
    using enum Method;
    using enum Arrival;
    const Case cases[] = {
        // A normal start: the splash page, then the live site, in one process.
        {{}, Local, Main, Repeatable, Load},
        {{"local"}, Other, Main, Repeatable, Load},
        {{"local", "other", "live key"}, Other, Main, Repeatable, Load},
        {{"local", "other"}, Other, Main, Form, Load},
        {{"local", "local key"}, Local, Main, Repeatable, Load},
        // The shell's page after the live site or any other origin, asked
        // for its key or not.
        {{"local", "other"}, Local, Main, Repeatable, FreshProcess},
        {{"other", "live key"}, Local, Main, Repeatable, FreshProcess},
        {{"live key"}, Local, Main, Repeatable, FreshProcess},
        // Any other origin after a page of the shell that got its key.
        {{"local", "local key"}, Other, Main, Repeatable, FreshProcess},
        {{"local key"}, Other, Main, Repeatable, FreshProcess},
        // A form is never sent twice; it is refused instead.
        {{"local", "local key"}, Other, Main, Form, Refuse},
        {{"local", "other"}, Local, Main, Form, Refuse},
        // A frame cannot move: none of another origin beside the key, and
        // the shell's pages framed anywhere (they get no bridge there).
        {{"local", "local key"}, Other, Sub, Repeatable, Refuse},
        {{"local", "local key"}, Local, Sub, Repeatable, Load},
        {{"local"}, Other, Sub, Repeatable, Load},
        {{"other", "live key"}, Local, Sub, Repeatable, Load},
        {{"other", "live key"}, Other, Sub, Repeatable, Load},
    };
    for (const auto& c : cases)
        EXPECT_EQ(after(c.steps).arriving(c.kind, c.frame, c.method), c.arrival)
            << joined(c.steps) << ": a " << (c.kind == Local ? "local" : "foreign") << " "
            << (c.frame == Main ? "main-frame" : "frame") << " document" << (c.method == Form ? " from a form" : "");
}

TEST(ProcessRecord, WhatItWasToldStaysTillTheProcessEnds) {
    // What a document brought is never undone by what comes after it.
    ProcessRecord record = after({"other", "local"});
    EXPECT_FALSE(record.may_receive(PageContext::Local));
    EXPECT_EQ(record.arriving(DocumentKind::Local, Frame::Main, Method::Repeatable), Arrival::FreshProcess);
    // The next process starts with nothing.
    record = {};
    EXPECT_TRUE(record.may_receive(PageContext::Local));
    EXPECT_EQ(record.arriving(DocumentKind::Local, Frame::Main, Method::Repeatable), Arrival::Load);
}
