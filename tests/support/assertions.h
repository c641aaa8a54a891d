// Assertion helpers for GoogleTest.
#ifndef ZORNIK_TESTS_ASSERTIONS_H
#define ZORNIK_TESTS_ASSERTIONS_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace fixture {

// Passes when text ends with tail: EXPECT_TRUE(ends_with(r.out, "\nERROR:
// ...")). A failure shows how text ends instead, a little more of it than
// tail's length, escapes and all.
inline ::testing::AssertionResult ends_with(const std::string &text, const std::string &tail)
{
    if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
        return ::testing::AssertionSuccess() << "ends with " << ::testing::PrintToString(tail);
    std::string::size_type shown = std::min(text.size(), tail.size() + 20);
    return ::testing::AssertionFailure() << (text.size() > shown ? "..." : "")
                                         << ::testing::PrintToString(text.substr(text.size() - shown))
                                         << " does not end with " << ::testing::PrintToString(tail);
}

}  // namespace fixture

#endif
