#pragma once

#include "rtps/Request.h"

namespace corvane {

// A stateful writer's resend of the fragments of one change that one reader
// asked for.
class FragRepairRequest : public Request {
public:
    static constexpr const char* KIND_NAME = "FragRepair";

    FragRepairRequest(const EntityId_t& writerId, const GUID_t& remoteReader, const SequenceNumber_t& writerSN,
                      const FragmentNumberSet& fragments, MessageProcessor* processor, MessageTransmitter* transmitter,
                      EndpointRegistry* registry, const Time_t& startTime, const Time_t& endTime);

    int32_t Execute() override;

    const GUID_t& getRemoteReaderGuid() const { return m_RemoteReaderGuid; }
    const SequenceNumber_t& getWriterSN() const { return m_WriterSN; }
    const FragmentNumberSet& getFragmentNumberSet() const { return m_FragmentNumberSet; }

protected:
    const GUID_t m_RemoteReaderGuid;
    const SequenceNumber_t m_WriterSN;
    const FragmentNumberSet m_FragmentNumberSet;
};

} // namespace corvane
