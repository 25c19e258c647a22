#include "dcps/ContainedEndpoints.h"

#include <algorithm>
#include <optional>
#include <string>

#include "dcps/BuiltinTopicNames.h"
#include "dcps/CallbackScope.h"
#include "dcps/DataReader.h"
#include "dcps/DataReaderImpl.h"
#include "dcps/DataWriter.h"
#include "dcps/DataWriterImpl.h"
#include "dcps/DeletionClaim.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/TopicDescriptionImpl.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "platform/Mutex.h"
#include "rtps/Participant.h"
#include "rtps/StatefulReader.h"
#include "rtps/Writer.h"

namespace corvane {

namespace {

// What sets writers and readers apart here.
template <class Child>
struct EndpointKind;

template <>
struct EndpointKind<DataWriterImpl> {
    static constexpr bool IS_WRITER = true;

    static Writer* RTPS(DataWriterImpl* writer) { return writer->GetRTPSWriter(); }
    static const DataWriter* WrapperOf(DataWriterImpl* writer) { return writer->GetDataWriter(); }
    static int DeleteRTPS(Participant* engine, Writer* writer) { return engine->deleteWriter(writer); }
    static void Detach(Writer* writer)
    {
        writer->setDataWriterImpl(nullptr);
        writer->setHistoryCache(nullptr);
    }
    static void Unlinked(DataWriterImpl*) {}
};

template <>
struct EndpointKind<DataReaderImpl> {
    static constexpr bool IS_WRITER = false;

    static StatefulReader* RTPS(DataReaderImpl* reader) { return reader->GetRTPSReader(); }
    static const DataReader* WrapperOf(DataReaderImpl* reader) { return reader->GetDataReader(); }
    static int DeleteRTPS(Participant* engine, StatefulReader* reader) { return engine->deleteReader(reader); }
    static void Detach(StatefulReader* reader)
    {
        reader->setDataReaderImpl(nullptr);
        reader->setHistoryCache(nullptr);
    }
    // Only now, when the reader certainly goes, may its topic have another.
    static void Unlinked(DataReaderImpl* reader)
    {
        TopicDescriptionImpl* topic = reader->GetTopic();
        if (topic != nullptr && topic->GetDataReaderImpl() == reader) {
            topic->SetDataReaderImpl(nullptr);
        }
    }
};

} // namespace

template <class Child, class Wrapper>
ContainedEndpoints<Child, Wrapper>::ContainedEndpoints(DomainParticipantImpl* participant, const Refusals& refusals)
    : m_pParticipant(participant), m_Refusals(refusals)
{
}

template <class Child, class Wrapper>
void ContainedEndpoints<Child, Wrapper>::Add(Child* child)
{
    std::lock_guard<std::mutex> lock(m_ListMutex);
    m_List.push_back(child);
}

template <class Child, class Wrapper>
Child* ContainedEndpoints<Child, Wrapper>::Find(const Wrapper* wrapper)
{
    if (wrapper == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_ListMutex);
    const auto it = std::find_if(m_List.begin(), m_List.end(),
                                 [wrapper](Child* child) { return EndpointKind<Child>::WrapperOf(child) == wrapper; });
    return it != m_List.end() ? *it : nullptr;
}

template <class Child, class Wrapper>
std::list<Child*> ContainedEndpoints<Child, Wrapper>::Matching(const std::function<bool(Child*)>& match)
{
    std::list<Child*> found;
    std::lock_guard<std::mutex> lock(m_ListMutex);
    std::copy_if(m_List.begin(), m_List.end(), std::back_inserter(found), match);
    return found;
}

template <class Child, class Wrapper>
std::vector<EntityId_t> ContainedEndpoints<Child, Wrapper>::EndpointIds(const Child* only)
{
    std::vector<EntityId_t> ids;
    std::lock_guard<std::mutex> lock(m_ListMutex);
    for (Child* child : m_List) {
        auto* rtps = EndpointKind<Child>::RTPS(child);
        if ((only == nullptr || child == only) && rtps != nullptr) {
            ids.push_back(rtps->getEntityId());
        }
    }
    return ids;
}

template <class Child, class Wrapper>
ReturnCode_t ContainedEndpoints<Child, Wrapper>::Delete(const Wrapper* wrapper)
{
    // Read before the pass: once it is refused, the container may go at
    // any moment.
    const int32_t logId = LogId();
    const OperationGate::Pass pass(m_Gate);
    if (!pass.Admitted()) {
        LogF(logId, DDSLogType::Info, GUID_UNKNOWN, "%s", m_Refusals.closing);
        return RETCODE_NOT_EXIST;
    }
    Child* child = Find(wrapper);
    const char* refusal = nullptr;
    std::string topicName;
    DeletionClaim claim(Engine());
    if (DeletionClaim::Needed() && child != nullptr && !claim.Claim(EndpointIds(child))) {
        // Another thread, which may be waiting for this one, holds it.
        refusal = m_Refusals.inUse;
    } else {
        // The endpoint is looked for before it is read: one deleted
        // meanwhile, or another container's, is never followed. Discovery
        // keeps using the endpoints it found for as long as it holds the
        // participant's entity mutex.
        const std::optional<MutexGuard> entities = LockEntities();
        std::lock_guard<std::mutex> lock(m_ListMutex);
        const auto it = std::find(m_List.begin(), m_List.end(), child);
        if (it == m_List.end()) {
            // A reader's topic keeps its reader: forgetting it would let a
            // second reader of the topic in.
            refusal = m_Refusals.notFound;
        } else if (IsBuiltinTopicName(topicName = child->GetTopicName())) {
            refusal = m_Refusals.builtin;
        } else if (CallbackScope::Forbids(child, m_pParticipant)) {
            // A callback of this endpoint (or discovery) runs on this thread
            // and goes on with it when the deletion returns.
            refusal = m_Refusals.inUse;
        } else {
            UnlinkLocked(it);
        }
    }
    if (refusal != nullptr) {
        LogF(logId, DDSLogType::Info, GUID_UNKNOWN, "%s%s", refusal, topicName.c_str());
        return RETCODE_NOT_EXIST;
    }
    Destroy(child);
    return RETCODE_OK;
}

template <class Child, class Wrapper>
void ContainedEndpoints<Child, Wrapper>::DeleteAll()
{
    while (Child* child = UnlinkFirst()) {
        Destroy(child);
    }
}

template <class Child, class Wrapper>
Participant* ContainedEndpoints<Child, Wrapper>::Engine()
{
    return m_pParticipant != nullptr ? m_pParticipant->GetRTPSParticipant() : nullptr;
}

template <class Child, class Wrapper>
int32_t ContainedEndpoints<Child, Wrapper>::LogId()
{
    return m_pParticipant != nullptr ? m_pParticipant->GetLogId() : 0;
}

template <class Child, class Wrapper>
std::optional<MutexGuard> ContainedEndpoints<Child, Wrapper>::LockEntities()
{
    if (m_pParticipant == nullptr) {
        return std::nullopt;
    }
    return std::optional<MutexGuard>(std::in_place, m_pParticipant->GetEntityMutex());
}

template <class Child, class Wrapper>
Child* ContainedEndpoints<Child, Wrapper>::UnlinkFirst()
{
    const std::optional<MutexGuard> entities = LockEntities();
    std::lock_guard<std::mutex> lock(m_ListMutex);
    if (m_List.empty()) {
        return nullptr;
    }
    Child* child = m_List.front();
    UnlinkLocked(m_List.begin());
    return child;
}

template <class Child, class Wrapper>
void ContainedEndpoints<Child, Wrapper>::UnlinkLocked(typename std::list<Child*>::iterator it)
{
    Child* child = *it;
    m_List.erase(it);
    EndpointKind<Child>::Unlinked(child);
}

template <class Child, class Wrapper>
void ContainedEndpoints<Child, Wrapper>::Destroy(Child* child)
{
    // First, so that an operation waiting inside the endpoint (a write for
    // room in its history) returns now instead of holding the deletion up.
    child->EndOperations();
    child->NotifyDiscovery(1);
    // A deadline callback may write or read; once the RTPS endpoint is gone
    // it must not.
    child->StopDeadlineTimer();
    auto* rtps = EndpointKind<Child>::RTPS(child);
    Participant* engine = Engine();
    if (rtps != nullptr && engine != nullptr && EndpointKind<Child>::DeleteRTPS(engine, rtps) != 0) {
        // This thread holds the RTPS endpoint, which therefore stays: it must
        // not reach the history or the endpoint about to be freed.
        EndpointKind<Child>::Detach(rtps);
    }
    TopicDescriptionImpl* topic = child->GetTopic();
    delete child;
    // Only now may the topic go.
    if (m_pParticipant != nullptr && topic != nullptr) {
        MutexGuard entities(m_pParticipant->GetEntityMutex());
        topic->RemoveUser(EndpointKind<Child>::IS_WRITER);
    }
}

template class ContainedEndpoints<DataWriterImpl, DataWriter>;
template class ContainedEndpoints<DataReaderImpl, DataReader>;

} // namespace corvane
