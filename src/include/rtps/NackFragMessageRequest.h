#pragma once

#include "rtps/Request.h"

namespace corvane {

// A reader's NACK_FRAG to one remote writer for one incomplete sample. It
// carries the kind name of the ACKNACK on purpose: only "HeartBeat" is ever
// compared.
class NackFragMessageRequest : public Request {
public:
    static constexpr const char* KIND_NAME = "Acknack";

    NackFragMessageRequest(const EntityId_t& readerId, const GUID_t& remoteWriter, const SequenceNumber_t& writerSN,
                           const FragmentNumberSet& fragments, MessageProcessor* processor,
                           MessageTransmitter* transmitter, EndpointRegistry* registry, const Time_t& startTime,
                           const Time_t& endTime);

    int32_t Execute() override;

    const GUID_t& getRemoteWriterGuid() const { return m_RemoteWriterGuid; }
    const SequenceNumber_t& getWriterSN() const { return m_WriterSN; }
    const FragmentNumberSet& getFragmentNumberSet() const { return m_FragmentNumberSet; }

protected:
    const GUID_t m_RemoteWriterGuid;
    const SequenceNumber_t m_WriterSN;
    const FragmentNumberSet m_FragmentNumberSet;
};

} // namespace corvane
