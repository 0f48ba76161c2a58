// The user's environment against the one the shell gives the engine: the
// shell reads the user's values, and programs it starts get them back.

#include "base/user_environment.h"
#include "base/xdg.h"

#include <gtest/gtest.h>

#include <string>

using namespace orvane;

namespace {

std::string value_in(char** environment, const char* name) {
    const char* value = g_environ_getenv(environment, name);
    return value ? value : "<unset>";
}

} // namespace

TEST(UserEnvironment, TheEngineGetsItsOwnValuesAndEveryoneElseTheUsers) {
    g_setenv("ORVANE_TEST_SET", "the user's", TRUE);
    g_unsetenv("ORVANE_TEST_UNSET");
    user_environment::override_for_engine("ORVANE_TEST_SET", "the engine's");
    user_environment::override_for_engine("ORVANE_TEST_UNSET", "the engine's too");
    // A second override changes the process's value, not what the user had.
    user_environment::override_for_engine("ORVANE_TEST_SET", "the engine's, later");

    // This process, and so the engine's processes, see the new values.
    EXPECT_STREQ(g_getenv("ORVANE_TEST_SET"), "the engine's, later");
    EXPECT_STREQ(g_getenv("ORVANE_TEST_UNSET"), "the engine's too");
    // The shell's own code reads the user's.
    EXPECT_STREQ(user_environment::get("ORVANE_TEST_SET"), "the user's");
    EXPECT_EQ(user_environment::get("ORVANE_TEST_UNSET"), nullptr);
    EXPECT_STREQ(env("ORVANE_TEST_SET"), "the user's");
    EXPECT_EQ(env("ORVANE_TEST_UNSET"), nullptr);
    // Anything not overridden is read as it is now.
    g_setenv("ORVANE_TEST_OTHER", "as it is", TRUE);
    EXPECT_STREQ(user_environment::get("ORVANE_TEST_OTHER"), "as it is");

    GStrvPtr programs = user_environment::for_programs();
    EXPECT_EQ(value_in(programs.get(), "ORVANE_TEST_SET"), "the user's");
    EXPECT_EQ(value_in(programs.get(), "ORVANE_TEST_UNSET"), "<unset>");
    EXPECT_EQ(value_in(programs.get(), "ORVANE_TEST_OTHER"), "as it is");
}
