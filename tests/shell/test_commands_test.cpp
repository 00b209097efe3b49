#include "test_commands.hpp"

#include <gtest/gtest.h>

namespace tarn::shell {
namespace {

TEST(TestCommands, LinesSplitIntoVerbIdAndTheRest) {
    struct Case {
        const char* line;
        TestCommand want;
    };
    const Case cases[] = {
        {"state 7", {"state", "7", ""}},
        {"eval 3 return document.title", {"eval", "3", "return document.title"}},
        // The rest keeps its own spaces: JSON and scripts pass unchanged.
        {"emit 4 status {\"a\": [1, 2]}", {"emit", "4", "status {\"a\": [1, 2]}"}},
        {"eval 5  x", {"eval", "5", " x"}},
        {"", {"", "", ""}},
    };
    for (const Case& c : cases) {
        const TestCommand got = parse_test_command(c.line);
        EXPECT_EQ(got.verb, c.want.verb) << c.line;
        EXPECT_EQ(got.id, c.want.id) << c.line;
        EXPECT_EQ(got.rest, c.want.rest) << c.line;
    }
    EXPECT_EQ(test_answer("3", true, "{\"a\":1}"), "3 ok {\"a\":1}");
    EXPECT_EQ(test_answer("4", false, "no-window"), "4 err no-window");
}

}  // namespace
}  // namespace tarn::shell
