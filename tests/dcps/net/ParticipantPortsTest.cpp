// Receive ports on a host shared with other participants: these tests run
// only in the private network namespace, on 127.0.0.1.
#include <gtest/gtest.h>


#include <atomic>
#include <mutex>
#include <set>

#include "dcps/DomainParticipant.h"
#include "dcps/DomainParticipantFactory.h"
#include "dcps/DomainParticipantImpl.h"
#include "dcps/DomainParticipantListener.h"
#include "discovery/Discovery.h"
#include "rtps/Participant.h"
#include "support/HeldPort.h"
#include "support/WaitFor.h"

namespace corvane {
namespace {

using testing_support::HeldPort;
using testing_support::WaitFor;

std::atomic<uint32_t> g_NextId{0};

uint32_t FixedDraw(int32_t)
{
    return g_NextId.load();
}

// Every test here draws the ids it wants; the others get the usual draw.
class ParticipantPorts : public ::testing::Test {
protected:
    void TearDown() override
    {
        DomainParticipantImpl::SetParticipantIdDraw(nullptr);
        for (DomainParticipant* participant : m_Created) {
            DomainParticipantFactory::get_instance()->delete_participant(participant);
        }
    }

    // localAddress null: the participant chooses its addresses itself.
    DomainParticipant* Create(int32_t domainId, uint32_t firstId, DomainParticipantListener* listener = nullptr,
                              const char* localAddress = "127.0.0.1")
    {
        g_NextId = firstId;
        DomainParticipantImpl::SetParticipantIdDraw(&FixedDraw);
        DomainParticipantQos qos;
        qos.local_address = localAddress;
        DomainParticipant* participant =
            DomainParticipantFactory::get_instance()->create_participant(domainId, qos, listener, 0);
        DomainParticipantImpl::SetParticipantIdDraw(nullptr);
        if (participant != nullptr) {
            m_Created.push_back(participant);
        }
        return participant;
    }

    static uint32_t IdOf(DomainParticipant* participant)
    {
        return Participant::ParticipantIdOf(participant->getImpl()->GetRTPSParticipant()->getGuid().prefix);
    }

    std::vector<DomainParticipant*> m_Created;
};

TEST_F(ParticipantPorts, ATakenUnicastPortMakesTheParticipantDrawTheNextId)
{
    DomainParticipant* first = Create(0, 100);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(IdOf(first), 100u);
    // Two processes that drew the same id.
    DomainParticipant* second = Create(0, 100);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(IdOf(second), 101u);

    HeldPort held(Participant::DefaultUnicastPort(0, 200));
    ASSERT_TRUE(held.Bound());
    DomainParticipant* third = Create(0, 200);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(IdOf(third), 201u);
}

// Only loopback is up in the namespace: a participant that takes it says so
// once, however many ids it draws before its ports can be bound.
TEST_F(ParticipantPorts, AParticipantOnLoopbackSaysSoOnceWhateverItDraws)
{
    const std::string notice = "No network adapter is up: using loopback 127.0.0.1, reachable only from this host\n";
    testing::internal::CaptureStdout();
    DomainParticipant* first = Create(0, 100, nullptr, nullptr);
    DomainParticipant* second = Create(0, 100, nullptr, nullptr);
    const std::string console = testing::internal::GetCapturedStdout();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(IdOf(second), 101u) << "the second drew again";
    size_t notices = 0;
    for (size_t at = console.find(notice); at != std::string::npos; at = console.find(notice, at + 1)) {
        ++notices;
    }
    EXPECT_EQ(notices, 2u) << console;
}

TEST_F(ParticipantPorts, AMulticastPortThatCannotBeBoundFailsTheCreation)
{
    HeldPort held(Participant::MetatrafficMulticastPort(2));
    ASSERT_TRUE(held.Bound());
    testing::internal::CaptureStdout();
    DomainParticipant* participant = Create(2, 1);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(participant, nullptr);
    EXPECT_NE(console.find("create_participant: the receive ports of domain 2 cannot be bound"), std::string::npos)
        << console;
}

class ParticipantsHeard : public DomainParticipantListener {
public:
    void on_participant_discovery(SPDPdiscoveredParticipantData* data, InstanceHandle_t* handle) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (handle->valid) {
            m_Heard.insert(data->participantGuid);
        }
    }
    bool Heard(const GUID_t& participant)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Heard.count(participant) != 0;
    }

private:
    std::mutex m_Mutex;
    std::set<GUID_t> m_Heard;
};

GUID_t ParticipantGuid(DomainParticipant* participant)
{
    GUID_t guid = participant->getImpl()->GetRTPSParticipant()->getGuid();
    guid.entityId = ENTITYID_PARTICIPANT;
    return guid;
}

// Participant id 120 of domain 0 would receive on 7410 + 2 * 120 = 7650, the
// SPDP port of domain 1.
TEST_F(ParticipantPorts, AParticipantNeverHearsAnotherDomain)
{
    ParticipantsHeard heardInZero;
    DomainParticipant* zero = Create(0, 120, &heardInZero);
    ASSERT_NE(zero, nullptr);
    EXPECT_NE(IdOf(zero), 120u);
    DomainParticipant* one = Create(1, 1);
    ASSERT_NE(one, nullptr);
    // Once a later participant of domain 0 is heard, the earlier
    // announcements of domain 1 would have been too.
    DomainParticipant* alsoZero = Create(0, 5);
    ASSERT_NE(alsoZero, nullptr);
    ASSERT_TRUE(WaitFor([&] { return heardInZero.Heard(ParticipantGuid(alsoZero)); }, 5000));
    one->getImpl()->GetDiscovery()->SendParticipantData(0);
    alsoZero->getImpl()->GetDiscovery()->SendParticipantData(0);
    EXPECT_FALSE(heardInZero.Heard(ParticipantGuid(one)));
}

} // namespace
} // namespace corvane
