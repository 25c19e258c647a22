// The RTPS participant on the private namespace's network: cv0 192.0.2.1 and
// cv1 192.0.2.2 are its adapters (loopback is none), receive ports, local
// addresses, its own traffic through its threads, and a reliable exchange
// between two processes over a lossy network.
#include "rtps/Participant.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/CacheChange.h"
#include "messaging/MessageProcessor.h"
#include "messaging/MessageTransmitter.h"
#include "platform/Clock.h"
#include "platform/Utility.h"
#include "rtps/DataReaderHook.h"
#include "rtps/DataWriterHook.h"
#include "rtps/FakeParticipantOwner.h"
#include "rtps/HistoryCache.h"
#include "rtps/ReaderProxy.h"
#include "rtps/StatefulReader.h"
#include "rtps/StatefulWriter.h"
#include "rtps/StatelessWriter.h"
#include "rtps/WriterProxy.h"
#include "rtps/WriterFakes.h"
#include "support/HeldPort.h"
#include "support/InterfaceMtu.h"

// Checks, through real sockets and interface flags, how a Participant binds its receive ports,
// picks its unicast locators and GUID prefix address, sizes its fragments and carries traffic
// through its threads. Small helpers probe a UDP port by trying to bind it, and read or change
// interface flags with ioctl. Tests that take adapters down bring them back with RestoreInterfaces
// before the next test runs. The last test starts this same binary a second time as the reading
// process, hands it the write end of a pipe through an environment variable, and waits for one
// byte on that pipe before writing samples. environ is declared here so that spawned commands and
// the second process inherit this process's environment.
extern char** environ;

namespace corvane {
namespace {

using namespace std::chrono_literals;

using testing_support::Describe;
using testing_support::HeldPort;
using testing_support::SetInterfaceMtu;
using testing_support::FakeDataWriterHook;
using testing_support::Udp;

// Renders the first four octets of the prefix as a dotted IPv4 address; the participant stores the
// address it took as its prefix address there.
std::string AddressOf(const GuidPrefix_t& prefix)
{
    return std::to_string(prefix.value[0]) + "." + std::to_string(prefix.value[1]) + "." +
           std::to_string(prefix.value[2]) + "." + std::to_string(prefix.value[3]);
}

// Whether a UDP port of this namespace is bound: a socket without address
// reuse cannot bind it then.
bool PortInUse(uint16_t port)
{
    const int probe = socket(AF_INET, SOCK_DGRAM, 0);
    if (probe < 0) {
        ADD_FAILURE() << "socket: " << std::strerror(errno);
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // errno is saved before close, because close could overwrite it and hide the EADDRINUSE that
    // marks the port as taken.
    const int result = bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    close(probe);
    // Any other bind failure, such as a privileged port refused for lack of rights, counts as not
    // in use, so a true answer means a real clash.
    return result != 0 && error == EADDRINUSE;
}

// Brings an interface up or down and returns whether both ioctl calls succeeded.
bool SetInterfaceUp(const char* name, bool up)
{
    const int control = socket(AF_INET, SOCK_DGRAM, 0);
    if (control < 0) {
        return false;
    }
    ifreq request{};
    // Copying at most IFNAMSIZ - 1 characters leaves the zero-initialised last byte of ifr_name as
    // its terminator.
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    // The current flags are read first, so that writing them back changes only IFF_UP and keeps
    // every other flag of the interface.
    bool done = ioctl(control, SIOCGIFFLAGS, &request) == 0;
    if (done) {
        if (up) {
            request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        } else {
            request.ifr_flags = static_cast<short>(request.ifr_flags & ~IFF_UP);
        }
        done = ioctl(control, SIOCSIFFLAGS, &request) == 0;
    }
    close(control);
    return done;
}

// IFF_RUNNING, not just IFF_UP, is tested, so the caller learns whether the link is actually able
// to carry traffic.
bool InterfaceRunning(const char* name)
{
    const int control = socket(AF_INET, SOCK_DGRAM, 0);
    if (control < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    const bool running = ioctl(control, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING) != 0;
    close(control);
    return running;
}

// The veth pair is what these tests enumerate: without it they cannot show
// anything, so they say so instead of passing.
class ParticipantNetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp stops gtest from running the test body, so every fixture test
        // fails with this hint instead of with misleading locator or port results.
        ASSERT_TRUE(InterfaceRunning("cv0") && InterfaceRunning("cv1"))
            << "the veth pair cv0/cv1 is missing: run with CORVANE_NETNS_VETH=1";
    }

    // The GUID comes from the owner's domain id and the given participant id, so the participant's
    // ports follow both values.
    static std::unique_ptr<Participant> Make(FakeParticipantOwner& owner, uint32_t participantId)
    {
        return std::make_unique<Participant>(
            FakeParticipantOwner::ParticipantGuid(owner.GetOwnerDomainId(), participantId), &owner);
    }
};

TEST_F(ParticipantNetTest, ReceivePortsFollowTheDomainAndParticipantAndBindTheirLowSixteenBits)
{
    // bound lists the multicast, metatraffic unicast and default unicast ports: 7400 + 250 *
    // domain, plus 10 + 2 * participant, plus one more.
    struct Case {
        int32_t domain;
        uint32_t participant;
        uint32_t announcedMulticastPort;
        uint16_t bound[3];
    };
    // For domain 300 the multicast port is 7400 + 250 * 300 = 82400; 82400 - 65536 = 16864 is what
    // gets bound, while the announced locator keeps the full 82400.
    const Case cases[] = {
        {0, 1, 7400, {7400, 7412, 7413}},
        {1, 1, 7650, {7650, 7662, 7663}},
        {300, 1, 82400, {16864, 16876, 16877}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("domain " + std::to_string(c.domain));
        FakeParticipantOwner owner(c.domain, "192.0.2.1");
        {
            std::unique_ptr<Participant> participant = Make(owner, c.participant);
            EXPECT_EQ(0, participant->initParticipant());
            for (const uint16_t port : c.bound) {
                EXPECT_TRUE(PortInUse(port)) << port;
            }
            EXPECT_EQ(std::vector<std::string>{"239.255.0.1:" + std::to_string(c.announcedMulticastPort)},
                      Describe(participant->getMulticastLocatorList()));
        }
        for (const uint16_t port : c.bound) {
            EXPECT_FALSE(PortInUse(port)) << port << " still bound after the participant was deleted";
        }
    }
}

TEST_F(ParticipantNetTest, AUnicastPortOfZeroModSixtyFiveThousandIsASetUpFailure)
{
    // 7400 + 250 * 113 + 10 + 2 * 14938 = 65536.
    FakeParticipantOwner owner(113, "192.0.2.1");
    // The multicast port 7400 + 28250 = 35650 is still valid, and the default unicast port 65537
    // wraps to 1.
    std::unique_ptr<Participant> participant = Make(owner, 14938);
    EXPECT_EQ(MessageTransmitter::RECEIVE_SETUP_FAILED, participant->initParticipant());
    // The failure on the wrapped port does not roll back the sockets that were already bound:
    // 35650 and the wrapped default port 1 stay bound.
    EXPECT_TRUE(PortInUse(35650));
    EXPECT_TRUE(PortInUse(1));
}

TEST_F(ParticipantNetTest, ReceivePortsThatCannotBeBoundAreReported)
{
    struct Case {
        const char* name;
        uint16_t held;
        int expected;
    };
    const Case cases[] = {
        // Another participant drew the same id: the caller draws the next.
        {"metatraffic unicast port taken", 7412, MessageTransmitter::RECEIVE_PORT_IN_USE},
        {"default unicast port taken", 7413, MessageTransmitter::RECEIVE_PORT_IN_USE},
        // Shared by the domain; taken without reuse, no other id helps.
        {"multicast port taken without reuse", 7400, MessageTransmitter::RECEIVE_SETUP_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // HeldPort occupies the port for the whole iteration, so initParticipant meets it already
        // taken.
        HeldPort held(c.held);
        ASSERT_TRUE(held.Bound());
        FakeParticipantOwner owner(0, "192.0.2.1");
        std::unique_ptr<Participant> participant = Make(owner, 1);
        // A taken unicast port is reported as RECEIVE_PORT_IN_USE, which another participant id
        // can avoid. A taken multicast port is reported as the general set-up failure.
        EXPECT_EQ(c.expected, participant->initParticipant());
    }
}

TEST(ParticipantIds, AnIdIsRefusedWhenAUnicastPortIsPrivilegedOrSomeDomainsMulticastPort)
{
    struct Case {
        int32_t domain;
        uint32_t participantId;
        bool usable;
    };
    // A participant id is unusable when either of its unicast ports, after wrapping to 16 bits,
    // lands on port 0, below 1024, or on 7400 + 250 * k for some domain k.
    const Case cases[] = {
        {0, 1, true},
        // 7410 + 2 * 120 = 7650, domain 1's SPDP port.
        {0, 120, false},
        // 7411 + 2 * 117 = 7645: no domain's port.
        {0, 117, true},
        // 7400 + 250 * 113 + 10 + 2 * 14938 = 65536: port 0.
        {113, 14938, false},
        // Wraps to 1022 and 1023.
        {113, 15449, false},
        {113, 15450, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.domain) + "/" + std::to_string(c.participantId));
        EXPECT_EQ(c.usable, Participant::IsUsableParticipantId(c.domain, c.participantId));
    }
}

TEST_F(ParticipantNetTest, EveryAdapterByNameAndThePrefixFromTheLastOne)
{
    // No local address is given, so every adapter that is up is used.
    FakeParticipantOwner owner(0);
    std::unique_ptr<Participant> participant = Make(owner, 1);
    ASSERT_EQ(0, participant->initParticipant());

    const std::vector<std::string> adapters{"192.0.2.1:0", "192.0.2.2:0"};
    EXPECT_EQ(adapters, Describe(participant->getUnicastLocatorList()));
    for (const Locator_t& locator : participant->getUnicastLocatorList()) {
        EXPECT_EQ(LOCATOR_KIND_UDPv4, locator.kind);
    }
    // Both the GUID and the local prefix take the adapter that sorts last, cv1.
    EXPECT_EQ("192.0.2.2", AddressOf(participant->getGuid().prefix));
    EXPECT_EQ("192.0.2.2", AddressOf(participant->GetLocalGuidPrefix()));
    EXPECT_EQ(std::vector<std::string>{"239.255.0.1:7400"}, Describe(participant->getMulticastLocatorList()));

    // Endpoints send from the participant's addresses, under its new prefix.
    Writer* writer = participant->createWriter(DataWriterQos(), ENTITYID_UNKNOWN);
    // Writers are created after initParticipant, so they inherit the adapter locators and the
    // prefix that initParticipant has already set.
    EXPECT_EQ(adapters, Describe(writer->getUnicastLocatorList()));
    EXPECT_EQ("192.0.2.2", AddressOf(writer->getGuid().prefix));
}

// A local_address is used alone when an adapter of this host that is up
// holds it; any other text refuses the set-up before a socket is opened. An
// empty one names none: every adapter is used.
TEST_F(ParticipantNetTest, AnAddressOfThisHostIsUsedAloneAndAnyOtherIsRefused)
{
    struct Case {
        const char* localAddress;
        int result;
        std::vector<std::string> unicast;
        const char* prefix;
    };
    const std::vector<std::string> adapters{"192.0.2.1:0", "192.0.2.2:0"};
    // A refused address leaves the unicast list empty and the prefix all zero. Loopback is
    // accepted when named, since lo is an interface of this host that is up.
    const Case cases[] = {
        {"192.0.2.1", 0, {"192.0.2.1:0"}, "192.0.2.1"},
        {"127.0.0.1", 0, {"127.0.0.1:0"}, "127.0.0.1"},
        {"", 0, adapters, "192.0.2.2"},
        {"10.1.2.3", Participant::LOCAL_ADDRESS_NOT_OF_THIS_HOST, {}, "0.0.0.0"},
        {"255.255.255.255", Participant::LOCAL_ADDRESS_NOT_OF_THIS_HOST, {}, "0.0.0.0"},
        {"no address", Participant::LOCAL_ADDRESS_NOT_DOTTED, {}, "0.0.0.0"},
        {"192.0.2", Participant::LOCAL_ADDRESS_NOT_DOTTED, {}, "0.0.0.0"},
        {"192.0.2.1 ", Participant::LOCAL_ADDRESS_NOT_DOTTED, {}, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("local_address \"") + c.localAddress + "\"");
        FakeParticipantOwner owner(0, c.localAddress);
        std::unique_ptr<Participant> participant = Make(owner, 1);
        EXPECT_EQ(c.result, participant->initParticipant());
        EXPECT_EQ(c.unicast, Describe(participant->getUnicastLocatorList()));
        EXPECT_EQ(c.prefix, AddressOf(participant->getGuid().prefix));
    }
}

// Brings the interfaces up again and waits (bounded) until they run; loopback
// gets its multicast route back, which going down took away.
void RestoreInterfaces(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        EXPECT_TRUE(SetInterfaceUp(name, true)) << name;
    }
    // Waits at most 5 s in steps of 10 ms; the check after the loop records a failure if any
    // interface is still not running.
    const uint64_t deadline = MonotonicMs() + 5000;
    const auto running = [&] {
        for (const char* name : names) {
            if (!InterfaceRunning(name)) {
                return false;
            }
        }
        return true;
    };
    while (!running() && MonotonicMs() < deadline) {
        SleepMs(10);
    }
    EXPECT_TRUE(running());
    for (const char* name : names) {
        if (std::string(name) == "lo") {
            // replace, not add, so the command succeeds whether or not the route is still present.
            EXPECT_EQ(0, std::system("ip route replace 224.0.0.0/4 dev lo"));
        }
    }
}

// The participant cuts samples into fragments that fit the smallest MTU of
// the adapters it sends on; where every adapter takes a 64,512-octet
// fragment in one packet, fragments stay that large.
TEST_F(ParticipantNetTest, TheFragmentSizeFollowsTheSmallestMtuOfItsAdapters)
{
    struct Case {
        int cv0;
        int cv1;
        const char* localAddress;
        uint32_t fragmentSize;
    };
    // The smallest MTU decides: 9000 and 1500 give 1288, the same as two adapters at 1500.
    const Case cases[] = {
        {1500, 1500, "", 1288},
        {9000, 1500, "", 1288},
        {9000, 9000, "", 8784},
        {65535, 65535, "", 64512},
        {1500, 9000, "192.0.2.2", 8784},  // an address of its own: that adapter alone
        {1500, 65535, "192.0.2.2", 64512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cv0) + "/" + std::to_string(c.cv1) + " \"" + c.localAddress + "\"");
        // A failed MTU change stops the test here, so no case runs with MTUs other than the ones
        // it lists.
        ASSERT_TRUE(SetInterfaceMtu("cv0", c.cv0));
        ASSERT_TRUE(SetInterfaceMtu("cv1", c.cv1));
        FakeParticipantOwner owner(0, c.localAddress);
        std::unique_ptr<Participant> participant = Make(owner, 1);
        EXPECT_EQ(0, participant->initParticipant());
        EXPECT_EQ(c.fragmentSize, participant->getMessageProcessor()->GetFragmentSize());
    }
    // Both adapters are set back to the usual 1500 so later tests see the MTU they expect.
    EXPECT_TRUE(SetInterfaceMtu("cv0", 1500));
    EXPECT_TRUE(SetInterfaceMtu("cv1", 1500));
}

TEST_F(ParticipantNetTest, WithoutAnAdapterLoopbackServes)
{
    ASSERT_TRUE(SetInterfaceUp("cv0", false));
    ASSERT_TRUE(SetInterfaceUp("cv1", false));
    {
        FakeParticipantOwner owner(0);
        std::unique_ptr<Participant> participant = Make(owner, 1);
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, participant->initParticipant());
        // The notice is printed by tellIfLoopbackOnly, not by initParticipant, so stdout is
        // captured across both calls.
        participant->tellIfLoopbackOnly();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos,
                  printed.find("No network adapter is up: using loopback 127.0.0.1, reachable only from this host\n"))
            << printed;
        EXPECT_EQ(std::vector<std::string>{"127.0.0.1:0"}, Describe(participant->getUnicastLocatorList()));
        EXPECT_EQ("127.0.0.1", AddressOf(participant->getGuid().prefix));
        EXPECT_EQ(std::vector<std::string>{"239.255.0.1:7400"}, Describe(participant->getMulticastLocatorList()));
        // Loopback alone still binds the multicast port and the metatraffic unicast port of domain
        // 0, participant 1.
        EXPECT_TRUE(PortInUse(7400));
        EXPECT_TRUE(PortInUse(7412));
    }
    RestoreInterfaces({"cv0", "cv1"});
}

TEST_F(ParticipantNetTest, WithoutAnyInterfaceUpNoSocketIsOpenedYetTheParticipantWorks)
{
    ASSERT_TRUE(SetInterfaceUp("cv0", false));
    ASSERT_TRUE(SetInterfaceUp("cv1", false));
    ASSERT_TRUE(SetInterfaceUp("lo", false));
    {
        FakeParticipantOwner owner(0);
        std::unique_ptr<Participant> participant = Make(owner, 1);
        testing::internal::CaptureStdout();
        // With no interface up at all, initParticipant returns 1 rather than 0, opens no socket
        // and prints no loopback notice.
        EXPECT_EQ(1, participant->initParticipant());
        participant->tellIfLoopbackOnly();
        EXPECT_EQ(std::string::npos, testing::internal::GetCapturedStdout().find("loopback"));
        EXPECT_TRUE(participant->getUnicastLocatorList().empty());
        EXPECT_TRUE(participant->getMulticastLocatorList().empty());
        EXPECT_EQ("0.0.0.0", AddressOf(participant->getGuid().prefix));
        EXPECT_FALSE(PortInUse(7400));
        EXPECT_FALSE(PortInUse(7412));
        // Endpoints and threads still work; nothing reaches the network.
        EXPECT_NE(nullptr, participant->createWriter(DataWriterQos(), ENTITYID_UNKNOWN));
        // Creating a writer and starting the threads still succeed with empty locator lists.
        EXPECT_EQ(0, participant->startThreads());
    }
    RestoreInterfaces({"lo", "cv0", "cv1"});
}

// A DCPS reader's side of delivery: the changes are taken out of the reader's
// history cache as they arrive.
class CollectingReader : public DataReaderHook {
public:
    explicit CollectingReader(int32_t logId) : m_LogId(logId) {}

    // Local sequence numbers are counted 1, 2, 3 in delivery order to find the change in the
    // cache. It is copied out and then removed, which frees room in the cache for later changes. A
    // failed copy is recorded as an empty sample, so the count still advances.
    int32_t DataReceive(std::list<Parameter>*, const GUID_t&) override
    {
        std::vector<char> data;
        const SequenceNumber_t local{0, ++m_Delivered};
        if (m_pCache == nullptr || !m_pCache->CopyChangeData(local, data)) {
            data.clear();
        }
        if (m_pCache != nullptr) {
            m_pCache->RemoveChange(local);
        }
        // Only m_Samples is shared with the waiting thread. m_Delivered and the cache calls stay
        // outside the lock because only the dispatch thread runs this method.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Samples.push_back(std::move(data));
        m_Arrived.notify_all();
        return 0;
    }
    GUID_t GetOwnerGuid() override { return GUID_UNKNOWN; }
    void SetReceiveCount(const SequenceNumber_t&) override {}
    std::string GetTopicName() override { return "ParticipantNet"; }
    int32_t GetLogId() override { return m_LogId; }

    void SetCache(HistoryCache* cache) { m_pCache = cache; }

    // Waits (bounded) until count samples arrived; the samples so far.
    std::vector<std::vector<char>> WaitFor(size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // On timeout the predicate is false, and the copy returned holds fewer than count samples;
        // callers check the size.
        m_Arrived.wait_for(lock, limit, [&] { return m_Samples.size() >= count; });
        return m_Samples;
    }

private:
    const int32_t m_LogId;
    HistoryCache* m_pCache = nullptr;
    uint32_t m_Delivered = 0;  // dispatch thread only
    std::mutex m_Mutex;
    std::condition_variable m_Arrived;
    std::vector<std::vector<char>> m_Samples;
};

// Makes, stores and sends one change as a DCPS writer does.
bool Write(Writer* writer, HistoryCache* cache, const std::vector<char>& data)
{
    _CACHE_CHANGE* change =
        writer->NewChange(data.data(), static_cast<int32_t>(data.size()), 0, InstanceHandle_t());
    if (change == nullptr) {
        return false;
    }
    if (cache != nullptr) {
        if (cache->AddChange(change) != 0) {
            // The cache did not take the change, so this function still owns it and deletes it.
            delete change;
            return false;
        }
    }
    return writer->DataSend(change) == 0;
}

// Receive thread, ring, dispatch thread and the check-out together: the
// participant's own SPDP announcement comes back through the multicast group
// to its SPDP reader.
TEST_F(ParticipantNetTest, ItsOwnAnnouncementReachesItsBuiltinReaderThroughItsThreads)
{
    FakeParticipantOwner owner(0);
    std::unique_ptr<Participant> participant = Make(owner, 1);
    ASSERT_EQ(0, participant->initParticipant());

    CollectingReader dataReader(owner.GetOwnerLogId());
    HistoryCache readerCache(16);
    dataReader.SetCache(&readerCache);
    FakeDataWriterHook dataWriter;
    // The reader is created before the threads start, so the first returning announcement already
    // has a matching reader.
    participant->createReader(DataReaderQos(), ENTITYID_SPDP_BUILTIN_PARTICIPANT_READER, &dataReader, &readerCache);
    auto* announcer = dynamic_cast<StatelessWriter*>(
        participant->createWriter(DataWriterQos(), ENTITYID_SPDP_BUILTIN_PARTICIPANT_WRITER, &dataWriter));
    ASSERT_NE(nullptr, announcer);
    // The stateless writer sends only to the locators added here: the multicast group that the
    // participant itself listens on.
    for (const Locator_t& group : participant->getMulticastLocatorList()) {
        announcer->reader_locator_add(group);
    }
    ASSERT_EQ(0, participant->startThreads());

    const std::string text = "announcement";
    ASSERT_TRUE(Write(announcer, nullptr, std::vector<char>(text.begin(), text.end())));
    // Sent from both adapters: the reader gets it at least once.
    const auto samples = dataReader.WaitFor(1, 10000ms);
    ASSERT_FALSE(samples.empty()) << "nothing came back within 10 s";
    EXPECT_EQ(text, std::string(samples.front().begin(), samples.front().end()));

    // The threads are stopped in the same order at the end of every test that starts them:
    // receive, process, then send.
    participant->stopReceiveThread();
    participant->stopProcessThread();
    participant->stopSendThread();
}

// Two participants in two processes, a reliable writer and reader matched by
// hand (there is no discovery here), and nftables dropping a tenth of the
// datagrams between them: every sample arrives, in order.
namespace exchange {

// Writer is participant 1 and reader is participant 2 in domain 0, so their unicast ports are 7412
// and 7413, and 7414 and 7415.
constexpr int32_t kDomain = 0;
constexpr uint32_t kWriterParticipant = 1;
constexpr uint32_t kReaderParticipant = 2;
constexpr uint32_t kSamples = 1000;
constexpr const char* kReadyFdVariable = "CORVANE_EXCHANGE_READY_FD";

// Every participant of the namespace takes cv1 (the adapter that sorts last)
// as its prefix address.
GUID_t EndpointGuid(uint32_t participantId, const EntityId_t& id)
{
    // Each process computes its peer's GUID itself, because nothing is discovered here; the prefix
    // address must equal the one the peer actually took.
    GUID_t guid = FakeParticipantOwner::ParticipantGuid(kDomain, participantId);
    const uint8_t address[4] = {192, 0, 2, 2};
    std::memcpy(guid.prefix.value, address, 4);
    guid.entityId = id;
    return guid;
}

// These are the entity ids that the first user writer and reader are expected to get; both
// processes check this before matching.
const EntityId_t kWriterId{{0, 4, 1}, 3};
const EntityId_t kReaderId{{0, 9, 1}, 4};

uint32_t SampleSize(uint32_t index)
{
    // Every fiftieth sample (index 49, 99, …) is 200000 octets and must be fragmented. The others
    // range from 64 octets up to 64 + 12 * 997 = 12028 octets; for example, index 5 gives 64 + 4 *
    // 997 = 4052.
    return index % 50 == 49 ? 200000u : 64u + (index % 13) * 997u;
}

std::vector<char> Sample(uint32_t index)
{
    std::vector<char> data(SampleSize(index));
    // The first four octets carry the index in host byte order, which lets the reader report which
    // sample arrived in the wrong place. The rest is a pattern that depends on both the index and
    // the offset.
    std::memcpy(data.data(), &index, sizeof index);
    for (size_t i = sizeof index; i < data.size(); ++i) {
        data[i] = static_cast<char>(index * 31 + i);
    }
    return data;
}

// Runs a fixed command; 0 on success.
int Run(const std::vector<const char*>& argv)
{
    std::vector<char*> args;
    for (const char* arg : argv) {
        args.push_back(const_cast<char*>(arg));
    }
    args.push_back(nullptr);
    pid_t child = 0;
    // posix_spawnp looks the command up in PATH; a failed spawn gives -1.
    if (posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    // Retries the wait when a signal interrupts it, so the child's status is not lost.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that was killed by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char* const kDropTable = "corvane_drop";

void InstallDrop()
{
    // These ASSERTs only return from this function; the caller checks HasFatalFailure to stop the
    // test.
    ASSERT_EQ(0, Run({"nft", "add", "table", "inet", kDropTable})) << "nft (nftables) is needed for the lossy network";
    ASSERT_EQ(0, Run({"nft", "add", "chain", "inet", kDropTable, "out",
                      "{ type filter hook output priority 0 ; policy accept ; }"}));
    // The unicast ports of both participants (7412 to 7415).
    ASSERT_EQ(0, Run({"nft", "add", "rule", "inet", kDropTable, "out", "udp", "dport", "7412-7415", "numgen", "random",
                      "mod", "10", "==", "0", "counter", "drop"}));
}

void RemoveDrop()
{
    // The table is listed first so its drop counter shows in the output. Both results are ignored,
    // so the clean-up also works when the table was never made.
    Run({"nft", "list", "table", "inet", kDropTable});
    Run({"nft", "delete", "table", "inet", kDropTable});
}

// The reading process: ends with 0 when every sample came, in order.
int ReaderProcess(int readyFd)
{
    FakeParticipantOwner owner(kDomain);
    auto participant = std::make_unique<Participant>(
        FakeParticipantOwner::ParticipantGuid(kDomain, kReaderParticipant), &owner);
    if (participant->initParticipant() != 0) {
        std::fprintf(stderr, "reader: initParticipant failed\n");
        return 2;
    }
    CollectingReader dataReader(owner.GetOwnerLogId());
    HistoryCache cache(64);
    dataReader.SetCache(&cache);
    DataReaderQos qos;
    qos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    StatefulReader* reader = participant->createReader(qos, ENTITYID_UNKNOWN, &dataReader, &cache);
    if (reader->getEntityId() != kReaderId) {
        std::fprintf(stderr, "reader: unexpected entity id\n");
        return 2;
    }
    const GUID_t writer = EndpointGuid(kWriterParticipant, kWriterId);
    reader->matched_writer_add(new WriterProxy(
        writer, {Udp(192, 0, 2, 1, Participant::DefaultUnicastPort(kDomain, kWriterParticipant))}, {}));
    owner.Match(writer, kReaderId);
    participant->startThreads();
    // The ready byte is written only after the threads are running, so the writer does not start
    // sending before anything is receiving.
    const char ready = 'R';
    if (write(readyFd, &ready, 1) != 1) {
        return 2;
    }
    close(readyFd);

    // Up to 180 s for all samples; whatever arrived by then is checked.
    const auto samples = dataReader.WaitFor(kSamples, 180000ms);
    int failures = 0;
    // Only the first ten mismatches are printed, so one shifted sample does not flood the output.
    for (uint32_t i = 0; i < samples.size() && failures < 10; ++i) {
        if (samples[i] != Sample(i)) {
            uint32_t got = 0;
            if (samples[i].size() >= sizeof got) {
                std::memcpy(&got, samples[i].data(), sizeof got);
            }
            std::fprintf(stderr, "reader: sample %u is wrong (%zu octets, index %u)\n", i, samples[i].size(), got);
            ++failures;
        }
    }
    if (samples.size() != kSamples) {
        std::fprintf(stderr, "reader: %zu of %u samples arrived\n", samples.size(), kSamples);
        ++failures;
    }
    participant->stopReceiveThread();
    participant->stopProcessThread();
    participant->stopSendThread();
    // Destroying the participant here, before main's return value is passed to _Exit, releases its
    // sockets inside this function.
    participant.reset();
    return failures == 0 ? 0 : 1;
}

// Whether the history has room before the reading process ends or deadline
// passes. Only the caller adds to the history, so a write after a true answer
// does not wait; one that waited for room without an end would hang the test
// once the reading process has given up.
bool AwaitRoom(HistoryCache& cache, pid_t readingProcess, uint64_t deadline)
{
    while (cache.IsFull()) {
        siginfo_t info{};
        // WNOWAIT leaves the exited child waitable, so the later waitpid still collects its
        // status. A nonzero si_pid means the reading process has already ended.
        if (waitid(P_PID, static_cast<id_t>(readingProcess), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != 0 || MonotonicMs() >= deadline) {
            return false;
        }
        // Polls every 5 ms while the history is full.
        SleepMs(5);
    }
    return true;
}

} // namespace exchange

// Run only as the second process of the exchange below.
TEST(ParticipantExchange, DISABLED_ReaderProcess)
{
    const char* fd = std::getenv(exchange::kReadyFdVariable);
    // The parent sets the variable; run on its own, this test fails here instead of hanging.
    ASSERT_NE(nullptr, fd) << "the reading process of ParticipantNetTest.ReliableSamplesCrossALossyNetworkBetweenTwoProcessesInOrder";
    std::fflush(stdout);
    // _Exit skips gtest's own exit handling, so the process status is ReaderProcess's result. It
    // does not flush stdio, hence the fflush before it.
    std::_Exit(exchange::ReaderProcess(std::atoi(fd)));
}

TEST_F(ParticipantNetTest, ReliableSamplesCrossALossyNetworkBetweenTwoProcessesInOrder)
{
    using namespace exchange;
    InstallDrop();
    // A partly made nftables table is removed before leaving, so later runs can add it again.
    if (HasFatalFailure()) {
        RemoveDrop();
        return;
    }

    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    // The write end of the pipe is inherited across posix_spawn; its number reaches the child
    // through this variable, appended to a copy of this process's environment.
    const std::string fdSetting = std::string(kReadyFdVariable) + "=" + std::to_string(ready[1]);
    std::vector<char*> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        environment.push_back(*variable);
    }
    environment.push_back(const_cast<char*>(fdSetting.c_str()));
    environment.push_back(nullptr);
    // The same test binary runs again, filtered down to the disabled reader test, with disabled
    // tests allowed.
    const char* argv[] = {"/proc/self/exe", "--gtest_filter=ParticipantExchange.DISABLED_ReaderProcess",
                          "--gtest_also_run_disabled_tests", nullptr};
    pid_t child = 0;
    ASSERT_EQ(0, posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environment.data()));
    // The parent keeps only the read end. If the child dies before writing, read returns 0 and
    // childReady is false.
    close(ready[1]);

    FakeParticipantOwner owner(kDomain);
    auto participant =
        std::make_unique<Participant>(FakeParticipantOwner::ParticipantGuid(kDomain, kWriterParticipant), &owner);
    ASSERT_EQ(0, participant->initParticipant());
    FakeDataWriterHook dataWriter;
    HistoryCache cache(64);
    DataWriterQos qos;
    qos.reliability.kind = RELIABLE_RELIABILITY_QOS;
    // The writer's history holds 64 changes, so the loop below can run at most 64 samples ahead of
    // what the writer has freed.
    auto* writer = dynamic_cast<StatefulWriter*>(participant->createWriter(qos, ENTITYID_UNKNOWN, &dataWriter, &cache));
    ASSERT_NE(nullptr, writer);
    ASSERT_EQ(kWriterId, writer->getEntityId());
    writer->setHeartbeatTopicInfo(owner.GetOwnerLogId(), dataWriter.GetTopicName());
    writer->matched_reader_add(std::make_shared<ReaderProxy>(
        EndpointGuid(kReaderParticipant, kReaderId),
        std::list<Locator_t>{Udp(192, 0, 2, 1, Participant::DefaultUnicastPort(kDomain, kReaderParticipant))},
        std::list<Locator_t>{}, true));
    participant->startThreads();

    pollfd waitReady{ready[0], POLLIN, 0};
    char byte = 0;
    // Waits up to 60 s for the child's ready byte.
    const bool childReady = poll(&waitReady, 1, 60000) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    EXPECT_TRUE(childReady) << "the reading process did not come up";

    // One 240 s deadline covers both writing all samples and waiting for the reading process to
    // end.
    const uint64_t deadline = MonotonicMs() + 240000;
    for (uint32_t i = 0; childReady && i < kSamples; ++i) {
        // Checking for room first keeps Write from failing on a full history. AwaitRoom gives up
        // once the child has ended or the deadline has passed.
        if (!AwaitRoom(cache, child, deadline)) {
            ADD_FAILURE() << "sample " << i << " found no room: the reading process ended or stopped acknowledging";
            break;
        }
        if (!Write(writer, &cache, Sample(i))) {
            ADD_FAILURE() << "sample " << i << " was not written";
            break;
        }
    }

    int status = 0;
    pid_t waited = 0;
    while ((waited = waitpid(child, &status, WNOHANG)) == 0 && MonotonicMs() < deadline) {
        SleepMs(50);
    }
    if (waited == 0) {
        // The child is killed and reaped, so no process is left running after the test.
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        ADD_FAILURE() << "the reading process did not end";
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the reading process failed (status " << status << "); see its output above";
    }
    participant->stopReceiveThread();
    participant->stopProcessThread();
    participant->stopSendThread();
    // The participant is destroyed before the drop rule is removed, so no datagram it sends passes
    // an unfiltered network.
    participant.reset();
    RemoveDrop();
}

} // namespace
} // namespace corvane
