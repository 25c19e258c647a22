// Feeds arbitrary datagrams to the RTPS decoder. Every endpoint exists and
// reads all it is handed, so that a payload or length pointing outside the
// datagram is caught by the address sanitizer; every endpoint taken must be
// given back.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>

#include "messaging/MessageDispatch.h"
#include "messaging/MessageProcessor.h"

namespace {

using namespace corvane;

volatile uint8_t g_sink;

void Touch(const char* data, uint32_t length)
{
    uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) {
        sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(data[i]));
    }
    g_sink = sum;
}

class TouchingEndpoint : public ReaderMessageSink, public WriterMessageSink {
public:
    int32_t DataMessageReceive(MessageReceiver*, DataSubMessage*, std::list<Parameter>* qos, char* payload,
                               uint32_t length) override
    {
        if (payload == nullptr && length != 0) {
            std::abort();
        }
        if (payload != nullptr) {
            Touch(payload, length);
        }
        CheckQos(*qos);
        return 0;
    }
    int32_t DataFragMessageReceive(MessageReceiver*, DataSubMessage*, DataFragSubMessage* fragment,
                                   std::list<Parameter>* qos, char* payload, uint32_t length) override
    {
        if ((uint64_t{fragment->fragmentStartingNum} - 1) * fragment->fragmentSize + length > fragment->sampleSize) {
            std::abort();
        }
        Touch(payload, length);
        CheckQos(*qos);
        return 0;
    }
    int32_t HeartBeatMessageReceive(MessageReceiver*, HeartBeatSubMessage*) override { return 0; }
    int32_t AckNackMessageReceive(MessageReceiver*, AckNackSubMessage* ackNack) override
    {
        Touch(reinterpret_cast<const char*>(ackNack->readerSNState.bitmap), 32);
        return ackNack->readerSNState.numBits > 256 ? (std::abort(), 0) : 0;
    }
    int32_t NackFragMessageReceive(MessageReceiver*, NackFragSubMessage* nackFrag) override
    {
        return nackFrag->fragmentNumberState.numBits > 256 ? (std::abort(), 0) : 0;
    }
    std::string GetSinkTopicName() override { return "Fuzz"; }

private:
    static void CheckQos(const std::list<Parameter>& qos)
    {
        for (const Parameter& p : qos) {
            if (p.length < 0 || p.length > 128) {
                std::abort();
            }
        }
    }
};

class EveryEndpoint : public EndpointDirectory {
public:
    GuidPrefix_t GetLocalGuidPrefix() override { return GuidPrefix_t{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}; }
    int32_t GetLocalLogId() override { return 0; }
    ReaderMessageSink* TakeBuiltinReader(const EntityId_t&) override { return Take(); }
    ReaderMessageSink* TakeMatchedReader(const GUID_t&) override { return Take(); }
    WriterMessageSink* TakeStatefulWriter(const EntityId_t&) override { return Take(); }
    void ReturnReader(ReaderMessageSink*) override { --m_iOutstanding; }
    void ReturnWriter(WriterMessageSink*) override { --m_iOutstanding; }

    int Outstanding() const { return m_iOutstanding; }

private:
    TouchingEndpoint* Take()
    {
        ++m_iOutstanding;
        return &m_Endpoint;
    }

    TouchingEndpoint m_Endpoint;
    int m_iOutstanding = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > MessageProcessor::DISPATCH_BUFFER_SIZE) {
        return 0;
    }
    static EveryEndpoint directory;
    static MessageProcessor processor(&directory, nullptr);
    // Exactly as long as the input: a read beyond it is an overflow.
    std::unique_ptr<char[]> datagram(new char[size]);
    if (size != 0) {
        std::memcpy(datagram.get(), data, size);
    }
    processor.InterpretDatagram(datagram.get(), static_cast<uint32_t>(size));
    if (directory.Outstanding() != 0) {
        std::abort();
    }
    return 0;
}
