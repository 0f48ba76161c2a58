// The service's start-up: its settings made from the deployment values, a
// failure named after the service, and its four commands routed.

#include "services/updater/updater_service.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace orvane;
using namespace orvane::testing;

TEST(UpdaterService, SetupReadsTheDeploymentAndNamesItsFailures) {
    FakeApp app;
    services::UpdaterService service;
    // The same service is set up twice in this test. This first call uses the fake app's values as
    // they stand and must succeed. The error message is read only if the expectation fails, since
    // the stream after it runs only then.
    auto ready = service.setup(app);
    EXPECT_TRUE(ready.ok()) << ready.error().message;

    // The edit goes into the app's own context, so the second setup sees it. A plain http origin
    // with insecure transport off must be refused, and the message must start with the plugin's
    // name.
    auto& deployment = app.edit_context().deployment;
    deployment.production_origin = "http://u.example";
    deployment.updater_insecure_transport = false;
    auto failed = service.setup(app);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message,
              "plugins.updater: The configured updater endpoint must use a secure protocol like `https`.");
}

TEST(UpdaterService, RoutesItsCommandsOnly) {
    FakeApp app;
    services::UpdaterService service;
    ASSERT_TRUE(service.setup(app).ok());
    auto unknown = call(service, app, "list");
    EXPECT_FALSE(unknown.handled);
    // A decoding failure is answered from the worker.
    Invocation invocation;
    // Only updateRid has the wrong type, so the error must name it. handle still returns true,
    // because that says the command was taken and not that it worked; the result comes through the
    // responder, so wait must succeed before ok and value are read.
    invocation.command = "install";
    invocation.payload = Json{{"updateRid", "one"}, {"bytesRid", 2}};
    invocation.resources = std::make_shared<ResourceTable>();
    auto answer = std::make_shared<Answer>();
    invocation.responder = answer;
    ASSERT_TRUE(service.handle(app, invocation));
    ASSERT_TRUE(answer->wait());
    EXPECT_FALSE(answer->ok());
    EXPECT_EQ(answer->value(),
              "invalid args `updateRid` for command `install`: invalid type: string \"one\", expected u32");
}
