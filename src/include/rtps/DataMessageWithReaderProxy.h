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
    // The same from a thread that holds the writer checked out (the dispatch
    // thread taking the reader's ACKNACK in): only the send lock is taken.
    int32_t ExecuteFromWriter(StatefulWriter& writer);

    const GUID_t& getRemoteReaderGuid() const { return m_RemoteReaderGuid; }

protected:
    // With the send lock held and the writer in hand.
    int32_t Resend(StatefulWriter& writer);

    const GUID_t m_RemoteReaderGuid;
};

} // namespace corvane
