// The service's start-up: its section decoded from the configuration, a
// decoding failure named after the section, and its four commands routed.

#include "services/updater/updater_service.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::testing;

// The good section comes from the fake app's own configuration, and the assertion on find stops
// the test before an end iterator could be dereferenced.
TEST(UpdaterService, SetupReadsTheSectionAndNamesItsFailures) {
    FakeApp app;
    services::UpdaterService service;
    const auto& plugins = app.context().config.plugins;
    auto section = plugins.find("updater");
    ASSERT_NE(section, plugins.end());
    auto ready = service.setup(app, &section->second);
    EXPECT_TRUE(ready.ok()) << ready.error().message;

    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"endpoints":["https://u.example/"]})", "plugins.updater: missing field `pubkey`"},
        {R"({"pubkey":"K","endpoints":["http://u.example/"]})",
         "plugins.updater: The configured updater endpoint must use a secure protocol like `https`."},
    };
    // The same service is set up again with each bad section: the first has an endpoint but no
    // key, the second a key but a plain http endpoint. Both messages open with the section's path,
    // "plugins.updater: ".
    for (const auto& c : cases) {
        Json bad = Json::parse(c.json);
        auto failed = service.setup(app, &bad);
        ASSERT_FALSE(failed.ok()) << c.json;
        EXPECT_EQ(failed.error().message, c.error);
    }
}

TEST(UpdaterService, RoutesItsCommandsOnly) {
    FakeApp app;
    services::UpdaterService service;
    const auto& plugins = app.context().config.plugins;
    ASSERT_TRUE(service.setup(app, &plugins.find("updater")->second).ok());
    auto unknown = call(service, app, "list");
    EXPECT_FALSE(unknown.handled);
    // A decoding failure is answered from the worker.
    Invocation invocation;
    invocation.command = "install";
    // updateRid is text where a u32 is expected, while bytesRid is a number, so the error names
    // updateRid.
    invocation.payload = Json{{"updateRid", "one"}, {"bytesRid", 2}};
    invocation.resources = std::make_shared<ResourceTable>();
    auto answer = std::make_shared<Answer>();
    invocation.responder = answer;
    // handle returns true because the command is known, even though its arguments are bad. The
    // error comes through the responder, so the test waits before it reads ok and value.
    ASSERT_TRUE(service.handle(app, invocation));
    ASSERT_TRUE(answer->wait());
    EXPECT_FALSE(answer->ok());
    EXPECT_EQ(answer->value(),
              "invalid args `updateRid` for command `install`: invalid type: string \"one\", expected u32");
}
