// The App contract's worker calls (core/app.h), driven through the test App,
// whose compiled context needs this layer.

#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace orvane {
namespace {

using testing::Answer;
using testing::FakeApp;

TEST(WorkerPool, AnExceptionInACallsWorkRejectsThatCall) {
    FakeApp app;
    struct Case {
        std::function<void(Invocation&)> work;
        std::string expected;
    } cases[] = {
        {[](Invocation&) { throw std::runtime_error("disk on fire"); }, "internal error: disk on fire"},
        {[](Invocation&) { throw 7; }, "internal error"},
    };
    for (auto& c : cases) {
        Invocation call;
        auto answer = std::make_shared<Answer>();
        call.responder = answer;
        app.spawn_call(std::move(call), c.work);
        ASSERT_TRUE(answer->wait());
        EXPECT_FALSE(answer->ok());
        EXPECT_EQ(answer->value(), Json(c.expected));
    }
    // The pool still serves calls afterwards.
    Invocation call;
    auto answer = std::make_shared<Answer>();
    call.responder = answer;
    app.spawn_call(std::move(call), [](Invocation& c) { c.resolve(Json(1)); });
    ASSERT_TRUE(answer->wait());
    EXPECT_TRUE(answer->ok());
    EXPECT_EQ(answer->count(), 1);
}

} // namespace
} // namespace orvane
