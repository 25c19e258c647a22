#include "discovery/Discovery.h"
#include "platform/Console.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/GuidText.h"
#include "dcps/DomainParticipantImpl.h"
#include "discovery/LocalEndpointFacts.h"
#include "discovery/ParticipantDataWriter.h"
#include "log/DDSLogManagementFactory.h"
#include "log/DDSLogType.h"
#include "log/LogFormat.h"
#include "platform/Clock.h"
#include "platform/QuorvTimer.h"
#include "rtps/Participant.h"
#include "rtps/StatelessWriter.h"
#include "rtps/Writer.h"

namespace corvane {
namespace {

constexpr int kLeaseCheckSeconds = 40;
constexpr int64_t kAnnouncementsPerLease = 3;

} // namespace

Discovery::Discovery(DomainParticipantImpl* owner)
    : m_pDomainParticipantImpl(owner), m_Builtin(owner), m_Clock(&MonotonicMs)
{
}

Discovery::~Discovery()
{
    StopTimers();
    delete m_pAnnounceTimer;
    m_pAnnounceTimer = nullptr;
    delete m_pLeaseTimer;
    m_pLeaseTimer = nullptr;
}

void Discovery::StopTimers()
{
    if (m_pAnnounceTimer != nullptr) {
        m_pAnnounceTimer->Stop();
    }
    if (m_pLeaseTimer != nullptr) {
        m_pLeaseTimer->Stop();
    }
}

int32_t Discovery::LogId() const
{
    return m_pDomainParticipantImpl != nullptr ? m_pDomainParticipantImpl->GetLogId() : 0;
}

void Discovery::WriteTopicRecord(const char* text, const std::string& topicName)
{
    LogF(LogId(), DDSLogType::Info, GUID_UNKNOWN, "%s%s", text, topicName.c_str());
}

void Discovery::WriteMatchRecords(const std::string& text, const GUID_t& guid)
{
    DDSLogManagementFactory* logs = DDSLogManagementFactory::GetInstance();
    if (logs == nullptr || !logs->GetUseDDSLogFlag(LogId())) {
        return;
    }
    for (int type : {DDSLogType::Match, DDSLogType::Recv, DDSLogType::Error, DDSLogType::Info, DDSLogType::Write}) {
        LogF(LogId(), type, guid, "%s", text.c_str());
    }
}

void Discovery::ReportEndpointChange(const char* what, const std::string& topicName, const GUID_t& guid)
{
    ConsolePrint("SEDP: %s %s  %s\n", what, topicName.c_str(), GuidText(guid).c_str());
    WriteMatchRecords(std::string("SEDP: ") + what + " TopicName = " + topicName, guid);
}

int Discovery::DiscoveryInitiation()
{
    const int created = CreateBuiltinEndpoints();
    if (created != 0) {
        return created;
    }
    initParticipantDataWriterReaderProxy();

    DataWriterQos qos;
    GetParticipantDataWriter()->get_qos(qos);
    // Three announcements per lease: a peer that expires a participant the
    // moment its lease has run out since the last announcement would lose
    // it whenever one came a little late, or was lost, if it came only once
    // per lease.
    const int64_t leaseMs = int64_t{qos.liveliness.lease_duration.sec} * 1000 +
                            qos.liveliness.lease_duration.nanosec / 1000000u;
    const int64_t periodMs = std::max<int64_t>(1, leaseMs / kAnnouncementsPerLease);
    m_pAnnounceTimer = new QuorvTimer();
    m_pAnnounceTimer->Start(static_cast<int>(periodMs / 1000), static_cast<int>(periodMs % 1000), &AnnounceTimerProc,
                            this);
    m_pLeaseTimer = new QuorvTimer();
    m_pLeaseTimer->Start(kLeaseCheckSeconds, 0, &LeaseCheckTimerProc, this);
    return 0;
}

int Discovery::CreateBuiltinEndpoints()
{
    return m_Builtin.CreateBuiltinEndpoints();
}

int Discovery::initParticipantDataWriterReaderProxy()
{
    Participant* participant = m_pDomainParticipantImpl->GetRTPSParticipant();
    Writer* writer = RtpsWriterOf(GetParticipantDataWriter());
    if (participant == nullptr || writer == nullptr || writer->getReliabilityKind() != BEST_EFFORT_RELIABILITY_QOS) {
        return 0;
    }
    auto* stateless = static_cast<StatelessWriter*>(writer);
    for (const Locator_t& locator : participant->getMulticastLocatorList()) {
        stateless->reader_locator_add(locator);
    }
    return 0;
}

int Discovery::GetDiscoveredParticipantData(ParticipantBuiltinTopicData& data, const InstanceHandle_t& handle)
{
    data = m_RemoteParticipants.Data<ParticipantBuiltinTopicData>(handle);
    return 0;
}

int Discovery::GetDiscoveredParticipants(sequence<InstanceHandle_t>& handles)
{
    handles = m_RemoteParticipants.Handles();
    return 0;
}

int Discovery::GetPublicationData(PublicationBuiltinTopicData& data, const InstanceHandle_t& handle)
{
    data = m_RemoteWriters.Data<PublicationBuiltinTopicData>(handle);
    return 0;
}

int Discovery::GetPublications(sequence<InstanceHandle_t>& handles)
{
    handles = m_RemoteWriters.Handles();
    return 0;
}

int Discovery::GetSubscriptionData(SubscriptionBuiltinTopicData& data, const InstanceHandle_t& handle)
{
    data = m_RemoteReaders.Data<SubscriptionBuiltinTopicData>(handle);
    return 0;
}

int Discovery::GetSubscriptions(sequence<InstanceHandle_t>& handles)
{
    handles = m_RemoteReaders.Handles();
    return 0;
}

} // namespace corvane
