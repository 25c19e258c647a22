// CDR.h first: it must compile on its own for applications.
#include "core/CDR.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace corvane {
namespace {

using Bytes = std::vector<unsigned char>;

// A buffer the stream may release on growth (new[]), filled with a marker so
// that unwritten padding shows.
unsigned char* MarkedBuffer(size_t size, unsigned char marker = 0xAA) {
    unsigned char* buffer = new unsigned char[size];
    std::memset(buffer, marker, size);
    return buffer;
}

// Releases whatever buffer the stream ends up with.
struct OwnedStream {
    CDR cdr;
    explicit OwnedStream(CDR stream = CDR()) : cdr(stream) {}
    ~OwnedStream() { delete[] cdr.GetBufferPtr(); }
    OwnedStream(const OwnedStream&) = delete;
    OwnedStream& operator=(const OwnedStream&) = delete;
    Bytes Content() const { return Bytes(cdr.GetBufferPtr(), cdr.GetBufferPtr() + cdr.GetContentLen()); }
};

template <typename T>
T At(const unsigned char* buffer, size_t offset) {
    T value;
    std::memcpy(&value, buffer + offset, sizeof value);
    return value;
}

// --- growth and alignment ---------------------------------------------------

TEST(CDRLayout, FirstLongIntoEmptyStreamAllocatesOneStep) {
    OwnedStream s;
    ASSERT_EQ(1, s.cdr.PutLong(5));
    EXPECT_EQ(4096u, s.cdr.GetBufferLen());
    EXPECT_EQ(4u, s.cdr.GetContentLen());
    EXPECT_EQ(4092u, s.cdr.BytesRemaining());
    EXPECT_EQ(5, At<int32_t>(s.cdr.GetBufferPtr(), 0));
}

TEST(CDRLayout, PaddingIsSkippedButNeverWritten) {
    struct Case {
        const char* name;
        std::function<uint8_t(CDR&)> put;
        size_t valueOffset;
        size_t valueSize;
        size_t contentLen;
    };
    const Case cases[] = {
        {"short", [](CDR& c) { return c.PutShort(0x1234); }, 2, 2, 4},
        {"long", [](CDR& c) { return c.PutLong(0x12345678); }, 4, 4, 8},
        {"long long", [](CDR& c) { return c.PutLongLong(0x1122334455667788LL); }, 8, 8, 16},
        // The long double slot is 16 bytes; only its first 8 are written.
        {"long double", [](CDR& c) { return c.PutLongDouble(2.5L); }, 16, 8, 32},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        OwnedStream s(CDR(MarkedBuffer(64), 64));
        ASSERT_EQ(1, s.cdr.PutOctet(1));
        ASSERT_EQ(1, tc.put(s.cdr));
        EXPECT_EQ(tc.contentLen, s.cdr.GetContentLen());
        EXPECT_EQ(64u - tc.contentLen, s.cdr.BytesRemaining());
        const unsigned char* b = s.cdr.GetBufferPtr();
        EXPECT_EQ(1, b[0]);
        for (size_t i = 1; i < tc.contentLen; ++i) {
            const bool inValue = i >= tc.valueOffset && i < tc.valueOffset + tc.valueSize;
            if (!inValue) {
                EXPECT_EQ(0xAA, b[i]) << "byte " << i;
            }
        }
    }
}

TEST(CDRLayout, LongDoubleIsTheDoubleAtTheSlotStart) {
    OwnedStream s;
    ASSERT_EQ(1, s.cdr.PutOctet(7));
    ASSERT_EQ(1, s.cdr.PutLongDouble(-3.25L));
    EXPECT_EQ(-3.25, At<double>(s.cdr.GetBufferPtr(), 16));
    EXPECT_EQ(32u, s.cdr.GetContentLen());
}

TEST(CDRLayout, GrowSizes) {
    struct Case {
        uint64_t capacity;
        uint64_t wanted;
        uint64_t expected;
    };
    const Case cases[] = {
        {0, 0, 4096},        {100, 0, 4196},      {4095, 0, 8191},     {4096, 0, 8192},
        {4096, 5000, 8192},  {4096, 8191, 8192},  {4096, 8192, 8192},  {4096, 10000, 10000},
        {4096, 100, 4096},   {4096, 4096, 4096},  {0, 1, 4096},        {0, 5000, 5000},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << tc.capacity << " wanted " << tc.wanted);
        unsigned char* original = tc.capacity > 0 ? MarkedBuffer(tc.capacity, 0x5C) : nullptr;
        OwnedStream s(CDR(original, static_cast<unsigned int>(tc.capacity)));
        const uint64_t used = std::min<uint64_t>(tc.capacity, 3);
        ASSERT_EQ(1, s.cdr.SkipBytes(static_cast<unsigned int>(used)));
        ASSERT_EQ(1, s.cdr.Grow(tc.wanted));
        EXPECT_EQ(tc.expected, s.cdr.GetBufferLen());
        EXPECT_EQ(used, s.cdr.GetContentLen());
        EXPECT_EQ(tc.expected - used, s.cdr.BytesRemaining());
        if (tc.expected == tc.capacity) {
            EXPECT_EQ(original, s.cdr.GetBufferPtr());
            continue;
        }
        // Used bytes carried over, the rest zero-filled.
        const unsigned char* b = s.cdr.GetBufferPtr();
        for (uint64_t i = 0; i < tc.expected; ++i) {
            ASSERT_EQ(i < used ? 0x5C : 0, b[i]) << "byte " << i;
        }
    }
}

TEST(CDRLayout, WritesGrowWhenFull) {
    // A full stream grows by the automatic rule, a byte run by what it needs.
    OwnedStream full(CDR(MarkedBuffer(4096), 4096));
    ASSERT_EQ(1, full.cdr.SkipBytes(4096));
    ASSERT_EQ(1, full.cdr.PutByte(9));
    EXPECT_EQ(8192u, full.cdr.GetBufferLen());
    EXPECT_EQ(4097u, full.cdr.GetContentLen());
    EXPECT_EQ(9, full.cdr.GetBufferPtr()[4096]);

    OwnedStream small(CDR(MarkedBuffer(100), 100));
    ASSERT_EQ(1, small.cdr.SkipBytes(98));
    ASSERT_EQ(1, small.cdr.PutLong(1));
    EXPECT_EQ(4196u, small.cdr.GetBufferLen());
    EXPECT_EQ(104u, small.cdr.GetContentLen());

    const Bytes run(5000, 0x42);
    OwnedStream bytes;
    ASSERT_EQ(1, bytes.cdr.PutByteStr(run.data(), static_cast<unsigned short>(run.size())));
    EXPECT_EQ(5000u, bytes.cdr.GetBufferLen());
    EXPECT_EQ(run, bytes.Content());

    const std::string text(6000, 'x');
    OwnedStream str;
    ASSERT_EQ(1, str.cdr.PutString(text.c_str()));
    EXPECT_EQ(4u + 6001u, str.cdr.GetContentLen());
    EXPECT_EQ(6001u, At<uint32_t>(str.cdr.GetBufferPtr(), 0));
    EXPECT_EQ(0, str.cdr.GetBufferPtr()[4 + 6000]);
}

// --- round trips ------------------------------------------------------------

// One value of every type, and the bytes they make at their aligned offsets,
// written by hand in both byte orders.
void PutAll(CDR& c) {
    ASSERT_EQ(1, c.PutOctet(0x11));
    ASSERT_EQ(1, c.PutShort(-2));
    ASSERT_EQ(1, c.PutUShort(0xBEEF));
    ASSERT_EQ(1, c.PutLong(-123456789));
    ASSERT_EQ(1, c.PutULong(0xDEADBEEFu));
    ASSERT_EQ(1, c.PutFloat(1.5f));
    ASSERT_EQ(1, c.PutLongLong(-0x0102030405060708LL));
    ASSERT_EQ(1, c.PutULongLong(0xF1E2D3C4B5A69788ULL));
    ASSERT_EQ(1, c.PutDouble(-2.25));
    ASSERT_EQ(1, c.PutLongDouble(3.5L));
    ASSERT_EQ(1, c.PutChar('A'));
    ASSERT_EQ(1, c.PutBoolean(true));
    ASSERT_EQ(1, c.PutWChar(static_cast<wchar_t>(0x4E2D)));
    ASSERT_EQ(1, c.PutByte(0xFE));
    ASSERT_EQ(1, c.PutString("hi"));
    const unsigned char run[3] = {1, 2, 3};
    ASSERT_EQ(1, c.PutByteStr(run, 3));
}

void GetAll(CDR& c) {
    unsigned char octet = 0, byte = 0, boolean = 0;
    int16_t s = 0;
    uint16_t us = 0;
    int32_t l = 0;
    uint32_t ul = 0;
    float f = 0;
    int64_t ll = 0;
    uint64_t ull = 0;
    double d = 0;
    long double ld = 0;
    char ch = 0;
    wchar_t wc = 0;
    char* text = nullptr;
    unsigned char run[3] = {};
    ASSERT_EQ(1, c.GetOctet(octet));
    ASSERT_EQ(1, c.GetShort(s));
    ASSERT_EQ(1, c.GetUShort(us));
    ASSERT_EQ(1, c.GetLong(l));
    ASSERT_EQ(1, c.GetULong(ul));
    ASSERT_EQ(1, c.GetFloat(f));
    ASSERT_EQ(1, c.GetLongLong(ll));
    ASSERT_EQ(1, c.GetULongLong(ull));
    ASSERT_EQ(1, c.GetDouble(d));
    ASSERT_EQ(1, c.GetLongDouble(ld));
    ASSERT_EQ(1, c.GetChar(ch));
    ASSERT_EQ(1, c.GetBoolean(boolean));
    ASSERT_EQ(1, c.GetWChar(wc));
    ASSERT_EQ(1, c.GetByte(byte));
    ASSERT_EQ(1, c.GetString(text));
    const std::string textCopy = text;
    delete[] text;
    ASSERT_EQ(1, c.GetByteStr(run, 3));
    EXPECT_EQ(0x11, octet);
    EXPECT_EQ(-2, s);
    EXPECT_EQ(0xBEEF, us);
    EXPECT_EQ(-123456789, l);
    EXPECT_EQ(0xDEADBEEFu, ul);
    EXPECT_EQ(1.5f, f);
    EXPECT_EQ(-0x0102030405060708LL, ll);
    EXPECT_EQ(0xF1E2D3C4B5A69788ULL, ull);
    EXPECT_EQ(-2.25, d);
    EXPECT_EQ(3.5L, ld);
    EXPECT_EQ('A', ch);
    EXPECT_EQ(1, boolean);
    EXPECT_EQ(static_cast<wchar_t>(0x4E2D), wc);
    EXPECT_EQ(0xFE, byte);
    EXPECT_EQ("hi", textCopy);
    EXPECT_EQ(Bytes({1, 2, 3}), Bytes(run, run + 3));
    EXPECT_EQ(0u, c.BytesRemaining());
}

struct Field {
    size_t offset;
    Bytes littleEndian;  // the bytes as a little-endian writer stores them
    bool reverses;       // a multi-byte number (not characters or raw bytes)
};

const std::vector<Field>& AllFields() {
    static const std::vector<Field> fields = {
        {0, {0x11}, false},
        {2, {0xFE, 0xFF}, true},
        {4, {0xEF, 0xBE}, true},
        {8, {0xEB, 0x32, 0xA4, 0xF8}, true},
        {12, {0xEF, 0xBE, 0xAD, 0xDE}, true},
        {16, {0x00, 0x00, 0xC0, 0x3F}, true},
        {24, {0xF8, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE}, true},
        {32, {0x88, 0x97, 0xA6, 0xB5, 0xC4, 0xD3, 0xE2, 0xF1}, true},
        {40, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xC0}, true},
        {48, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x40}, true},
        {64, {'A'}, false},
        {65, {0x01}, false},
        {66, {0x2D, 0x4E}, true},
        {68, {0xFE}, false},
        {72, {0x03, 0x00, 0x00, 0x00}, true},
        {76, {'h', 'i', 0x00}, false},
        {79, {0x01, 0x02, 0x03}, false},
    };
    return fields;
}
const size_t kAllFieldsLen = 82;

Bytes Image(bool bigEndian) {
    Bytes image(kAllFieldsLen, 0);
    for (const Field& f : AllFields()) {
        Bytes bytes = f.littleEndian;
        if (bigEndian && f.reverses) {
            std::reverse(bytes.begin(), bytes.end());
        }
        std::copy(bytes.begin(), bytes.end(), image.begin() + f.offset);
    }
    return image;
}

TEST(CDRRoundTrip, WritesHostOrderAtAlignedOffsets) {
    OwnedStream s;
    PutAll(s.cdr);
    EXPECT_EQ(Image(false), s.Content());
}

TEST(CDRRoundTrip, ReadsBackEveryTypeInBothByteOrders) {
    struct Case {
        const char* name;
        bool bigEndian;
        int byteOrder;
    };
    const Case cases[] = {{"little-endian data", false, 1}, {"big-endian data, swapping", true, 0}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Exactly sized so that any read past the data trips the sanitizer.
        Bytes image = Image(tc.bigEndian);
        CDR c(image.data(), static_cast<unsigned int>(image.size()), tc.byteOrder);
        GetAll(c);
        EXPECT_EQ(image.size(), c.GetContentLen());
    }
}

TEST(CDRRoundTrip, SwappedLongHasLastByteLeast) {
    unsigned char data[4] = {0x01, 0x02, 0x03, 0x04};
    CDR c(data, 4);
    c.SetByteSwap(1);
    int32_t value = 0;
    ASSERT_EQ(1, c.GetLong(value));
    EXPECT_EQ(0x01020304, value);
}

TEST(CDRRoundTrip, EdgeValues) {
    OwnedStream s;
    ASSERT_EQ(1, s.cdr.PutLong(INT32_MIN));
    ASSERT_EQ(1, s.cdr.PutLongLong(INT64_MIN));
    ASSERT_EQ(1, s.cdr.PutULongLong(UINT64_MAX));
    ASSERT_EQ(1, s.cdr.PutDouble(-0.0));
    ASSERT_EQ(1, s.cdr.PutBoolean(false));
    // A wide char beyond 16 bits keeps only its low 16 on the wire.
    ASSERT_EQ(1, s.cdr.PutWChar(static_cast<wchar_t>(0x1F600)));
    CDR r(s.cdr.GetBufferPtr(), static_cast<unsigned int>(s.cdr.GetContentLen()));
    int32_t l = 0;
    int64_t ll = 0;
    uint64_t ull = 0;
    double d = 1;
    unsigned char b = 7;
    wchar_t wc = 0;
    ASSERT_EQ(1, r.GetLong(l));
    ASSERT_EQ(1, r.GetLongLong(ll));
    ASSERT_EQ(1, r.GetULongLong(ull));
    ASSERT_EQ(1, r.GetDouble(d));
    ASSERT_EQ(1, r.GetBoolean(b));
    ASSERT_EQ(1, r.GetWChar(wc));
    EXPECT_EQ(INT32_MIN, l);
    EXPECT_EQ(INT64_MIN, ll);
    EXPECT_EQ(UINT64_MAX, ull);
    EXPECT_TRUE(d == 0.0 && std::signbit(d));
    EXPECT_EQ(0, b);
    EXPECT_EQ(static_cast<wchar_t>(0xF600), wc);
}

TEST(CDRRoundTrip, BooleanIsOneOnlyForByteOne) {
    unsigned char data[3] = {1, 2, 0};
    CDR c(data, 3);
    const unsigned char expected[3] = {1, 0, 0};
    for (unsigned char want : expected) {
        unsigned char value = 9;
        ASSERT_EQ(1, c.GetBoolean(value));
        EXPECT_EQ(want, value);
    }
}

// --- reads that fall short --------------------------------------------------

TEST(CDRShortRead, ReturnsZeroAndKeepsTheCursor) {
    struct Case {
        const char* name;
        unsigned int contentLen;  // bytes readable from offset 0
        unsigned int skipFirst;   // bytes passed before the failing read
        std::function<uint8_t(CDR&)> read;
    };
    unsigned char u8 = 0;
    char c8 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    float f32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    double f64 = 0;
    long double ld = 0;
    unsigned char run[8] = {};
    const Case cases[] = {
        {"byte", 0, 0, [&](CDR& c) { return c.GetByte(u8); }},
        {"char", 2, 2, [&](CDR& c) { return c.GetChar(c8); }},
        {"octet", 1, 1, [&](CDR& c) { return c.GetOctet(u8); }},
        {"short", 1, 0, [&](CDR& c) { return c.GetShort(i16); }},
        {"ushort with padding", 3, 1, [&](CDR& c) { return c.GetUShort(u16); }},
        {"long", 3, 0, [&](CDR& c) { return c.GetLong(i32); }},
        {"long with padding", 7, 1, [&](CDR& c) { return c.GetLong(i32); }},
        {"ulong", 2, 0, [&](CDR& c) { return c.GetULong(u32); }},
        {"float", 3, 0, [&](CDR& c) { return c.GetFloat(f32); }},
        {"long long", 7, 0, [&](CDR& c) { return c.GetLongLong(i64); }},
        {"ulong long with padding", 15, 1, [&](CDR& c) { return c.GetULongLong(u64); }},
        {"double", 4, 0, [&](CDR& c) { return c.GetDouble(f64); }},
        {"long double, value present but slot short", 15, 0, [&](CDR& c) { return c.GetLongDouble(ld); }},
        {"long double with padding", 31, 1, [&](CDR& c) { return c.GetLongDouble(ld); }},
        {"byte run", 7, 0, [&](CDR& c) { return c.GetByteStr(run, 8); }},
        {"byte run to null", 8, 0, [&](CDR& c) { return c.GetByteStr(nullptr, 8); }},
        {"skip bytes", 5, 1, [&](CDR& c) { return c.SkipBytes(5); }},
        {"skip aligned", 7, 1, [&](CDR& c) { return c.Skip(4); }},
        {"skip zero", 8, 1, [&](CDR& c) { return c.Skip(0); }},
        {"skip negative", 8, 1, [&](CDR& c) { return c.Skip(-4); }},
        {"skip not a power of two", 8, 1, [&](CDR& c) { return c.Skip(3); }},
        {"string count", 3, 0, [&](CDR& c) { char* t = nullptr; return c.GetString(t); }},
        {"skip string count", 3, 0, [&](CDR& c) { return c.SkipString(); }},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        unsigned char data[32];
        std::memset(data, 0x77, sizeof data);
        CDR c(data, sizeof data);
        c.SetContentLen(tc.contentLen);
        ASSERT_EQ(1, c.SkipBytes(tc.skipFirst));
        const uint64_t offset = c.GetContentLen();
        const uint64_t remaining = c.BytesRemaining();
        EXPECT_EQ(0, tc.read(c));
        EXPECT_EQ(offset, c.GetContentLen());
        EXPECT_EQ(remaining, c.BytesRemaining());
    }
    EXPECT_EQ(0, i32);  // a failed read leaves the output alone
}

TEST(CDRShortRead, BooleanAndWideCharBecomeZero) {
    unsigned char data[1] = {1};
    CDR c(data, 1);
    c.SetContentLen(0);
    unsigned char b = 5;
    wchar_t wc = L'x';
    EXPECT_EQ(0, c.GetBoolean(b));
    EXPECT_EQ(0, b);
    EXPECT_EQ(0, c.GetWChar(wc));
    EXPECT_EQ(0, wc);
}

// --- strings ----------------------------------------------------------------

TEST(CDRString, EmptyAndNullWriteCountOneAndZeroByte) {
    const char* texts[] = {"", nullptr};
    for (const char* text : texts) {
        SCOPED_TRACE(text == nullptr ? "null" : "empty");
        OwnedStream s;
        ASSERT_EQ(1, s.cdr.PutString(text));
        EXPECT_EQ(Bytes({1, 0, 0, 0, 0}), s.Content());
    }
}

TEST(CDRString, RemoteCountsNeverReadOutsideTheBuffer) {
    struct Case {
        const char* name;
        Bytes data;  // exactly sized: an over-read trips the sanitizer
        uint8_t result;
        const char* text;       // on success
        uint64_t offsetAfter;   // cursor after GetString and after SkipString
    };
    const Case cases[] = {
        {"terminated", {3, 0, 0, 0, 'a', 'b', 0}, 1, "ab", 7},
        {"count 0", {0, 0, 0, 0}, 1, "", 4},
        {"missing terminator", {3, 0, 0, 0, 'a', 'b', 'c'}, 1, "abc", 7},
        {"zero inside", {3, 0, 0, 0, 'a', 0, 'c'}, 1, "a", 7},
        {"count one beyond", {4, 0, 0, 0, 'a', 'b', 0}, 0, nullptr, 4},
        {"huge count", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, 0, nullptr, 4},
        {"count larger than any allocation", {0x00, 0x00, 0x00, 0x80}, 0, nullptr, 4},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Bytes data = tc.data;
        CDR get(data.data(), static_cast<unsigned int>(data.size()));
        char* text = nullptr;
        ASSERT_EQ(tc.result, get.GetString(text));
        EXPECT_EQ(tc.offsetAfter, get.GetContentLen());
        if (tc.result == 1) {
            ASSERT_NE(nullptr, text);
            EXPECT_STREQ(tc.text, text);
            delete[] text;
        } else {
            EXPECT_EQ(nullptr, text);
        }
        CDR skip(data.data(), static_cast<unsigned int>(data.size()));
        EXPECT_EQ(tc.result, skip.SkipString());
        EXPECT_EQ(tc.offsetAfter, skip.GetContentLen());
    }
}

TEST(CDRString, SecondReadStartsAfterTheConsumedCount) {
    Bytes data = {9, 0, 0, 0, 2, 0, 0, 0, 'z', 0};
    CDR c(data.data(), static_cast<unsigned int>(data.size()));
    char* text = nullptr;
    EXPECT_EQ(0, c.GetString(text));
    EXPECT_EQ(4u, c.GetContentLen());
    ASSERT_EQ(1, c.GetString(text));
    EXPECT_STREQ("z", text);
    delete[] text;
}

// --- set-up, limits and copies ----------------------------------------------

TEST(CDRSetup, ConstructionAndByteSwapCodes) {
    CDR empty;
    EXPECT_EQ(nullptr, empty.GetBufferPtr());
    EXPECT_EQ(0u, empty.GetBufferLen());
    EXPECT_EQ(0u, empty.BytesRemaining());

    // A length without a buffer would have the stream write through null.
    CDR noBuffer(nullptr, 64);
    EXPECT_EQ(0u, noBuffer.GetBufferLen());
    EXPECT_EQ(0u, noBuffer.BytesRemaining());

    struct Case {
        int byteOrder;
        int swap;  // the value SetByteSwap keeps as given
        int16_t expected;
    };
    const Case cases[] = {{1, 0, 0x0201}, {0, 1, 0x0102}, {2, 7, 0x0102}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.byteOrder);
        unsigned char data[2] = {1, 2};
        CDR c(data, 2, tc.byteOrder);
        int16_t value = 0;
        ASSERT_EQ(1, c.GetShort(value));
        EXPECT_EQ(tc.expected, value);
        c.ResetBuffer();
        c.SetByteSwap(tc.swap);
        ASSERT_EQ(1, c.GetShort(value));
        EXPECT_EQ(tc.swap != 0 ? 0x0102 : 0x0201, value);
    }
}

TEST(CDRSetup, EncapsulationOctetChoosesByteOrder) {
    struct Case {
        unsigned char order;
        int32_t expected;
    };
    const Case cases[] = {{1, 0x04030201}, {0, 0x01020304}, {2, 0x01020304}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(static_cast<int>(tc.order));
        // The long lands at offset 4 of the buffer, offset 3 of the payload.
        Bytes data = {tc.order, 0xEE, 0xEE, 0xEE, 1, 2, 3, 4};
        CDR c(data.data(), static_cast<unsigned int>(data.size()), 1, 5);
        c.SetupEncapsulation(data.data(), static_cast<unsigned int>(data.size()));
        EXPECT_EQ(7u, c.BytesRemaining());
        int32_t value = 0;
        ASSERT_EQ(1, c.GetLong(value));
        EXPECT_EQ(tc.expected, value);
        EXPECT_EQ(8u, c.GetContentLen());
        EXPECT_EQ(0u, c.BytesRemaining());
    }
}

TEST(CDRSetup, EncapsulationOfNothingLeavesNothingToRead) {
    Bytes data = {1};
    CDR c(data.data(), 1);
    c.SetupEncapsulation(data.data(), 0);
    EXPECT_EQ(0u, c.BytesRemaining());
    EXPECT_EQ(0u, c.GetContentLen());
    unsigned char byte = 0;
    EXPECT_EQ(0, c.GetByte(byte));

    CDR none;
    none.SetupEncapsulation(nullptr, 16);
    EXPECT_EQ(0u, none.BytesRemaining());
    EXPECT_EQ(0, none.GetByte(byte));
}

TEST(CDRSetup, ContentLenIsClampedToTheBuffer) {
    Bytes data(8, 0);
    CDR c(data.data(), 8);
    c.SetContentLen(4);
    EXPECT_EQ(4u, c.BytesRemaining());
    c.SetContentLen(100);
    EXPECT_EQ(8u, c.BytesRemaining());
    ASSERT_EQ(1, c.SkipBytes(6));
    c.SetContentLen(100);
    EXPECT_EQ(2u, c.BytesRemaining());
    EXPECT_EQ(0, c.SkipBytes(3));
    c.ResetBuffer();
    EXPECT_EQ(0u, c.GetContentLen());
    EXPECT_EQ(8u, c.BytesRemaining());
}

TEST(CDRSetup, CopiesShareTheBuffer) {
    Bytes data(8, 0);
    CDR original(data.data(), 8);
    ASSERT_EQ(1, original.PutLong(42));
    CDR copy = original;
    ASSERT_EQ(1, copy.PutLong(43));
    EXPECT_EQ(data.data(), copy.GetBufferPtr());
    EXPECT_EQ(4u, original.GetContentLen());
    EXPECT_EQ(8u, copy.GetContentLen());
    EXPECT_EQ(43, At<int32_t>(data.data(), 4));
}

TEST(CDRSetup, NullByteRunWritesNothing) {
    OwnedStream s;
    EXPECT_EQ(0, s.cdr.PutByteStr(nullptr, 4));
    EXPECT_EQ(1, s.cdr.PutByteStr(nullptr, 0));
    EXPECT_EQ(0u, s.cdr.GetContentLen());
}

}  // namespace
}  // namespace corvane
