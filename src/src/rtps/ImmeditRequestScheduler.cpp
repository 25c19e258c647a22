#include "rtps/ImmeditRequestScheduler.h"
#include "platform/Console.h"

#include <cstdio>
#include <cstring>

#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "platform/SpinSetting.h"
#include "platform/Utility.h"
#include "rtps/DataMessageWithReaderProxy.h"
#include "rtps/FragRepairRequest.h"
#include "rtps/HeartbeatMessageRequest.h"
#include "rtps/Request.h"

namespace corvane {

namespace {

bool IsAnyHeartbeat(const Request* request)
{
    return request->getKindName() == HeartbeatMessageRequest::KIND_NAME;
}

// A request of the heartbeat kind need not be a HeartbeatMessageRequest (a
// stand-in announcing that kind is merged like one), so the cast is checked.
bool IsFollowUp(const Request* request)
{
    const auto* heartbeat = dynamic_cast<const HeartbeatMessageRequest*>(request);
    return heartbeat != nullptr && heartbeat->isFollowUp();
}


// The queued heartbeat announces to the readers of both and keeps the
// earlier due time: a stream of writes must not put off a heartbeat that is
// due already, nor narrow one meant for every reader to one reader.
void MergeHeartbeat(Request* queued, const Request* added)
{
    if (added->getEndTime() < queued->getEndTime()) {
        queued->setEndTime(added->getEndTime());
    }
    auto* queuedHeartbeat = dynamic_cast<HeartbeatMessageRequest*>(queued);
    auto* addedHeartbeat = dynamic_cast<const HeartbeatMessageRequest*>(added);
    if (queuedHeartbeat != nullptr && addedHeartbeat != nullptr) {
        queuedHeartbeat->addReaders(addedHeartbeat->getReaders());
    }
}

int64_t ToMs(const Time_t& time)
{
    return static_cast<int64_t>(time.sec) * 1000 + time.nanosec / 1000000u;
}

// The millisecond in which a pass first finds a request due at `due` due
// (strictly after it): now when it is due already.
int64_t PassMsFor(const Time_t& due, const Time_t& now)
{
    return due < now ? ToMs(now) : ToMs(due) + 1;
}

} // namespace

ImmeditRequestScheduler::ImmeditRequestScheduler(MessageProcessor* processor, MessageTransmitter* transmitter,
                                                 EndpointRegistry* registry, RequestClock* clock)
    : RequestScheduler(processor, transmitter, registry, clock)
{
}

ImmeditRequestScheduler::~ImmeditRequestScheduler()
{
    for (auto& entry : m_Queue) {
        delete entry.second;
    }
    m_Queue.clear();
    m_QueuedHeartbeats.clear();
    m_QueuedFollowUps.clear();
    m_QueuedRepairs.clear();
    m_QueuedResends.clear();
    m_QueuedSends.clear();
}

ImmeditRequestScheduler::Queue::iterator ImmeditRequestScheduler::MoveLocked(Queue::iterator queued,
                                                                             const Time_t& due)
{
    Request* request = queued->second;
    auto node = m_Queue.extract(queued);
    node.key() = due;
    const Queue::iterator moved = m_Queue.insert(std::move(node));
    if (HeartbeatIndex* index = HeartbeatIndexOf(request)) {
        (*index)[request->getEntityId()] = moved;
    } else if (const auto* repair = dynamic_cast<const FragRepairRequest*>(request)) {
        m_QueuedRepairs[RepairKey{repair->getEntityId(), repair->getRemoteReaderGuid(), repair->getWriterSN()}] = moved;
    } else if (const auto* resend = dynamic_cast<const DataMessageWithReaderProxy*>(request)) {
        m_QueuedResends[ResendKey{resend->getEntityId(), resend->getRemoteReaderGuid()}] = moved;
    }
    return moved;
}

void ImmeditRequestScheduler::IndexLocked(Queue::iterator queued)
{
    Request* request = queued->second;
    if (HeartbeatIndex* index = HeartbeatIndexOf(request)) {
        index->emplace(request->getEntityId(), queued);
        return;
    }
    ++m_QueuedSends[request->getEntityId()];
    if (const auto* repair = dynamic_cast<const FragRepairRequest*>(request)) {
        m_QueuedRepairs.emplace(RepairKey{repair->getEntityId(), repair->getRemoteReaderGuid(), repair->getWriterSN()},
                                queued);
    } else if (const auto* resend = dynamic_cast<const DataMessageWithReaderProxy*>(request)) {
        m_QueuedResends.emplace(ResendKey{resend->getEntityId(), resend->getRemoteReaderGuid()}, queued);
    }
}

bool ImmeditRequestScheduler::MergeRepairLocked(Request* request)
{
    auto* repair = dynamic_cast<FragRepairRequest*>(request);
    if (repair == nullptr) {
        return false;
    }
    auto found = m_QueuedRepairs.find(RepairKey{repair->getEntityId(), repair->getRemoteReaderGuid(),
                                                repair->getWriterSN()});
    if (found == m_QueuedRepairs.end()) {
        return false;
    }
    auto* queued = static_cast<FragRepairRequest*>(found->second->second);
    for (const FragmentNumberSet& window : repair->getFragmentWindows()) {
        queued->addFragments(window);
    }
    if (repair->heartbeatBehind()) {
        queued->setHeartbeatBehind();
    }
    if (repair->getEndTime() < queued->getEndTime()) {
        queued->setEndTime(repair->getEndTime());
        MoveLocked(found->second, repair->getEndTime());
    }
    return true;
}

bool ImmeditRequestScheduler::MergeResendLocked(Request* request)
{
    auto* resend = dynamic_cast<DataMessageWithReaderProxy*>(request);
    if (resend == nullptr) {
        return false;
    }
    // A queued resend reads the reader's requests when it runs, so it sends
    // whatever a later ACKNACK asked for as well; only where it starts may
    // have to move back.
    auto found = m_QueuedResends.find(ResendKey{resend->getEntityId(), resend->getRemoteReaderGuid()});
    if (found == m_QueuedResends.end()) {
        return false;
    }
    auto* queued = static_cast<DataMessageWithReaderProxy*>(found->second->second);
    if (resend->resumeFrom() < queued->resumeFrom()) {
        queued->setResumeFrom(resend->resumeFrom());
    }
    if (resend->getEndTime() < queued->getEndTime()) {
        queued->setEndTime(resend->getEndTime());
        MoveLocked(found->second, resend->getEndTime());
    }
    return true;
}

ImmeditRequestScheduler::HeartbeatIndex* ImmeditRequestScheduler::HeartbeatIndexOf(const Request* request)
{
    if (!IsAnyHeartbeat(request)) {
        return nullptr;
    }
    // The heartbeats that go with data are queued one per writer, which the
    // writes merge into and take along; the follow-ups that end a tail apart.
    return IsFollowUp(request) ? &m_QueuedFollowUps : &m_QueuedHeartbeats;
}

bool ImmeditRequestScheduler::MergeHeartbeatLocked(Request* request)
{
    HeartbeatIndex* index = HeartbeatIndexOf(request);
    if (index == nullptr) {
        return false;
    }
    auto found = index->find(request->getEntityId());
    if (found == index->end()) {
        return false;
    }
    Request* queued = found->second->second;
    const Time_t before = queued->getEndTime();
    MergeHeartbeat(queued, request);
    if (queued->getEndTime() < before) {
        MoveLocked(found->second, queued->getEndTime());
    }
    return true;
}

void ImmeditRequestScheduler::ForgetLocked(const Request* request)
{
    if (HeartbeatIndex* index = HeartbeatIndexOf(request)) {
        auto found = index->find(request->getEntityId());
        if (found != index->end() && found->second->second == request) {
            index->erase(found);
        }
        return;
    }
    auto sends = m_QueuedSends.find(request->getEntityId());
    if (sends != m_QueuedSends.end() && --sends->second == 0) {
        m_QueuedSends.erase(sends);
    }
    if (const auto* repair = dynamic_cast<const FragRepairRequest*>(request)) {
        auto found = m_QueuedRepairs.find(RepairKey{repair->getEntityId(), repair->getRemoteReaderGuid(),
                                                    repair->getWriterSN()});
        if (found != m_QueuedRepairs.end() && found->second->second == repair) {
            m_QueuedRepairs.erase(found);
        }
    } else if (const auto* resend = dynamic_cast<const DataMessageWithReaderProxy*>(request)) {
        auto found = m_QueuedResends.find(ResendKey{resend->getEntityId(), resend->getRemoteReaderGuid()});
        if (found != m_QueuedResends.end() && found->second->second == resend) {
            m_QueuedResends.erase(found);
        }
    }
}

int32_t ImmeditRequestScheduler::RequestAdd(Request* request)
{
    if (request == nullptr) {
        return 0;
    }
    bool sooner = false;
    {
        std::lock_guard<std::mutex> guard(m_QueueLock);
        const Time_t due = request->getEndTime();
        // The send thread wakes by itself for the pass it planned; an add
        // needs to wake it only when it is due before that pass. So does one
        // merged into a queued request: that one keeps the earlier of the
        // two due times.
        sooner = m_PlannedPassMs != PASS_UNDER_WAY && PassMsFor(due, Now()) < m_PlannedPassMs;
        if (MergeRepairLocked(request) || MergeResendLocked(request) || MergeHeartbeatLocked(request)) {
            delete request;
        } else {
            // Behind every request due at the same time: requests due
            // together run in the order added, so an ACKNACK queued before
            // another never overtakes it with an older state of the reader.
            IndexLocked(m_Queue.emplace(due, request));
        }
    }
    if (sooner) {
        m_WakeUp.Release();
    }
    return 0;
}

int32_t ImmeditRequestScheduler::RequestRemove(Request* request)
{
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(m_QueueLock);
        if (request != nullptr) {
            const auto range = m_Queue.equal_range(request->getEndTime());
            for (auto it = range.first; it != range.second; ++it) {
                if (it->second == request) {
                    ForgetLocked(request);
                    m_Queue.erase(it);
                    found = true;
                    break;
                }
            }
        }
    }
    if (!found) {
        LogF(GetLogId(), DDSLogType::Info, GUID_UNKNOWN, "[ImmeditRequestScheduler::RequestRemove] DELETEREQUEST_NOT_EXIST");
        return DELETEREQUEST_NOT_EXIST;
    }
    delete request;
    return 0;
}

void ImmeditRequestScheduler::Wake()
{
    m_WakeUp.Release();
}

int32_t ImmeditRequestScheduler::ProcessRequests()
{
    // Woken by an add, or by time alone when the planned pass falls due:
    // either way the pass runs what is due.
    int wait = MAX_WAIT_MS;
    {
        std::lock_guard<std::mutex> guard(m_QueueLock);
        const Time_t now = Now();
        Time_t earliest;
        if (EarliestDueTimeLocked(earliest)) {
            const int64_t untilDue = PassMsFor(earliest, now) - ToMs(now);
            wait = untilDue < MAX_WAIT_MS ? static_cast<int>(untilDue) : MAX_WAIT_MS;
        } else if (m_LingerPasses > 0) {
            --m_LingerPasses;
            wait = 1;
        }
        m_PlannedPassMs = ToMs(now) + wait;
    }
    m_WakeUp.Wait(wait);
    const Time_t now = Now();
    std::vector<Request*>& due = m_Due;
    due.clear();
    {
        std::lock_guard<std::mutex> guard(m_QueueLock);
        m_PlannedPassMs = PASS_UNDER_WAY;
        // Due strictly before now: the queue's front, in order.
        const auto end = m_Queue.lower_bound(now);
        for (auto it = m_Queue.begin(); it != end; ++it) {
            ForgetLocked(it->second);
            due.push_back(it->second);
        }
        m_Queue.erase(m_Queue.begin(), end);
        if (!due.empty()) {
            m_LingerPasses = SpinAllowed() ? LINGER_PASSES : 0;
        }
    }
    // Outside the lock: a running request may queue new ones.
    for (Request* request : due) {
        request->Execute();
        delete request;
    }
    due.clear();
    return 0;
}

uint32_t ImmeditRequestScheduler::SendThread(void* argument)
{
    auto* scheduler = static_cast<ImmeditRequestScheduler*>(argument);
    while (scheduler->IsRunning()) {
        scheduler->ProcessRequests();
        SleepMs(0);
    }
    static const char kStopText[] = "Stop Send Thread Sucess";
    for (int type : {DDSLogType::Info, DDSLogType::Error, DDSLogType::Write, DDSLogType::Recv}) {
        LogF(scheduler->GetLogId(), type, GUID_UNKNOWN, "%s", kStopText);
    }
    ConsolePrint("Stop Send Thread .. \n");
    SleepMs(1);
    scheduler->SetStopped();
    return 0;
}

size_t ImmeditRequestScheduler::GetQueueSize() const
{
    std::lock_guard<std::mutex> guard(m_QueueLock);
    return m_Queue.size();
}

size_t ImmeditRequestScheduler::GetFollowUpCount() const
{
    std::lock_guard<std::mutex> guard(m_QueueLock);
    return m_QueuedFollowUps.size();
}

bool ImmeditRequestScheduler::GetEarliestDueTime(Time_t& due) const
{
    std::lock_guard<std::mutex> guard(m_QueueLock);
    return EarliestDueTimeLocked(due);
}

bool ImmeditRequestScheduler::EarliestDueTimeLocked(Time_t& due) const
{
    if (m_Queue.empty()) {
        return false;
    }
    due = m_Queue.begin()->first;
    return true;
}

bool ImmeditRequestScheduler::WithdrawHeartbeat(const EntityId_t& writerId, const Time_t& now)
{
    Request* withdrawn = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_QueueLock);
        auto found = m_QueuedHeartbeats.find(writerId);
        if (found == m_QueuedHeartbeats.end()) {
            return false;
        }
        const Queue::iterator queued = found->second;
        const auto* heartbeat = dynamic_cast<const HeartbeatMessageRequest*>(queued->second);
        if (heartbeat == nullptr || !heartbeat->getReaders().empty() ||
            !(ToMs(queued->second->getStartTime()) < ToMs(now))) {
            return false;
        }
        withdrawn = queued->second;
        m_QueuedHeartbeats.erase(found);
        m_Queue.erase(queued);
    }
    delete withdrawn;
    return true;
}

bool ImmeditRequestScheduler::HoldsSendsOf(const EntityId_t& writerId) const
{
    std::lock_guard<std::mutex> guard(m_QueueLock);
    return m_QueuedSends.count(writerId) != 0;
}

bool ImmeditRequestScheduler::CoversHeartbeat(const EntityId_t& writerId, const RemoteGuidSet& readers,
                                              const Time_t& due) const
{
    std::lock_guard<std::mutex> guard(m_QueueLock);
    // The heartbeat an add would merge into, unchanged.
    auto found = m_QueuedHeartbeats.find(writerId);
    if (found == m_QueuedHeartbeats.end() || due < found->second->second->getEndTime()) {
        return false;
    }
    const auto* heartbeat = dynamic_cast<const HeartbeatMessageRequest*>(found->second->second);
    if (heartbeat == nullptr) {
        return false;
    }
    const RemoteGuidSet& announced = heartbeat->getReaders();
    if (announced.empty()) {
        return true;
    }
    if (readers.empty()) {
        return false;
    }
    for (const GUID_t& reader : readers) {
        if (announced.count(reader) == 0) {
            return false;
        }
    }
    return true;
}

} // namespace corvane

namespace corvane {

bool ImmeditRequestScheduler::CoversFollowUp(const EntityId_t& writerId, const GUID_t& reader, const Time_t& due) const
{
    std::lock_guard<std::mutex> guard(m_QueueLock);
    auto found = m_QueuedFollowUps.find(writerId);
    if (found == m_QueuedFollowUps.end() || due < found->second->second->getEndTime()) {
        return false;
    }
    const RemoteGuidSet& readers = static_cast<const HeartbeatMessageRequest*>(found->second->second)->getReaders();
    return readers.empty() || readers.count(reader) != 0;
}

} // namespace corvane

namespace corvane {

bool ImmeditRequestScheduler::HeartbeatBehindLastRepair(const EntityId_t& writerId, const GUID_t& reader)
{
    std::lock_guard<std::mutex> guard(m_QueueLock);
    if (m_QueuedSends.count(writerId) == 0) {
        return false;
    }
    for (auto it = m_Queue.rbegin(); it != m_Queue.rend(); ++it) {
        if (it->second->getEntityId() != writerId) {
            continue;
        }
        auto* repair = dynamic_cast<FragRepairRequest*>(it->second);
        if (repair != nullptr && repair->getRemoteReaderGuid() == reader) {
            repair->setHeartbeatBehind();
            return true;
        }
        // Another send of the writer behind the last repair: a heartbeat
        // queued now goes behind that one.
        if (!IsAnyHeartbeat(it->second)) {
            return false;
        }
    }
    return false;
}

} // namespace corvane
