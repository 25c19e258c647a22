#include "platform/Utility.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace corvane {
namespace {

using Pieces = std::vector<std::string>;

TEST(UtilityTest, SplitSearchesFromIndexOneAndKeepsDelimiters)
{
    struct Case {
        std::string text;
        char delimiter;
        int maxPieces;
        Pieces expected;
    };
    const Case cases[] = {
        {"", '/', 10, {}},
        {"a", '/', 10, {"a"}},
        {"abc", '/', 10, {"abc"}},
        {"a/b/c", '/', 10, {"a", "/b", "/c"}},
        {"a//b", '/', 10, {"a", "/", "/b"}},
        {"/", '/', 10, {"/"}},
        {"/a/b", '/', 10, {"/a", "/b"}},
        {"a/b/c", '/', 2, {"a", "/b/c"}},
        {"a/b/c", '/', 1, {"a/b/c"}},
        {"a/b/c", '/', 0, {"a/b/c"}},
        {"a/b/c", '/', -5, {"a/b/c"}},
        {"a/", '/', 10, {"a", "/"}},
        {"struct Foo {", ' ', 10, {"struct", " Foo", " {"}},
        {"Shapes.ver2.idl", '.', 10, {"Shapes", ".ver2", ".idl"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Split(c.text, c.delimiter, c.maxPieces), c.expected)
            << "text '" << c.text << "' max " << c.maxPieces;
}

TEST(UtilityTest, TrimRemovesBlanksOnly)
{
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {" a b ", "a b"},
        {"\tx ", "\tx"},
        {"x\r\n", "x\r\n"},
        {"abc", "abc"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        std::string& result = Trim(text);
        EXPECT_EQ(text, c.expected) << "text '" << c.text << "'";
        EXPECT_EQ(&result, &text);
    }
}

TEST(UtilityTest, StringToIntReadsLikeAStream)
{
    struct Case {
        std::string text;
        int expected;
    };
    const Case cases[] = {
        {"42abc", 42},
        {"  -7", -7},
        {"+13", 13},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"\n\t 8", 8},
        {"2147483647", INT_MAX},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StringToInt(c.text), c.expected) << "text '" << c.text << "'";
}

TEST(UtilityTest, IntToStringWritesPlainDecimal)
{
    EXPECT_EQ(IntToString(-15), "-15");
    EXPECT_EQ(IntToString(0), "0");
    EXPECT_EQ(IntToString(7), "7");
    EXPECT_EQ(IntToString(INT_MIN), "-2147483648");
    EXPECT_EQ(IntToString(INT_MAX), "2147483647");
}

TEST(UtilityTest, RegexMatchFourOperators)
{
    struct Case {
        const char* pattern;
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {"part", "my_partition", 1},
        {"^part", "my_partition", 0},
        {"^my", "my_partition", 1},
        {"a.c$", "xxabc", 1},
        {"a.c$", "xxabcd", 0},
        {"ab*c", "ac", 1},
        {"ab*c", "abbbc", 1},
        {"ab*c", "adc", 0},
        {"*a", "*a", 1},
        {"*a", "a", 0},
        {"", "anything", 1},
        {"", "", 1},
        {"$", "", 1},
        {"$", "abc", 1},
        {"^$", "", 1},
        {"^$", "x", 0},
        {"a$b", "a$b", 1},
        {"a^b", "a^b", 1},
        {".*", "", 1},
        {"^.*x$", "abcx", 1},
        {"^.*x$", "abcxy", 0},
        {"x", "", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RegexMatch(c.pattern, c.text), c.expected)
            << "pattern '" << c.pattern << "' text '" << c.text << "'";
}

TEST(UtilityTest, RegexMatchRefusesNullArguments)
{
    EXPECT_EQ(RegexMatch(nullptr, "a"), 0);
    EXPECT_EQ(RegexMatch("a", nullptr), 0);
}

TEST(UtilityTest, NegativeSleepsReturnAtOnce)
{
    // A negative duration must not turn into an almost endless wait; the
    // bound is generous, it only has to tell "at once" from "forever".
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SleepMs(-1), 0);
    EXPECT_EQ(SleepSec(-1), 0);
    EXPECT_EQ(SleepSec(INT_MIN), 0);
    SleepFor(-1);
    SleepFor(0);
    EXPECT_EQ(SleepMs(0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(UtilityTest, SleepMsWaitsAtLeastTheDuration)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SleepMs(20), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

} // namespace
} // namespace corvane
