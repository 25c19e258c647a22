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
        ASSERT_EQ(hello::deserialize(bytes.data(), static_cast<int32_t>(bytes.size()), back), hello::ReadResult::ok);
        EXPECT_EQ(back.id, sample.id);
        EXPECT_EQ(back.counter, sample.counter);
        EXPECT_EQ(back.text, sample.text);
    }
}

// The encapsulation header other DDS implementations write and expect:
// CDR_LE (00 01) and two option octets, then the members.
TEST(HelloTypeTest, LayoutIsTheEncapsulationHeaderThenAlignedMembers)
{
    const std::vector<char> bytes = hello::serialize({7, 3, "hi"});
    const std::vector<char> expected = {0, 1, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 'h', 'i', 0};
    EXPECT_EQ(bytes, expected);
}

TEST(HelloTypeTest, ReadsEveryRepresentationOfThisType)
{
    const struct {
        const char* what;
        std::vector<char> bytes;
    } cases[] = {
        {"CDR_LE", {0, 1, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 'h', 'i', 0}},
        {"CDR_BE", {0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 3, 'h', 'i', 0}},
        // XCDR2 writes this final struct of 4-octet members and a string alike;
        // its options carry the padding count.
        {"PLAIN_CDR2_LE", {0, 7, 0, 1, 7, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 'h', 'i', 0, 0}},
        {"PLAIN_CDR2_BE", {0, 6, 0, 0, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 3, 'h', 'i', 0}},
    };
    for (const auto& c : cases) {
        HelloType sample;
        ASSERT_EQ(hello::deserialize(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), sample),
                  hello::ReadResult::ok)
            << c.what;
        EXPECT_EQ(sample.id, 7) << c.what;
        EXPECT_EQ(sample.counter, 3) << c.what;
        EXPECT_EQ(sample.text, "hi") << c.what;
    }
}

TEST(HelloTypeTest, APayloadWithoutTheEncapsulationHeaderIsNamedAsSuch)
{
    const struct {
        const char* what;
        std::vector<char> bytes;
    } cases[] = {
        {"a byte-order octet alone", {1, 0, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 'h', 'i', 0}},
        {"a parameter list (PL_CDR_LE)", {0, 3, 0, 0, 7, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 'h', 'i', 0}},
        {"shorter than the header", {0, 1, 0}},
    };
    for (const auto& c : cases) {
        HelloType sample;
        EXPECT_EQ(hello::deserialize(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), sample),
                  hello::ReadResult::noEncapsulation)
            << c.what;
    }
}

// Whatever arrives, the reader stays inside the bytes it was given (the
// address sanitizer build checks that) and says no to what is incomplete.
TEST(HelloTypeTest, RejectsTruncatedAndOverlongInput)
{
    const std::vector<char> bytes = hello::serialize({7, 3, "hello"});
    for (size_t length = 0; length < bytes.size(); ++length) {
        const std::vector<char> cut(bytes.begin(), bytes.begin() + length);
        HelloType sample;
        EXPECT_NE(hello::deserialize(cut.empty() ? nullptr : cut.data(), static_cast<int32_t>(length), sample),
                  hello::ReadResult::ok)
            << "length " << length;
    }
    std::vector<char> overlong = bytes;
    overlong[12] = 100; // the text's count, far beyond the bytes present
    HelloType sample;
    EXPECT_EQ(hello::deserialize(overlong.data(), static_cast<int32_t>(overlong.size()), sample),
              hello::ReadResult::malformed);
}

} // namespace
