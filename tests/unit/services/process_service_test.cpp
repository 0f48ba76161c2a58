/*
 * Runs the exit and restart commands against a fake application that records the request instead
 * of ending the process. Both are handled yet leave the page's answer open; exit answers only when
 * its argument is bad, and then with an error.
 */
#include "services/process/process_service.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using namespace std::chrono_literals;
using testing::call;
using testing::FakeApp;
using testing::settled;

TEST(ProcessService, ExitHandsTheCodeToTheExitProcedureWithoutAnswering) {
    // The last value is the largest 32-bit signed integer; the error test uses the next one up.
    // Negative codes and 255 must arrive unchanged.
    for (int code : {0, 3, -1, 255, 2147483647}) {
        FakeApp app;
        services::ProcessService service;
        auto called = call(service, app, "exit", {{"code", code}});
        EXPECT_TRUE(called.handled);
        EXPECT_EQ(app.exit_code(), std::optional<int>(code));
        EXPECT_EQ(app.restarts(), 0);
        // The wait has to run out: an answer within 50 ms fails the test.
        EXPECT_FALSE(called.answer->wait(50ms));
    }
}

TEST(ProcessService, ExitArgumentErrors) {
    FakeApp app;
    services::ProcessService service;
    const std::pair<Json, const char*> cases[] = {
        {Json::object(), "invalid args `code` for command `exit`: command exit missing required key code"},
        {{{"code", "3"}}, "invalid args `code` for command `exit`: invalid type: string \"3\", expected i32"},
        {{{"code", 2147483648LL}},
         "invalid args `code` for command `exit`: invalid value: integer `2147483648`, "
         "expected i32"},
    };
    for (const auto& [args, text] : cases)
        EXPECT_EQ(settled(call(service, app, "exit", args)), std::make_pair(false, Json(text))) << args;
    // All the bad calls share one application, so this shows that none of them reached the exit
    // procedure.
    EXPECT_EQ(app.exit_code(), std::nullopt);
}

TEST(ProcessService, RestartRequestsARestart) {
    FakeApp app;
    services::ProcessService service;
    auto called = call(service, app, "restart");
    EXPECT_TRUE(called.handled);
    EXPECT_EQ(app.restarts(), 1);
    EXPECT_EQ(app.exit_code(), std::nullopt);
    EXPECT_FALSE(called.answer->wait(50ms));
    EXPECT_FALSE(call(service, app, "kill").handled);
}

} // namespace
} // namespace orvane
