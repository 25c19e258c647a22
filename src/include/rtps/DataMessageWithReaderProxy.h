#pragma once

#include "rtps/Request.h"

namespace corvane {

class StatefulWriter;

// A stateful writer's resend of every change one reader asked for again.
class DataMessageWithReaderProxy : public Request {
public:
    static constexpr const char* KIND_NAME = "DataMessageWithReaderProxy";

    DataMessageWithReaderProxy(const EntityId_t& writerId, const GUID_t& remoteReader, MessageProcessor* processor,
                               MessageTransmitter* transmitter, EndpointRegistry* registry, const Time_t& startTime,
                               const Time_t& endTime);

    int32_t Execute() override;
    // The same from the dispatch thread taking the reader's ACKNACK in, which
    // holds the writer checked out and never waits: only while the send lock
    // is free and the socket has room, and no fragmented change (its
    // datagrams fill a socket). False when it stopped short; resumeFrom then
    // names the first change it left for the send thread.
    bool TryFromWriter(StatefulWriter& writer);

    const GUID_t& getRemoteReaderGuid() const { return m_RemoteReaderGuid; }
    // Changes below sn are not resent: another send took them already.
    void setResumeFrom(const SequenceNumber_t& sn) { m_ResumeFrom = sn; }
    const SequenceNumber_t& resumeFrom() const { return m_ResumeFrom; }
    // Whether a run sent a change, or found one the reader asked for gone
    // from the history: a heartbeat to the reader is to follow (it says
    // what came, or where the changes now begin). A request whose every
    // change went within the round trip answers with nothing.
    bool calledForHeartbeat() const { return m_bCalledForHeartbeat; }

protected:
    // With the send lock held and the writer in hand.
    int32_t Resend(StatefulWriter& writer);

    const GUID_t m_RemoteReaderGuid;
    SequenceNumber_t m_ResumeFrom{0, 0};
    // Set by a run without waiting that left changes from m_ResumeFrom on.
    bool m_bStoppedShort = false;
    bool m_bCalledForHeartbeat = false;
};

} // namespace corvane
