#pragma once

#include "rtps/Request.h"

namespace corvane {

class RequestScheduler;
class StatefulWriter;

// A stateful writer's HEARTBEAT to the reliable readers named, or to every
// matched reader when none is named. The immediate scheduler merges a new
// one into a queued one of the same writer.
class HeartbeatMessageRequest : public Request {
public:
    static constexpr const char* KIND_NAME = "HeartBeat";

    HeartbeatMessageRequest(const EntityId_t& writerId, const RemoteGuidSet& readers, MessageProcessor* processor,
                            MessageTransmitter* transmitter, EndpointRegistry* registry, const Time_t& startTime,
                            const Time_t& endTime);

    int32_t Execute() override;
    // The same, run by the writer's own write on the writing thread: with the
    // send lock, without checking the writer out (SendLockHold says why).
    int32_t ExecuteFromWriter(StatefulWriter& writer);
    // The same without any wait, for the dispatch thread: only when the send
    // lock is free and the sockets have room at once. False when a datagram
    // did not go; the caller then queues the heartbeat for the send thread.
    bool TryFromWriter(StatefulWriter& writer);
    // For the writer's periodic heartbeat: on a thread marked as one that
    // never waits (MessageProcessor::DispatchThreadMark, as the periodic
    // timer's), Execute tries without waiting for the send lock, the writer
    // or room in a socket, and queues what did not go on sendThread.
    void handOverTo(RequestScheduler* sendThread) { m_pHandOver = sendThread; }

    // Makes this a follow-up (StatefulWriter::heartbeatWent): queued apart
    // from the writer's other heartbeats, which the writes take along and
    // merge, and sent only to those of its readers whose follow-up is due
    // when it runs; for a reader whose follow-up moved later, it queues a
    // follow-up for then. Before it is queued.
    void markFollowUp();
    bool isFollowUp() const { return m_bFollowUp; }

    // Empty: every reader matched when Execute runs.
    const RemoteGuidSet& getReaders() const { return m_Readers; }
    // Widens the request to those readers as well (empty: every reader).
    // Only while nobody runs it: the scheduler merges under its queue lock.
    void addReaders(const RemoteGuidSet& readers);

protected:
    RemoteGuidSet m_Readers;

private:
    void CheckTopicName() const;
    // The datagrams, with the send lock held.
    int32_t Send(StatefulWriter& writer, bool progress);
    // Execute on a thread that must not wait (handOverTo).
    int32_t ExecuteWithoutWaiting(bool progress);

    RequestScheduler* m_pHandOver = nullptr;
    bool m_bFollowUp = false;
    // After a run that was held back: the readers still to be announced to.
    RemoteGuidSet m_LeftOver;
};

} // namespace corvane
