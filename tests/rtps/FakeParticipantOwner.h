#pragma once

#include <map>
#include <mutex>

#include "core/Qos.h"
#include "core/RTPSTypes.h"
#include "rtps/ParticipantOwner.h"

namespace corvane {

// A domain participant as the RTPS participant sees it: ids, QoS and a
// hand-made table in place of discovery's matches.
class FakeParticipantOwner : public ParticipantOwner {
public:
    explicit FakeParticipantOwner(int32_t domainId = 0, const char* localAddress = nullptr)
        : m_DomainId(domainId), m_LogId(domainId + 65536)
    {
        m_Qos.local_address = localAddress;
    }

    int32_t GetOwnerDomainId() override { return m_DomainId; }
    int32_t GetOwnerLogId() override { return m_LogId; }
    DomainParticipantQos GetOwnerQos() override { return m_Qos; }
    EntityId_t LookupMatchedReaderEntity(const GUID_t& remoteWriter) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto found = m_Matches.find(remoteWriter);
        return found == m_Matches.end() ? ENTITYID_UNKNOWN : found->second;
    }

    void Match(const GUID_t& remoteWriter, const EntityId_t& localReader)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Matches[remoteWriter] = localReader;
    }

    // The participant GUID the domain participant forms: address bytes zero,
    // then the domain id and the participant id, least significant byte
    // first.
    static GUID_t ParticipantGuid(int32_t domainId, uint32_t participantId)
    {
        GUID_t guid;
        for (int i = 0; i < 4; ++i) {
            guid.prefix.value[4 + i] = static_cast<octet>(static_cast<uint32_t>(domainId) >> (8 * i));
            guid.prefix.value[8 + i] = static_cast<octet>(participantId >> (8 * i));
        }
        guid.entityId = ENTITYID_PARTICIPANT;
        return guid;
    }

private:
    const int32_t m_DomainId;
    const int32_t m_LogId;
    DomainParticipantQos m_Qos;
    std::mutex m_Mutex;
    std::map<GUID_t, EntityId_t> m_Matches;
};

} // namespace corvane
