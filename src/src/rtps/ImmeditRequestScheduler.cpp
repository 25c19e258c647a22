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

bool IsHeartbeat(const Request* request)
{
    return request->getKindName() == HeartbeatMessageRequest::KIND_NAME;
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
    for (Request* request : m_Queue) {
        delete request;
    }
    m_Queue.clear();
    m_QueuedRepairs.clear();
    m_QueuedSends.clear();
}

bool ImmeditRequestScheduler::MergeRepairLocked(Request* request)
{
    auto* repair = dynamic_cast<FragRepairRequest*>(request);
    if (repair == nullptr) {
        return false;
    }
    const RepairKey key{repair->getEntityId(), repair->getRemoteReaderGuid(), repair->getWriterSN()};
    auto found = m_QueuedRepairs.find(key);
    if (found == m_QueuedRepairs.end()) {
        m_QueuedRepairs.emplace(key, repair);
        return false;
    }
    for (const FragmentNumberSet& window : repair->getFragmentWindows()) {
        found->second->addFragments(window);
    }
    if (repair->heartbeatBehind()) {
        found->second->setHeartbeatBehind();
    }
    // A repair held back for the spacing goes with the new request: what the
    // spacing still keeps back it holds back again.
    if (repair->getEndTime() < found->second->getEndTime()) {
        found->second->setEndTime(repair->getEndTime());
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
    for (Request* queued : m_Queue) {
        auto* queuedResend = dynamic_cast<DataMessageWithReaderProxy*>(queued);
        if (queuedResend == nullptr || !(queuedResend->getEntityId() == resend->getEntityId()) ||
            !(queuedResend->getRemoteReaderGuid() == resend->getRemoteReaderGuid())) {
            continue;
        }
        if (resend->resumeFrom() < queuedResend->resumeFrom()) {
            queuedResend->setResumeFrom(resend->resumeFrom());
        }
        if (resend->getEndTime() < queuedResend->getEndTime()) {
            queuedResend->setEndTime(resend->getEndTime());
        }
        return true;
    }
    return false;
}

void ImmeditRequestScheduler::ForgetLocked(const Request* request)
{
    if (IsHeartbeat(request)) {
        return;
    }
    auto sends = m_QueuedSends.find(request->getEntityId());
    if (sends != m_QueuedSends.end() && --sends->second == 0) {
        m_QueuedSends.erase(sends);
    }
    if (const auto* repair = dynamic_cast<const FragRepairRequest*>(request)) {
        auto found = m_QueuedRepairs.find(RepairKey{repair->getEntityId(), repair->getRemoteReaderGuid(),
                                                    repair->getWriterSN()});
        if (found != m_QueuedRepairs.end() && found->second == repair) {
            m_QueuedRepairs.erase(found);
        }
    }
}

int32_t ImmeditRequestScheduler::RequestAdd(Request* request)
{
    if (request == nullptr) {
        return 0;
    }
    bool merged = false;
    bool sooner = false;
    {
        std::lock_guard<std::mutex> guard(m_QueueLock);
        const bool heartbeat = IsHeartbeat(request);
        const Time_t due = request->getEndTime();
        if (MergeRepairLocked(request) || MergeResendLocked(request)) {
            delete request;
            return 0;
        }
        // The send thread wakes by itself for the pass it planned; an add
        // needs to wake it only when it is due before that pass.
        sooner = m_PlannedPassMs != PASS_UNDER_WAY && PassMsFor(due, Now()) < m_PlannedPassMs;
        auto position = m_Queue.begin();
        for (; position != m_Queue.end(); ++position) {
            Request* queued = *position;
            if (heartbeat && IsHeartbeat(queued)) {
                if (queued->getEntityId() == request->getEntityId()) {
                    MergeHeartbeat(queued, request);
                    merged = true;
                    break;
                }
                // Never overtake another writer's heartbeat.
                continue;
            }
            // Behind every request due at the same time: requests due
            // together run in the order added, so an ACKNACK queued before
            // another never overtakes it with an older state of the reader.
            if (due < queued->getEndTime()) {
                break;
            }
        }
        if (!merged) {
            m_Queue.insert(position, request);
            if (!heartbeat) {
                ++m_QueuedSends[request->getEntityId()];
            }
        }
    }
    if (merged) {
        delete request;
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
        for (auto it = m_Queue.begin(); it != m_Queue.end(); ++it) {
            if (*it == request) {
                ForgetLocked(request);
                m_Queue.erase(it);
                found = true;
                break;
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
    std::list<Request*> due;
    {
        std::lock_guard<std::mutex> guard(m_QueueLock);
        m_PlannedPassMs = PASS_UNDER_WAY;
        for (auto it = m_Queue.begin(); it != m_Queue.end();) {
            auto next = std::next(it);
            if ((*it)->getEndTime() < now) {
                ForgetLocked(*it);
                due.splice(due.end(), m_Queue, it);
            }
            it = next;
        }
        if (!due.empty()) {
            m_LingerPasses = SpinAllowed() ? LINGER_PASSES : 0;
        }
    }
    // Outside the lock: a running request may queue new ones.
    for (Request* request : due) {
        request->Execute();
        delete request;
    }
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

bool ImmeditRequestScheduler::GetEarliestDueTime(Time_t& due) const
{
    std::lock_guard<std::mutex> guard(m_QueueLock);
    return EarliestDueTimeLocked(due);
}

bool ImmeditRequestScheduler::EarliestDueTimeLocked(Time_t& due) const
{
    // Merges keep the queue only mostly in order, so every entry is looked at.
    bool found = false;
    for (const Request* request : m_Queue) {
        const Time_t endTime = request->getEndTime();
        if (!found || endTime < due) {
            due = endTime;
            found = true;
        }
    }
    return found;
}

bool ImmeditRequestScheduler::WithdrawHeartbeat(const EntityId_t& writerId, const Time_t& now)
{
    Request* withdrawn = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_QueueLock);
        for (auto it = m_Queue.begin(); it != m_Queue.end(); ++it) {
            Request* queued = *it;
            if (!IsHeartbeat(queued) || !(queued->getEntityId() == writerId)) {
                continue;
            }
            const auto* heartbeat = dynamic_cast<const HeartbeatMessageRequest*>(queued);
            if (heartbeat == nullptr || !heartbeat->getReaders().empty() || !(ToMs(queued->getStartTime()) < ToMs(now))) {
                return false;
            }
            withdrawn = queued;
            ForgetLocked(queued);
            m_Queue.erase(it);
            break;
        }
    }
    delete withdrawn;
    return withdrawn != nullptr;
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
    // The same walk as RequestAdd's: the heartbeat it would merge into.
    for (const Request* queued : m_Queue) {
        if (!IsHeartbeat(queued)) {
            if (due < queued->getEndTime()) {
                return false;
            }
            continue;
        }
        if (!(queued->getEntityId() == writerId)) {
            continue;
        }
        if (due < queued->getEndTime()) {
            return false;
        }
        const auto* heartbeat = dynamic_cast<const HeartbeatMessageRequest*>(queued);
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
    return false;
}

} // namespace corvane
