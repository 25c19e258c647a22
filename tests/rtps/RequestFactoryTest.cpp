/*
 * Checks that RequestFactory builds each request kind around the given endpoint with zero start
 * and end times, log id 0 and an empty topic name. Each request carries the processor, transmitter
 * and registry of the scheduler it was made with. The kind-specific getters are then read back
 * through downcasts that rely on the fixed order of the cases array. A second test checks that
 * GuidsOf collects the keys of a GUID-keyed proxy map.
 */
#include "rtps/RequestFactory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "EngineFakes.h"
#include "core/CacheChange.h"
#include "rtps/AcknackMessageRequest.h"
#include "rtps/DataMessageRequest.h"
#include "rtps/DataMessageWithReaderProxy.h"
#include "rtps/FragRepairRequest.h"
#include "rtps/HeartbeatMessageRequest.h"
#include "rtps/ImmeditRequestScheduler.h"
#include "rtps/NackFragMessageRequest.h"
#include "rtps/RTPSEntity.h"

namespace corvane {
namespace {

using testing_support::FakeEndpointRegistry;
using testing_support::Guid;

// The payload is a copy of text without its terminating zero, so dataLength is strlen(text); the
// caller owns the change and the payload buffer.
_CACHE_CHANGE* Change(const char* text)
{
    auto* change = new _CACHE_CHANGE;
    change->dataLength = static_cast<uint32_t>(std::strlen(text));
    change->pDatavalue = new char[change->dataLength];
    std::memcpy(change->pDatavalue, text, change->dataLength);
    return change;
}

class RequestFactoryTest : public ::testing::Test {
protected:
    // Only compared, never used.
    MessageProcessor* const m_Processor = reinterpret_cast<MessageProcessor*>(0x1000);
    MessageTransmitter* const m_Transmitter = reinterpret_cast<MessageTransmitter*>(0x2000);
    FakeEndpointRegistry m_Registry;
    // Declared after the three members it is built from; each request is expected to report these
    // same pointers.
    ImmeditRequestScheduler m_Scheduler{m_Processor, m_Transmitter, &m_Registry};
    RTPSEntity m_Endpoint{Guid(9, 4, 0x03)};
};

TEST_F(RequestFactoryTest, EveryKindStartsWithTheEndpointsIdAndNoTimesOrTopic)
{
    const GUID_t remote = Guid(7, 1, 0x04);
    const RemoteGuidSet readers{remote};
    SequenceNumberSet set;
    set.numBits = 3;
    FragmentNumberSet fragments;
    fragments.bitmapBase = 4;
    std::unique_ptr<_CACHE_CHANGE> change(Change("x"));

    struct Case {
        std::unique_ptr<Request> request;
        const char* kindName;
    };
    // The last case builds a NACK_FRAG request, and the test expects its kind name to be Acknack
    // as well.
    Case cases[] = {
        {std::unique_ptr<Request>(RequestFactory::CreateAcknackMessageRequest(&m_Endpoint, remote, set, &m_Scheduler)),
         "Acknack"},
        {std::unique_ptr<Request>(
             RequestFactory::CreateDataMessageRequest(&m_Endpoint, readers, change->sequenceNumber, &m_Scheduler)),
         "Data"},
        {std::unique_ptr<Request>(
             RequestFactory::CreateDataMessageWithReaderProxy(&m_Endpoint, remote, &m_Scheduler)),
         "DataMessageWithReaderProxy"},
        {std::unique_ptr<Request>(RequestFactory::CreateFragRepairRequest(&m_Endpoint, remote, SequenceNumber_t(0, 9),
                                                                          fragments, &m_Scheduler)),
         "FragRepair"},
        {std::unique_ptr<Request>(RequestFactory::CreateHeartbeatMessageRequest(&m_Endpoint, {}, &m_Scheduler)),
         "HeartBeat"},
        {std::unique_ptr<Request>(RequestFactory::CreateNackFragMessageRequest(
             &m_Endpoint, remote, SequenceNumber_t(0, 9), fragments, &m_Scheduler)),
         "Acknack"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(nullptr, c.request) << c.kindName;
        const Request& r = *c.request;
        EXPECT_EQ(c.kindName, r.getKindName());
        EXPECT_EQ(m_Endpoint.getEntityId(), r.getEntityId()) << c.kindName;
        EXPECT_EQ(0, r.getStartTime().sec) << c.kindName;
        EXPECT_EQ(0u, r.getStartTime().nanosec) << c.kindName;
        EXPECT_EQ(0, r.getEndTime().sec) << c.kindName;
        EXPECT_EQ(0u, r.getEndTime().nanosec) << c.kindName;
        EXPECT_EQ(0, r.getLogId()) << c.kindName;
        EXPECT_EQ("", r.getTopicName()) << c.kindName;
        EXPECT_EQ(m_Processor, r.getProcessor()) << c.kindName;
        EXPECT_EQ(m_Transmitter, r.getTransmitter()) << c.kindName;
        EXPECT_EQ(&m_Registry, r.getEndpointRegistry()) << c.kindName;
    }

    // These casts hold only while the array keeps this order: 0 is the ACKNACK, 1 DATA, 3 the
    // repair, 4 the heartbeat and 5 the NACK_FRAG; 2 is not cast.
    auto* acknack = static_cast<AcknackMessageRequest*>(cases[0].request.get());
    EXPECT_EQ(remote, acknack->getRemoteWriterGuid());
    // The 3 given as numBits comes back, so the request keeps the set passed to the factory.
    EXPECT_EQ(3u, acknack->getSequenceNumberSet().numBits);
    auto* data = static_cast<DataMessageRequest*>(cases[1].request.get());
    EXPECT_EQ(readers, data->getReaders());
    EXPECT_EQ(change->sequenceNumber, data->getSequenceNumber());
    auto* repair = static_cast<FragRepairRequest*>(cases[3].request.get());
    EXPECT_EQ(remote, repair->getRemoteReaderGuid());
    EXPECT_EQ(SequenceNumber_t(0, 9), repair->getWriterSN());
    EXPECT_EQ(4u, repair->getFragmentNumberSet().bitmapBase);
    auto* heartbeat = static_cast<HeartbeatMessageRequest*>(cases[4].request.get());
    // The heartbeat was built with an empty reader set and reports it empty.
    EXPECT_TRUE(heartbeat->getReaders().empty());
    auto* nackFrag = static_cast<NackFragMessageRequest*>(cases[5].request.get());
    EXPECT_EQ(remote, nackFrag->getRemoteWriterGuid());

    // 65537 needs 17 bits, so reading it back shows the log id is stored whole; topic info is set
    // only after construction.
    cases[0].request->setTopicInfo(65537, "Square");
    EXPECT_EQ(65537, cases[0].request->getLogId());
    EXPECT_EQ("Square", cases[0].request->getTopicName());
}

TEST(RequestTest, GuidsOfTakesTheKeysOfAProxyMap)
{
    // The map values are bare pointers that GuidsOf never follows; only the keys matter.
    struct Proxy {};
    Proxy a;
    Proxy b;
    // The entries are written out of GUID order, but the result must equal the set of both GUIDs.
    const std::map<GUID_t, Proxy*> proxies{{Guid(2, 1), &a}, {Guid(1, 1), &b}};
    EXPECT_EQ((RemoteGuidSet{Guid(1, 1), Guid(2, 1)}), GuidsOf(proxies));
}

} // namespace
} // namespace corvane
