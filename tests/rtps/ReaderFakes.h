#pragma once

// Stand-ins for what a StatefulReader talks to: the DCPS reader, and an
// immediate scheduler that keeps what is queued instead of running it.

#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/CacheChange.h"
#include "core/RTPSTypes.h"
#include "messaging/MessageTransmitter.h"
#include "rtps/DataReaderHook.h"
#include "rtps/ImmeditRequestScheduler.h"
#include "rtps/Request.h"

namespace corvane {
namespace testing_support {

inline SequenceNumber_t Sn(int64_t value)
{
    return Int64ToSequenceNumber(value);
}

// A change of writer number sn whose payload is text.
inline _CACHE_CHANGE* TextChange(int64_t sn, const std::string& text, const GUID_t& writer = GUID_t())
{
    auto* change = new _CACHE_CHANGE;
    change->writerGuid = writer;
    change->sequenceNumber = Sn(sn);
    change->dataLength = static_cast<uint32_t>(text.size());
    if (!text.empty()) {
        change->pDatavalue = new char[text.size()];
        std::memcpy(change->pDatavalue, text.data(), text.size());
    }
    return change;
}

// A reassembly under way: sampleSize octets, fragments noted as received.
inline _CACHE_CHANGE* PartialChange(int64_t sn, uint32_t sampleSize, int32_t highest, int32_t total,
                                    std::initializer_list<uint16_t> missing)
{
    auto* change = new _CACHE_CHANGE;
    change->sequenceNumber = Sn(sn);
    change->dataLength = sampleSize;
    change->pDatavalue = new char[sampleSize]();
    change->highestFragment = highest;
    change->fragmentTotal = total;
    change->missingFragments = missing;
    return change;
}

// Keeps every request queued on it, in the order they were added, and runs
// none of them.
class CapturingScheduler : public ImmeditRequestScheduler {
public:
    using ImmeditRequestScheduler::ImmeditRequestScheduler;

    int32_t RequestAdd(Request* request) override
    {
        m_Requests.emplace_back(request);
        return 0;
    }

    template <class Kind>
    std::vector<Kind*> Of() const
    {
        std::vector<Kind*> found;
        for (const auto& request : m_Requests) {
            if (auto* kind = dynamic_cast<Kind*>(request.get())) {
                found.push_back(kind);
            }
        }
        return found;
    }
    size_t Count() const { return m_Requests.size(); }
    void Clear() { m_Requests.clear(); }
    const std::vector<std::unique_ptr<Request>>& All() const { return m_Requests; }

private:
    std::vector<std::unique_ptr<Request>> m_Requests;
};

// The DCPS reader as the RTPS reader sees it: remembers what it was told.
class FakeDataReader : public DataReaderHook {
public:
    int32_t DataReceive(std::list<Parameter>* inlineQos) override
    {
        m_Received++;
        m_LastInlineQos = inlineQos != nullptr ? *inlineQos : std::list<Parameter>();
        return 0;
    }
    GUID_t GetOwnerGuid() override { return m_Owner; }
    void SetReceiveCount(const SequenceNumber_t& writerSN) override { m_ReceiveCount = writerSN; }
    std::string GetTopicName() override { return "ReaderTopic"; }
    int32_t GetLogId() override { return 0; }

    int m_Received = 0;
    std::list<Parameter> m_LastInlineQos;
    GUID_t m_Owner;
    SequenceNumber_t m_ReceiveCount;
};

// A transport that keeps every datagram instead of sending it.
class CapturingTransmitter : public MessageTransmitter {
public:
    struct Datagram {
        Locator_t source;
        Locator_t destination;
        std::vector<char> bytes;
    };

    CapturingTransmitter() : MessageTransmitter(nullptr) {}

    int32_t SendAddrAdd(Locator_t*) override { return TRANSMIT_OK; }
    int32_t MessageSend(std::list<Locator_t>& sources, std::list<Locator_t>& destinations, char* data,
                        uint32_t length) override
    {
        for (const Locator_t& source : sources) {
            for (const Locator_t& destination : destinations) {
                MessageSend(source, destination, data, length);
            }
        }
        return TRANSMIT_OK;
    }
    int32_t MessageSend(Locator_t* source, Locator_t* destination, char* data, uint32_t length) override
    {
        return MessageSend(*source, *destination, data, length);
    }
    int32_t MessageSend(Locator_t source, Locator_t destination, char* data, uint32_t length) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Sent.push_back(Datagram{source, destination, std::vector<char>(data, data + length)});
        return TRANSMIT_OK;
    }
    int32_t ReceiveMessage() override { return RECEIVE_TIMEOUT; }
    int32_t ReceiveAddrAdd(Locator_t*) override { return TRANSMIT_OK; }
    int32_t ReceiveAddrRemove(Locator_t*) override { return TRANSMIT_OK; }

    // What was sent since the last call.
    std::vector<Datagram> Take()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<Datagram> sent;
        sent.swap(m_Sent);
        return sent;
    }

private:
    std::mutex m_Mutex;
    std::vector<Datagram> m_Sent;
};

inline Locator_t UdpLocator(uint8_t host, uint32_t port)
{
    Locator_t locator;
    locator.kind = LOCATOR_KIND_UDPv4;
    locator.port = port;
    locator.address[12] = 192;
    locator.address[13] = 0;
    locator.address[14] = 2;
    locator.address[15] = host;
    return locator;
}

} // namespace testing_support
} // namespace corvane
