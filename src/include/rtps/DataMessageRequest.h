#pragma once

#include "rtps/Request.h"

namespace corvane {

class StatefulWriter;
template <class SendLock>
class BasicEndpointCheckout;
using EndpointCheckout = BasicEndpointCheckout<MessageProcessor>;

// A stateful writer's new change to the matched readers named at the send
// (none named: every reader matched when it runs).
// The change stays the writer history's, which may drop it at any moment
// (the last reader gone, an acknowledgement, a keep-last eviction): the
// request holds only its number and checks it out of the history to send.
class DataMessageRequest : public Request {
public:
    static constexpr const char* KIND_NAME = "Data";

    DataMessageRequest(const EntityId_t& writerId, const RemoteGuidSet& readers, const SequenceNumber_t& sn,
                       MessageProcessor* processor, MessageTransmitter* transmitter, EndpointRegistry* registry,
                       const Time_t& startTime, const Time_t& endTime);

    int32_t Execute() override;
    // The same, run by the writer's own write on the writing thread: with the
    // send lock, without checking the writer out (SendLockHold says why).
    int32_t ExecuteFromWriter(StatefulWriter& writer);

    const RemoteGuidSet& getReaders() const { return m_Readers; }
    const SequenceNumber_t& getSequenceNumber() const { return m_SequenceNumber; }
    // After Execute: the length of the change sent (0 when nothing went).
    uint32_t sentLength() const { return m_SentLength; }

protected:
    // The send, with the send lock held; checkout (null when the writer was
    // not checked out) is returned as soon as the datagram is built.
    int32_t Send(StatefulWriter& writer, EndpointCheckout* checkout);

    const RemoteGuidSet m_Readers;
    const SequenceNumber_t m_SequenceNumber;
    uint32_t m_SentLength = 0;

private:
    void LogQueryStart() const;
    void LogWriterMissing() const;
};

} // namespace corvane
