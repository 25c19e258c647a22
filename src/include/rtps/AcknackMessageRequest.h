#pragma once

#include "rtps/Request.h"

namespace corvane {

class StatefulReader;

// A reader's ACKNACK to one remote writer.
class AcknackMessageRequest : public Request {
public:
    static constexpr const char* KIND_NAME = "Acknack";

    AcknackMessageRequest(const EntityId_t& readerId, const GUID_t& remoteWriter, const SequenceNumberSet& set,
                          MessageProcessor* processor, MessageTransmitter* transmitter, EndpointRegistry* registry,
                          const Time_t& startTime, const Time_t& endTime);

    int32_t Execute() override;
    // The same, run by the reader's dispatch thread while it holds the reader
    // checked out for the HEARTBEAT it answers, without any wait: only when
    // the send lock is free (taken after the check-out as a listener's write
    // does, see MessageProcessor::Lock) and the socket has room at once.
    // Spares the hand-over to the send thread on the way that reopens a
    // reliable writer's window. False when it did not go; the caller then
    // queues it for the send thread.
    bool TryFromReader(StatefulReader& reader);
    // An ACKNACK that asks for nothing carries the Final flag, so that the
    // writer does not answer it and a HEARTBEAT and its answer do not bounce
    // between the two. One that asks the writer what it has (a reader that
    // matched it just now) wants a HEARTBEAT in answer: it keeps the flag
    // clear.
    void wantAnswer() { m_WantsAnswer = true; }
    // The reader's answer to a writer's HEARTBEATs: what it asks for is
    // read from the writer's proxy when the datagram is built, not when the
    // request was made, so that an answer that waited for its window
    // (WriterProxy::HEARTBEAT_RESPONSE_WINDOW_MS) answers every heartbeat
    // that came meanwhile with the reader's state of then. The datagram
    // carries the NACK_FRAGs of that moment ahead of the ACKNACK: the writer
    // hears which fragments are missing before it sees their sample named
    // in the ACKNACK, and repairs only those fragments.
    // ticket: the proxy's ticket of a queued answer (a sooner one queued
    // after it goes in its place, WriterProxy::answerQueuedFor), or
    // ANSWER_AT_ONCE.
    static constexpr uint32_t ANSWER_AT_ONCE = 0;
    void answerFromState(uint32_t ticket)
    {
        m_FromState = true;
        m_Ticket = ticket;
    }

    // The NACK_FRAGs an answer carries at most: as many as fit into one
    // datagram of messageLimit octets (MessageProcessor's packed-message
    // limit, one packet of the smallest link) beside its header, INFO_DST
    // and ACKNACK. The others go with a later answer.
    static size_t NackFragsPerAnswer(uint32_t messageLimit);

    const GUID_t& getRemoteWriterGuid() const { return m_RemoteWriterGuid; }
    const SequenceNumberSet& getSequenceNumberSet() const { return m_SequenceNumberSet; }

protected:
    const GUID_t m_RemoteWriterGuid;
    const SequenceNumberSet m_SequenceNumberSet;
    bool m_WantsAnswer = false;
    bool m_FromState = false;
    uint32_t m_Ticket = ANSWER_AT_ONCE;

private:
    // The datagram, with the send lock held.
    int32_t Send(StatefulReader& reader);
};

} // namespace corvane
