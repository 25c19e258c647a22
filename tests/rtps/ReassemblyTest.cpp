#include "rtps/Reassembly.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rtps/PayloadPool.h"

namespace corvane {
namespace {

std::string Pattern(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
    }
    return bytes;
}

// Places `count` fragments from `first` on, as one DATA_FRAG carrying
// `length` octets of sample from the start of `first`.
bool Place(Reassembly& reassembly, PayloadPool& pool, const std::string& sample, uint32_t first, uint32_t count,
           uint32_t length)
{
    const Reassembly::Placement plan = reassembly.plan(first, count, length);
    const size_t offset = size_t{first - 1} * reassembly.fragmentSize();
    return reassembly.place(plan, sample.data() + offset, pool);
}

// Fragments come in any order, several to a DATA_FRAG or with a payload
// that ends inside one; the sample comes out as it was sent, whether its
// first fragments were kept apart before its buffer was reserved or not.
TEST(ReassemblyTest, PutsTheSampleTogetherInAnyOrder)
{
    struct Case {
        const char* name;
        uint32_t sampleSize;
        uint32_t fragmentSize;
        // {first, count, length} per DATA_FRAG
        std::vector<std::vector<uint32_t>> frags;
    };
    const Case cases[] = {
        {"in order, reserved at the first fragment", 3500, 1000, {{1, 1, 1000}, {2, 1, 1000}, {3, 1, 1000}, {4, 1, 500}}},
        {"backwards, kept apart until a sixteenth came", 64500, 1000,
         {{65, 1, 500}, {64, 1, 1000}, {63, 1, 1000}, {62, 1, 1000}, {1, 61, 61000}}},
        {"several to a DATA_FRAG, one cut short and sent again", 10000, 1000,
         {{2, 3, 2500}, {4, 1, 1000}, {1, 1, 1000}, {5, 6, 6000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PayloadPool pool;
        const std::string sample = Pattern(c.sampleSize);
        Reassembly reassembly(c.sampleSize, c.fragmentSize);
        for (const std::vector<uint32_t>& frag : c.frags) {
            EXPECT_FALSE(reassembly.complete());
            ASSERT_TRUE(Place(reassembly, pool, sample, frag[0], frag[1], frag[2]));
        }
        ASSERT_TRUE(reassembly.complete());
        EXPECT_EQ(0u, reassembly.nextMissing(1));
        std::unique_ptr<char[]> whole(reassembly.takeSample());
        ASSERT_NE(nullptr, whole);
        EXPECT_TRUE(std::string(whole.get(), c.sampleSize) == sample);
    }
}

// What a reassembly holds follows what it received: the bitmap and the
// fragments themselves until a sixteenth of the sample came, then the
// sample's buffer. A fragment received again adds nothing.
TEST(ReassemblyTest, HoldsWhatItReceived)
{
    PayloadPool pool;
    const uint32_t size = 64000;
    const std::string sample = Pattern(size);
    Reassembly reassembly(size, 1000);
    const size_t bitmap = 8;  // 64 fragments
    EXPECT_EQ(bitmap, reassembly.octets());
    ASSERT_TRUE(Place(reassembly, pool, sample, 10, 1, 1000));
    const size_t one = reassembly.octets();
    EXPECT_GE(one, bitmap + 1000);
    EXPECT_LE(one, bitmap + 1100);
    EXPECT_EQ(0u, reassembly.plan(10, 1, 1000).newOctets) << "received already";
    ASSERT_TRUE(Place(reassembly, pool, sample, 11, 2, 2000));
    EXPECT_LE(reassembly.octets(), bitmap + 3300);
    // The fourth thousand octets make a sixteenth: the buffer is reserved
    // and the fragments kept so far go into it.
    const Reassembly::Placement fourth = reassembly.plan(20, 1, 1000);
    EXPECT_EQ(bitmap + size, fourth.octetsAfter);
    ASSERT_TRUE(reassembly.place(fourth, sample.data() + 19000, pool));
    EXPECT_EQ(bitmap + size, reassembly.octets());
    for (uint32_t fragment : {10u, 11u, 12u, 20u}) {
        EXPECT_TRUE(reassembly.isReceived(fragment)) << fragment;
    }
    EXPECT_EQ(1u, reassembly.nextMissing(1));
    EXPECT_EQ(13u, reassembly.nextMissing(10));
    EXPECT_EQ(21u, reassembly.nextMissing(20));
    EXPECT_EQ(64u, reassembly.nextMissing(64));
    EXPECT_EQ(0u, reassembly.nextMissing(65));
}

} // namespace
} // namespace corvane
