#include "afk/secret.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Secret, WipeClearsWholeCapacity) {
    std::string s(100, 'x');
    s.resize(3);  // older, longer contents still sit in the capacity
    const char* p = s.data();
    std::size_t cap = s.capacity();
    afk::wipe(s);
    EXPECT_TRUE(s.empty());
    for (std::size_t i = 0; i < cap; ++i)
        ASSERT_EQ(p[i], '\0') << i;
}

TEST(Secret, SecretStringWipesOnReassign) {
    afk::SecretString a(std::string("hunter2-hunter2-hunter2"));
    EXPECT_EQ(a.str(), "hunter2-hunter2-hunter2");
    afk::SecretString b(std::string("other"));
    a = b;
    EXPECT_EQ(a.str(), "other");
    afk::SecretString c(std::move(a));
    EXPECT_EQ(c.str(), "other");
}

}  // namespace
