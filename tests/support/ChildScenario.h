#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace corvane {
namespace testing_support {

// Runs scenario in a child process (the test binary started again, as a
// death test is), which an alarm ends after `seconds`: a scenario that hangs
// fails the test instead of hanging the suite, and leaves no thread blocked
// behind in it. The scenario returns what went wrong, empty when nothing did;
// the child prints it, and the test fails with it.
inline void ExpectScenarioInChild(unsigned seconds, const std::function<std::string()>& scenario)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(seconds);
            const std::string fault = scenario();
            std::fprintf(stderr, "%s\n", fault.empty() ? "the scenario ran to its end" : fault.c_str());
            std::fflush(stderr);
            std::_Exit(fault.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "(a child killed by signal 14 did not end within " << seconds << " s)";
}

} // namespace testing_support
} // namespace corvane
