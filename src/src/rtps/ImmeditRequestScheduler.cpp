#include "rtps/ImmeditRequestScheduler.h"

#include <cstdio>
#include <cstring>

#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "platform/Utility.h"
#include "rtps/HeartbeatMessageRequest.h"
#include "rtps/Request.h"

namespace corvane {

namespace {

bool IsHeartbeat(const Request* request)
{
    return request->getKindName() == HeartbeatMessageRequest::KIND_NAME;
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
}

int32_t ImmeditRequestScheduler::RequestAdd(Request* request)
{
    if (request == nullptr) {
        return 0;
    }
    bool merged = false;
    {
        std::lock_guard<std::mutex> guard(m_QueueLock);
        const bool heartbeat = IsHeartbeat(request);
        const Time_t due = request->getEndTime();
        auto position = m_Queue.begin();
        for (; position != m_Queue.end(); ++position) {
            Request* queued = *position;
            if (heartbeat && IsHeartbeat(queued)) {
                if (queued->getEntityId() == request->getEntityId()) {
                    queued->setEndTime(due);
                    merged = true;
                    break;
                }
                // Never overtake another writer's heartbeat.
                continue;
            }
            if (due <= queued->getEndTime()) {
                break;
            }
        }
        if (!merged) {
            m_Queue.insert(position, request);
        }
    }
    if (merged) {
        delete request;
    }
    m_WakeUp.Release();
    return 0;
}

int32_t ImmeditRequestScheduler::RequestRemove(Request* request)
{
    bool found = false;
    {
        std::lock_guard<std::mutex> guard(m_QueueLock);
        for (auto it = m_Queue.begin(); it != m_Queue.end(); ++it) {
            if (*it == request) {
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
    if (m_WakeUp.Wait(1000) != 0) {
        return 0;
    }
    const Time_t now = Now();
    std::list<Request*> due;
    {
        std::lock_guard<std::mutex> guard(m_QueueLock);
        for (auto it = m_Queue.begin(); it != m_Queue.end();) {
            auto next = std::next(it);
            if ((*it)->getEndTime() < now) {
                due.splice(due.end(), m_Queue, it);
            }
            it = next;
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
    std::printf("Stop Send Thread .. \n");
    std::fflush(stdout);
    SleepMs(1);
    scheduler->SetStopped();
    return 0;
}

size_t ImmeditRequestScheduler::GetQueueSize() const
{
    std::lock_guard<std::mutex> guard(m_QueueLock);
    return m_Queue.size();
}

} // namespace corvane
