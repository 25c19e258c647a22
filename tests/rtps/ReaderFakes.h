#pragma once

// Stand-ins for what a StatefulReader talks to: the DCPS reader, and an
// immediate scheduler that keeps what is queued instead of running it. The
// transport and the writer side's stand-ins are in WriterFakes.h.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "core/CacheChange.h"
#include "core/RTPSTypes.h"
#include "rtps/DataReaderHook.h"
#include "rtps/ImmeditRequestScheduler.h"
#include "rtps/PayloadPool.h"
#include "rtps/Request.h"
#include "rtps/WriterProxy.h"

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

// Every fragment number of a sample of `total` fragments but those lost.
inline std::vector<uint32_t> AllFragmentsBut(uint32_t total, std::initializer_list<uint32_t> lost)
{
    std::vector<uint32_t> received;
    for (uint32_t number = 1; number <= total; ++number) {
        if (std::find(lost.begin(), lost.end(), number) == lost.end()) {
            received.push_back(number);
        }
    }
    return received;
}

// Fragments `received` of sample sn, cut into fragmentSize octets, come to
// proxy, each in a DATA_FRAG of its own, at `now`. The result of the last one.
inline WriterProxy::FragmentResult Fragments(WriterProxy& proxy, int64_t sn, uint32_t sampleSize,
                                             uint32_t fragmentSize, const std::vector<uint32_t>& received,
                                             const Time_t& now = Time_t{0, 0})
{
    static PayloadPool pool;
    const std::vector<char> bytes(sampleSize, 's');
    WriterProxy::FragmentResult result = WriterProxy::FragmentResult::Refused;
    for (uint32_t number : received) {
        DataFragSubMessage fragment;
        fragment.fragmentStartingNum = number;
        fragment.fragmentsInSubmessage = 1;
        fragment.fragmentSize = static_cast<uint16_t>(fragmentSize);
        fragment.sampleSize = sampleSize;
        const uint64_t offset = uint64_t{number - 1} * fragmentSize;
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(fragmentSize, sampleSize - offset));
        char* sample = nullptr;
        result = proxy.addFragment(Sn(sn), fragment, bytes.data() + offset, length, pool,
                                   WriterProxy::ReassemblyBound(64u * 1024 * 1024), now, sample);
        delete[] sample;
    }
    return result;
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
    int32_t DataReceive(std::list<Parameter>* inlineQos, const GUID_t& writerGuid) override
    {
        m_Received++;
        m_LastInlineQos = inlineQos != nullptr ? *inlineQos : std::list<Parameter>();
        m_LastWriter = writerGuid;
        return 0;
    }
    GUID_t GetOwnerGuid() override { return m_Owner; }
    void SetReceiveCount(const SequenceNumber_t& writerSN) override { m_ReceiveCount = writerSN; }
    std::string GetTopicName() override { return "ReaderTopic"; }
    int32_t GetLogId() override { return 0; }

    int m_Received = 0;
    std::list<Parameter> m_LastInlineQos;
    GUID_t m_LastWriter;
    GUID_t m_Owner;
    SequenceNumber_t m_ReceiveCount;
};

} // namespace testing_support
} // namespace corvane
