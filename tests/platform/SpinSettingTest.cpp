#include "platform/SpinSetting.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(SpinSettingTest, OnlyAnExplicitOneTurnsSpinningOn)
{
    struct Case {
        const char* setting;
        bool allowed;
    };
    const Case cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"", false}, {"yes", false}, {"10", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(SpinAllowedFor(c.setting), c.allowed)
            << "CORVANE_SPIN=" << (c.setting != nullptr ? c.setting : "(unset)");
    }
}

} // namespace
} // namespace corvane
