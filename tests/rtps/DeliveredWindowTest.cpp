#include "rtps/DeliveredWindow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace corvane {
namespace {

constexpr int64_t kSize = DeliveredWindow::SIZE;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

SequenceNumber_t Sn(int64_t n)
{
    return Int64ToSequenceNumber(n);
}

TEST(DeliveredWindowTest, RemembersTheNumbersOfTheWindowBelowTheHighest)
{
    struct Case {
        const char* name;
        std::vector<int64_t> inserted;
        std::vector<int64_t> delivered;
        std::vector<int64_t> notDelivered;
    };
    const Case cases[] = {
        {"nothing inserted", {}, {}, {0, 1, -1, kMax, kMin}},
        {"in order", {1, 2, 3}, {1, 2, 3}, {0, 4}},
        {"out of order, gaps stay open", {5, 3, 9}, {3, 5, 9}, {4, 6, 7, 8, 10}},
        {"a duplicate changes nothing", {7, 7, 6}, {6, 7}, {5, 8}},
        {"the lowest number of the window", {kSize, 1}, {1, kSize}, {0, kSize + 1}},
        {"below the window: not remembered", {kSize + 1, 1}, {kSize + 1}, {1}},
        {"a step up clears what it passes over", {1, kSize + 1}, {kSize + 1}, {1}},
        // The slots of 1 and 4097 are the same bit.
        {"a number whose slot a newer one took", {1, 2, kSize + 1}, {2, kSize + 1}, {1, kSize}},
        {"a jump of more than the window", {3, 4, 10 * kSize}, {10 * kSize}, {3, 4, 10 * kSize - 1}},
        {"negative and zero numbers", {-2, 0}, {-2, 0}, {-1, 1}},
        {"the ends of int64", {kMin, kMax}, {kMax}, {kMin, kMax - 1}},
        {"far below the highest", {kMax, kMin}, {kMax}, {kMin}},
        {"across the 32-bit word of the wire", {0xFFFFFFFFLL, 0x100000000LL}, {0xFFFFFFFFLL, 0x100000000LL},
         {0xFFFFFFFELL, 0x100000001LL}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeliveredWindow window;
        for (int64_t n : c.inserted) {
            window.Insert(Sn(n));
        }
        for (int64_t n : c.delivered) {
            EXPECT_TRUE(window.Contains(Sn(n))) << n;
        }
        for (int64_t n : c.notDelivered) {
            EXPECT_FALSE(window.Contains(Sn(n))) << n;
        }
    }
}

TEST(DeliveredWindowTest, AWholeWindowOfNumbersIsRemembered)
{
    DeliveredWindow window;
    for (int64_t n = 1; n <= 3 * kSize; n += 2) {
        window.Insert(Sn(n));
    }
    const int64_t highest = 3 * kSize - 1;
    for (int64_t n = highest - kSize + 1; n <= highest; ++n) {
        EXPECT_EQ(n % 2 != 0, window.Contains(Sn(n))) << n;
    }
    EXPECT_FALSE(window.Contains(Sn(highest - kSize)));
}

} // namespace
} // namespace corvane
