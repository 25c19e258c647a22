#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FakeEndpoints.h"
#include "WireBuilder.h"
#include "messaging/MessageProcessor.h"

namespace corvane {
namespace {

using testing_support::FakeDirectory;
using testing_support::kRemotePrefix;
using testing_support::WireBuilder;

const EntityId_t kWriter = testing_support::kUserWriter;
const EntityId_t kReader = testing_support::kUserReader;

// Checks, for every submessage handed on, what the decoder promises the
// endpoints: the payload lies inside the datagram, lengths and counts are in
// range, fragments fit their sample.
class ValidatingReader : public ReaderMessageSink, public WriterMessageSink {
public:
    int32_t DataMessageReceive(MessageReceiver*, DataSubMessage*, std::list<Parameter>* inlineQos, char* payload,
                               uint32_t payloadLength) override
    {
        ++calls;
        CheckPayload(payload, payloadLength);
        CheckQos(*inlineQos);
        return 0;
    }
    int32_t DataFragMessageReceive(MessageReceiver*, DataSubMessage*, DataFragSubMessage* f,
                                   std::list<Parameter>* inlineQos, char* payload, uint32_t payloadLength) override
    {
        ++calls;
        CheckPayload(payload, payloadLength);
        CheckQos(*inlineQos);
        Check(payload != nullptr, "fragment without payload pointer");
        Check(f->fragmentStartingNum >= 1 && f->fragmentSize > 0, "fragment number or size 0");
        Check(f->sampleSize <= maxSampleSize, "sample size above the cap");
        Check((uint64_t{f->fragmentStartingNum} - 1) * f->fragmentSize + payloadLength <= f->sampleSize,
              "fragment outside its sample");
        return 0;
    }
    int32_t HeartBeatMessageReceive(MessageReceiver*, HeartBeatSubMessage* hb) override
    {
        ++calls;
        Check(SequenceNumberToInt64(hb->firstSN) >= 1, "heartbeat firstSN below 1");
        Check(SequenceNumberToInt64(hb->lastSN) >= SequenceNumberToInt64(hb->firstSN) - 1, "heartbeat range");
        return 0;
    }
    int32_t AckNackMessageReceive(MessageReceiver*, AckNackSubMessage* an) override
    {
        ++calls;
        CheckSet(an->readerSNState.numBits, an->readerSNState.bitmap);
        Check(SequenceNumberToInt64(an->readerSNState.bitmapBase) >= 1, "acknack base below 1");
        return 0;
    }
    int32_t NackFragMessageReceive(MessageReceiver*, NackFragSubMessage* nf) override
    {
        ++calls;
        CheckSet(nf->fragmentNumberState.numBits, nf->fragmentNumberState.bitmap);
        Check(nf->fragmentNumberState.bitmapBase >= 1, "nack_frag base below 1");
        return 0;
    }
    std::string GetSinkTopicName() override { return "Fuzzed"; }

    const char* begin = nullptr;
    const char* end = nullptr;
    uint32_t maxSampleSize = MessageProcessor::DEFAULT_MAX_FRAGMENTED_SAMPLE_SIZE;
    int calls = 0;
    std::string firstProblem;

private:
    void Check(bool condition, const char* problem)
    {
        if (!condition && firstProblem.empty()) {
            firstProblem = problem;
        }
    }
    void CheckPayload(const char* payload, uint32_t length)
    {
        if (payload == nullptr) {
            Check(length == 0, "null payload with a length");
        } else {
            Check(payload >= begin && payload <= end && length <= static_cast<size_t>(end - payload),
                  "payload outside the datagram");
        }
    }
    void CheckQos(const std::list<Parameter>& qos)
    {
        for (const Parameter& p : qos) {
            Check(p.length >= 0 && p.length <= 128, "parameter length out of range");
            Check(p.parameterId != PID_SENTINEL, "sentinel handed on");
        }
    }
    void CheckSet(uint32_t numBits, const uint32_t (&bitmap)[8])
    {
        Check(numBits <= 256, "numBits above 256");
        const uint32_t words = numBits == 0 ? 0 : (numBits - 1) / 32 + 1;
        for (uint32_t i = words; i < 8; ++i) {
            Check(bitmap[i] == 0, "bitmap word beyond numBits");
        }
    }
};

class MalformedDatagramTest : public ::testing::Test {
protected:
    MalformedDatagramTest()
    {
        directory.anyReader = &sink;
        directory.anyWriter = &sink;
    }

    // Decodes a copy exactly as long as the datagram, so that a read beyond
    // it is caught by the address sanitizer.
    void Receive(const std::vector<char>& datagram)
    {
        std::unique_ptr<char[]> copy(new char[datagram.size()]);
        if (!datagram.empty()) {
            std::memcpy(copy.get(), datagram.data(), datagram.size());
        }
        sink.begin = copy.get();
        sink.end = copy.get() + datagram.size();
        processor.InterpretDatagram(copy.get(), static_cast<uint32_t>(datagram.size()));
    }

    static WireBuilder Builder(bool littleEndian = true)
    {
        WireBuilder b(littleEndian);
        b.Header(kRemotePrefix);
        return b;
    }

    ValidatingReader sink;
    FakeDirectory directory;
    MessageProcessor processor{&directory, nullptr};
};

struct MalformedCase {
    const char* name;
    std::vector<char> datagram;
};

std::vector<MalformedCase> MalformedCases()
{
    std::vector<MalformedCase> cases;
    auto add = [&cases](const char* name, const WireBuilder& b) { cases.push_back({name, b.bytes}); };
    auto header = []() {
        WireBuilder b;
        b.Header(kRemotePrefix);
        return b;
    };

    cases.push_back({"empty datagram", {}});
    {
        std::vector<char> shortHeader = header().bytes;
        shortHeader.pop_back();
        cases.push_back({"shorter than the header", shortHeader});
    }
    add("header alone", header());
    {
        WireBuilder b;
        b.Header(kRemotePrefix, "RTPX").Data(kWriter, {0, 1}, "payload");
        add("protocol is not RTPS", b);
    }
    {
        WireBuilder b = header();
        b.U8(SUBMESSAGE_DATA).U8(1);
        add("submessage header cut", b);
    }
    {
        WireBuilder b = header();
        b.Data(kWriter, {0, 1}, "payload").End(20 + 7 + 1);
        add("octetsToNextHeader past the end", b);
    }
    {
        WireBuilder b = header();
        b.DataFixed(SUBMESSAGE_DATA, SUBMESSAGE_FLAG_DATA, ENTITYID_UNKNOWN, kWriter, {0, 1}).End(16);
        add("DATA shorter than its fixed part", b);
    }
    {
        WireBuilder b = header();
        b.DataFixed(SUBMESSAGE_DATA, SUBMESSAGE_FLAG_INLINE_QOS | SUBMESSAGE_FLAG_DATA, ENTITYID_UNKNOWN, kWriter,
                    {0, 1})
            .Param(0x71, {0, 0, 0, 1})
            .Param(0x70, std::vector<uint8_t>(16, 7))
            .End();
        add("inline QoS without sentinel", b);
    }
    {
        WireBuilder b = header();
        b.DataFixed(SUBMESSAGE_DATA, SUBMESSAGE_FLAG_INLINE_QOS, ENTITYID_UNKNOWN, kWriter, {0, 1})
            .U16(0x70)
            .U16(16)
            .Fill(8, 1)
            .End();
        add("inline QoS parameter past the end", b);
    }
    {
        WireBuilder b = header();
        b.DataFixed(SUBMESSAGE_DATA, SUBMESSAGE_FLAG_INLINE_QOS, ENTITYID_UNKNOWN, kWriter, {0, 1})
            .Param(0x70, std::vector<uint8_t>(129, 7))
            .Sentinel()
            .End();
        add("inline QoS parameter longer than 128", b);
    }
    {
        WireBuilder b = header();
        b.DataFixed(SUBMESSAGE_DATA, SUBMESSAGE_FLAG_INLINE_QOS, ENTITYID_UNKNOWN, kWriter, {0, 1})
            .U16(0x70)
            .U16(0xFFFC)
            .Fill(8, 1)
            .Sentinel()
            .End();
        add("inline QoS parameter of negative length", b);
    }
    {
        WireBuilder b = header();
        b.DataFixed(SUBMESSAGE_DATA, SUBMESSAGE_FLAG_INLINE_QOS | SUBMESSAGE_FLAG_DATA, ENTITYID_UNKNOWN, kWriter,
                    {0, 1})
            .Param(0x71, {0, 0, 0, 1})
            .Sentinel()
            .Bytes("payload", 7)
            .End(22);
        add("DATA payload length negative", b);
    }
    {
        WireBuilder b = header();
        b.DataFixed(SUBMESSAGE_DATA_FRAG, 0, ENTITYID_UNKNOWN, kWriter, {0, 1}, 28).U32(1).U16(1).End();
        add("DATA_FRAG without its fragment fields", b);
    }
    {
        WireBuilder b = header();
        b.DataFrag(kWriter, {0, 1}, 1, 0xFC00, 70000, "frag").End(30);
        add("DATA_FRAG payload length negative", b);
    }
    add("DATA_FRAG fragment number 0", header().DataFrag(kWriter, {0, 1}, 0, 0xFC00, 70000, "frag"));
    add("DATA_FRAG fragment size 0", header().DataFrag(kWriter, {0, 1}, 2, 0, 70000, "frag"));
    add("DATA_FRAG fragment beyond the sample", header().DataFrag(kWriter, {0, 1}, 3, 0xFC00, 100000, "frag"));
    add("DATA_FRAG fragment running past the sample", header().DataFrag(kWriter, {0, 1}, 2, 0xFC00, 64514, "frag"));
    add("DATA_FRAG sample size 0", header().DataFrag(kWriter, {0, 1}, 1, 0xFC00, 0, ""));
    add("DATA_FRAG huge sample size", header().DataFrag(kWriter, {0, 1}, 1, 0xFC00, 0xFFFFFFF0u, "frag"));
    add("DATA_FRAG sample size above the cap",
        header().DataFrag(kWriter, {0, 1}, 1, 0xFC00, MessageProcessor::DEFAULT_MAX_FRAGMENTED_SAMPLE_SIZE + 1, "f"));
    {
        WireBuilder b = header();
        b.Heartbeat(kWriter, {0, 1}, {0, 2}, 2).End(24);
        b.bytes.resize(b.bytes.size() - 4);
        add("HEARTBEAT shorter than its fields", b);
    }
    add("HEARTBEAT last below first - 1", header().Heartbeat(kWriter, {0, 5}, {0, 3}, 3));
    add("HEARTBEAT first 0", header().Heartbeat(kWriter, {0, 0}, {0, 3}, 3));
    add("HEARTBEAT first negative", header().Heartbeat(kWriter, {-1, 5}, {0, 3}, 3));
    add("ACKNACK numBits 257", header().AckNack(kReader, kWriter, {0, 1}, 257, std::vector<uint32_t>(9, ~0u), 1));
    add("ACKNACK numBits all ones", header().AckNack(kReader, kWriter, {0, 1}, 0xFFFFFFFFu, std::vector<uint32_t>(8), 1));
    add("ACKNACK bitmap cut", header().AckNack(kReader, kWriter, {0, 1}, 64, {~0u}, 1));
    {
        WireBuilder b = header();
        b.AckNack(kReader, kWriter, {0, 1}, 0, {}, 1);
        b.bytes.resize(b.bytes.size() - 4);
        b.End();
        add("ACKNACK without count", b);
    }
    add("ACKNACK base 0", header().AckNack(kReader, kWriter, {0, 0}, 1, {~0u}, 0));
    add("NACK_FRAG numBits 300", header().NackFrag(kReader, kWriter, {0, 1}, 1, 300, std::vector<uint32_t>(10), 1));
    add("NACK_FRAG bitmap cut", header().NackFrag(kReader, kWriter, {0, 1}, 1, 40, {~0u}, 1));
    add("NACK_FRAG base 0", header().NackFrag(kReader, kWriter, {0, 1}, 0, 1, {~0u}, 0));
    {
        WireBuilder big(false);
        big.Header(kRemotePrefix).AckNack(kReader, kWriter, {0, 1}, 257, std::vector<uint32_t>(9), 1);
        add("big-endian ACKNACK numBits 257", big);
    }
    return cases;
}

TEST_F(MalformedDatagramTest, EachIsDroppedWithoutReachingAnEndpoint)
{
    for (const MalformedCase& c : MalformedCases()) {
        SCOPED_TRACE(c.name);
        sink.calls = 0;
        Receive(c.datagram);
        EXPECT_EQ(sink.calls, 0);
        EXPECT_EQ(directory.outstanding, 0);
        EXPECT_EQ(sink.firstProblem, "");
    }
}

TEST_F(MalformedDatagramTest, SampleSizeCapIsASetting)
{
    processor.SetMaxFragmentedSampleSize(1000);
    Receive(Builder().DataFrag(kWriter, {0, 1}, 1, 0xFC00, 1001, "f").bytes);
    EXPECT_EQ(sink.calls, 0);
    Receive(Builder().DataFrag(kWriter, {0, 1}, 1, 0xFC00, 1000, "f").bytes);
    EXPECT_EQ(sink.calls, 1);
}

// Valid datagrams of every kind and both byte orders, as mutation seeds.
std::vector<std::vector<char>> SeedCorpus()
{
    std::vector<std::vector<char>> seeds;
    for (bool littleEndian : {true, false}) {
        WireBuilder data(littleEndian);
        data.Header(kRemotePrefix).InfoTs();
        data.DataFixed(SUBMESSAGE_DATA, SUBMESSAGE_FLAG_INLINE_QOS | SUBMESSAGE_FLAG_DATA, ENTITYID_UNKNOWN, kWriter,
                       {0, 3})
            .Param(0x70, std::vector<uint8_t>(16, 0x11))
            .Param(0x71, {0, 0, 0, 3})
            .Sentinel()
            .Bytes("\x00\x01\x00\x00sample", 10)
            .End();
        data.Data(ENTITYID_SPDP_BUILTIN_PARTICIPANT_WRITER, {0, 1}, std::string(40, 'p'));
        seeds.push_back(data.bytes);

        WireBuilder frag(littleEndian);
        frag.Header(kRemotePrefix).InfoTs().DataFrag(kWriter, {0, 9}, 2, 0xFC00, 64512 + 16, std::string(16, 'f'));
        frag.DataFixed(SUBMESSAGE_DATA_FRAG, SUBMESSAGE_FLAG_INLINE_QOS, ENTITYID_UNKNOWN, kWriter, {0, 9})
            .Param(0x71, {0, 0, 0, 1})
            .Sentinel()
            .FragmentFields(1, 0xFC00, 64512 + 16)
            .Fill(32, 'g')
            .End();
        seeds.push_back(frag.bytes);

        WireBuilder control(littleEndian);
        control.Header(kRemotePrefix)
            .InfoDst(GuidPrefix_t{})
            .Heartbeat(kWriter, {0, 1}, {0, 5}, 5, kReader)
            .Heartbeat(ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER, {0, 1}, {0, 0}, 0)
            .AckNack(kReader, kWriter, {0, 2}, 40, {0x80000001u, 0xFF000000u}, 2)
            .AckNack(kReader, kWriter, {0, 6}, 0, {}, 6)
            .NackFrag(kReader, kWriter, {0, 9}, 3, 3, {0xA0000000u}, 3)
            .Begin(0x08, 0)
            .Fill(8, 0)
            .End();
        seeds.push_back(control.bytes);

        WireBuilder tail(littleEndian);
        tail.Header(kRemotePrefix).AckNack(kReader, kWriter, {0, 1}, 256, std::vector<uint32_t>(8, ~0u), 1);
        tail.Data(kWriter, {0, 4}, "last").End(0);
        seeds.push_back(tail.bytes);
    }
    return seeds;
}

// Deterministic: a fixed seed and the raw output of mt19937, whose sequence
// the standard fixes.
TEST_F(MalformedDatagramTest, MutatedValidMessagesNeverReadOutsideTheDatagram)
{
    const std::vector<std::vector<char>> seeds = SeedCorpus();
    for (const std::vector<char>& seed : seeds) {
        sink.calls = 0;
        Receive(seed);
        ASSERT_GT(sink.calls, 1) << "a seed must be valid";
    }
    std::mt19937 random(20240611u);
    auto below = [&random](size_t n) { return n == 0 ? 0 : static_cast<size_t>(random() % n); };
    const uint32_t edgeValues[] = {0, 1, 2, 3, 4, 16, 20, 24, 28, 32, 255, 256, 257, 0x7FFF, 0x8000, 0xFFFF,
                                   0xFC00, 0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};

    const int kMutations = 20000;
    int delivered = 0;
    for (int i = 0; i < kMutations; ++i) {
        std::vector<char> d = seeds[below(seeds.size())];
        const size_t steps = 1 + below(4);
        for (size_t s = 0; s < steps && !d.empty(); ++s) {
            const size_t at = below(d.size());
            switch (random() % 5) {
            case 0:  // one octet anywhere
                d[at] = static_cast<char>(random());
                break;
            case 1: {  // an edge value into a 16- or 32-bit field
                const uint32_t v = edgeValues[below(sizeof(edgeValues) / sizeof(edgeValues[0]))];
                const size_t width = (random() & 1) ? 2 : 4;
                for (size_t k = 0; k < width && at + k < d.size(); ++k) {
                    d[at + k] = static_cast<char>(v >> (8 * ((random() & 1) ? k : width - 1 - k)));
                }
                break;
            }
            case 2:  // cut the datagram
                d.resize(at);
                break;
            case 3:  // flip the byte order of one submessage
                d[at] = static_cast<char>(d[at] ^ SUBMESSAGE_FLAG_E);
                break;
            default:  // octets inserted
                d.insert(d.begin() + static_cast<std::ptrdiff_t>(at), below(9), static_cast<char>(random()));
                break;
            }
        }
        sink.calls = 0;
        Receive(d);
        delivered += sink.calls;
        ASSERT_EQ(directory.outstanding, 0) << "mutation " << i;
        ASSERT_EQ(sink.firstProblem, "") << "mutation " << i;
    }
    // The mutations must leave enough intact for the handlers to be reached.
    EXPECT_GT(delivered, kMutations);
}

} // namespace
} // namespace corvane
