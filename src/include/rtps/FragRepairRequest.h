#pragma once

#include <vector>

#include "rtps/Request.h"

namespace corvane {

class ReaderProxy;
class StatefulWriter;

// A stateful writer's resend of the fragments of one change that one reader
// asked for. The immediate scheduler keeps at most one queued per writer,
// reader and change: a repeated NACK_FRAG is merged into the queued one, so
// that no peer grows the queue by asking again and again.
class FragRepairRequest : public Request {
public:
    static constexpr const char* KIND_NAME = "FragRepair";
    // Windows of 256 fragments one request holds: the fragments a reader
    // asks for lie close together (it asks from its first missing one on),
    // and what does not fit is asked for again in the reader's next round.
    static constexpr size_t MAX_WINDOWS = 4;

    FragRepairRequest(const EntityId_t& writerId, const GUID_t& remoteReader, const SequenceNumber_t& writerSN,
                      const FragmentNumberSet& fragments, MessageProcessor* processor, MessageTransmitter* transmitter,
                      EndpointRegistry* registry, const Time_t& startTime, const Time_t& endTime);

    int32_t Execute() override;

    const GUID_t& getRemoteReaderGuid() const { return m_RemoteReaderGuid; }
    const SequenceNumber_t& getWriterSN() const { return m_WriterSN; }
    // The set it was made with, widened by the merges that fitted into it.
    const FragmentNumberSet& getFragmentNumberSet() const { return m_Windows.front(); }
    const std::vector<FragmentNumberSet>& getFragmentWindows() const { return m_Windows; }
    // Takes in another request's fragments for the same change and reader:
    // into a window they share 256 fragments with, else into a window of its
    // own while fewer than MAX_WINDOWS are held (else they are dropped).
    // Only while nobody runs it: the scheduler merges under its queue lock.
    void addFragments(const FragmentNumberSet& fragments);
    // A heartbeat to the reader goes behind the fragments: the reader's
    // answer asked for one, and this is the last of the repairs it asked
    // for (ImmeditRequestScheduler::HeartbeatBehindLastRepair). Kept by a
    // merge. Only while nobody runs it.
    void setHeartbeatBehind() { m_bHeartbeatBehind = true; }
    bool heartbeatBehind() const { return m_bHeartbeatBehind; }

protected:
    const GUID_t m_RemoteReaderGuid;
    const SequenceNumber_t m_WriterSN;
    std::vector<FragmentNumberSet> m_Windows;
    bool m_bHeartbeatBehind = false;

private:
    // Sends what the spacing lets go now. False when the repair failed.
    bool Repair(StatefulWriter& writer, ReaderProxy& proxy);
};

} // namespace corvane
