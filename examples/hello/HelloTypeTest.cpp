#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HelloType.h"

namespace {

TEST(HelloTypeTest, RoundTrips)
{
    const HelloType cases[] = {
        {1, 1, "Hello, world 1"},
        {-7, 2147483647, ""},
        {0, -2147483647 - 1, std::string(5000, 'x')}, // past the stream's first growth step
    };
    for (const HelloType& sample : cases) {
        const std::vector<char> bytes = hello::serialize(sample);
        HelloType back;
        ASSERT_TRUE(hello::deserialize(bytes.data(), static_cast<int32_t>(bytes.size()), back));
        EXPECT_EQ(back.id, sample.id);
        EXPECT_EQ(back.counter, sample.counter);
        EXPECT_EQ(back.text, sample.text);
    }
}

TEST(HelloTypeTest, LayoutIsByteOrderOctetThenAlignedMembers)
{
    const std::vector<char> bytes = hello::serialize({7, 3, "hi"});
    const std::vector<char> expected = {1, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 'h', 'i', 0};
    EXPECT_EQ(bytes, expected);
}

TEST(HelloTypeTest, ReadsABigEndianSender)
{
    const char bytes[] = {0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 3, 'h', 'i', 0};
    HelloType sample;
    ASSERT_TRUE(hello::deserialize(bytes, sizeof bytes, sample));
    EXPECT_EQ(sample.id, 7);
    EXPECT_EQ(sample.counter, 3);
    EXPECT_EQ(sample.text, "hi");
}

// Whatever arrives, the reader stays inside the bytes it was given (the
// address sanitizer build checks that) and says no to what is incomplete.
TEST(HelloTypeTest, RejectsTruncatedAndOverlongInput)
{
    const std::vector<char> bytes = hello::serialize({7, 3, "hello"});
    for (size_t length = 0; length < bytes.size(); ++length) {
        const std::vector<char> cut(bytes.begin(), bytes.begin() + length);
        HelloType sample;
        EXPECT_FALSE(hello::deserialize(cut.empty() ? nullptr : cut.data(), static_cast<int32_t>(length), sample))
            << "length " << length;
    }
    std::vector<char> overlong = bytes;
    overlong[12] = 100; // the text's count, far beyond the bytes present
    HelloType sample;
    EXPECT_FALSE(hello::deserialize(overlong.data(), static_cast<int32_t>(overlong.size()), sample));
}

} // namespace
