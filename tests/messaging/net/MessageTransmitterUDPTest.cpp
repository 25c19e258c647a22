// The UDP transport on the private namespace's loopback: 127.0.0.1 and
// 127.0.0.2 stand for two hosts' adapters.
#include "messaging/MessageTransmitterUDP.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "messaging/DatagramBatch.h"
#include "messaging/ReceiveBuffer.h"
#include "platform/Thread.h"
#include "platform/Utility.h"

namespace corvane {
namespace {

constexpr uint32_t kMulticastPort = 7400;

Locator_t MakeLocator(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t port, int32_t kind = LOCATOR_KIND_UDPv4)
{
    Locator_t locator;
    locator.kind = kind;
    locator.port = port;
    locator.address[12] = a;
    locator.address[13] = b;
    locator.address[14] = c;
    locator.address[15] = d;
    return locator;
}

Locator_t Group(uint32_t port)
{
    return MakeLocator(239, 255, 0, 1, port);
}

Locator_t FirstHost(uint32_t port = 0)
{
    return MakeLocator(127, 0, 0, 1, port);
}

Locator_t SecondHost(uint32_t port = 0)
{
    return MakeLocator(127, 0, 0, 2, port);
}

// A participant's ring and transport.
struct Node {
    Node() : transport(&ring) {}

    // Sends text from source to destination.
    int32_t Send(Locator_t source, Locator_t destination, const std::string& text)
    {
        std::vector<char> data(text.begin(), text.end());
        return transport.MessageSend(&source, &destination, data.data(), static_cast<uint32_t>(data.size()));
    }

    // What the ring holds first, without a pass of the receive loop; empty
    // after the ring's one-second wait.
    std::string Take()
    {
        std::vector<char> buffer(ReceiveBuffer::MAX_RECORD_LENGTH);
        uint32_t length = 0;
        if (ring.Read(buffer.data(), static_cast<uint32_t>(buffer.size()), &length) != ReceiveBuffer::READ_OK) {
            return std::string();
        }
        return std::string(buffer.data(), length);
    }

    // What the dispatch thread's wait takes first (nothing: empty), waiting
    // at most waitMs.
    std::string TakeForDispatch(int waitMs = 5000)
    {
        std::vector<char> buffer(ReceiveBuffer::MAX_RECORD_LENGTH);
        uint32_t length = 0;
        if (!transport.ReceiveForDispatch(buffer.data(), static_cast<uint32_t>(buffer.size()), &length, waitMs)) {
            return std::string();
        }
        return std::string(buffer.data(), length);
    }

    // Runs receive passes until one moved a datagram into the ring, then
    // takes it. Each pass waits at most a second.
    std::string Receive()
    {
        for (int pass = 0; pass < 5; ++pass) {
            if (transport.ReceiveMessage() == MessageTransmitter::TRANSMIT_OK) {
                return Take();
            }
        }
        return std::string();
    }

    ReceiveBuffer ring{1 << 20};
    MessageTransmitterUDP transport;
};

// A receiver listening on one port and a sender on the second loopback
// address that sends to it.
struct Link {
    explicit Link(uint32_t receivePort) : port(receivePort)
    {
        Locator_t listen = Group(port);
        EXPECT_EQ(receiver.transport.ReceiveAddrAdd(&listen), 0);
        EXPECT_EQ(sender.transport.SendAddrAdd(&address), 0);
    }

    int32_t Send(const std::string& text) { return sender.Send(address, FirstHost(port), text); }

    const uint32_t port;
    Locator_t address = SecondHost();
    Node receiver;
    Node sender;
};

TEST(MessageTransmitterUDPTest, EveryTransportOnTheSharedMulticastPortReceivesTheGroup)
{
    Node first;
    Node second;
    Locator_t firstAddress = FirstHost();
    Locator_t secondAddress = SecondHost();
    Locator_t group = Group(kMulticastPort);
    ASSERT_EQ(first.transport.SendAddrAdd(&firstAddress), 0);
    ASSERT_EQ(second.transport.SendAddrAdd(&secondAddress), 0);
    ASSERT_EQ(first.transport.ReceiveAddrAdd(&group), 0);
    ASSERT_EQ(second.transport.ReceiveAddrAdd(&group), 0);

    ASSERT_EQ(first.Send(firstAddress, group, "announcement"), 0);
    // The sender hears itself: multicast loopback stays on.
    EXPECT_EQ(first.Receive(), "announcement");
    EXPECT_EQ(second.Receive(), "announcement");
}

TEST(MessageTransmitterUDPTest, UnicastReachesTheTransportThatOwnsThePort)
{
    Node first;
    Node second;
    Locator_t firstAddress = FirstHost();
    Locator_t secondAddress = SecondHost();
    // Receive locators carry the group address, as the participant registers them.
    Locator_t firstPort = Group(7412);
    Locator_t secondPort = Group(7414);
    ASSERT_EQ(first.transport.SendAddrAdd(&firstAddress), 0);
    ASSERT_EQ(first.transport.SendAddrAdd(&firstAddress), 0);
    ASSERT_EQ(second.transport.SendAddrAdd(&secondAddress), 0);
    ASSERT_EQ(first.transport.ReceiveAddrAdd(&firstPort), 0);
    ASSERT_EQ(second.transport.ReceiveAddrAdd(&secondPort), 0);

    EXPECT_EQ(second.Send(secondAddress, FirstHost(7412), "to first"), 0);
    EXPECT_EQ(first.Receive(), "to first");
    EXPECT_EQ(first.Send(firstAddress, SecondHost(7414), "to second"), 0);
    EXPECT_EQ(second.Receive(), "to second");
    // The sender's own address with a port that is not its own leaves as a
    // datagram; the socket bound to all addresses on that port takes it.
    EXPECT_EQ(first.Send(firstAddress, FirstHost(7414), "same address"), 0);
    EXPECT_EQ(second.Receive(), "same address");
}

TEST(MessageTransmitterUDPTest, OnlyTheSocketsOfAGroupShareAPort)
{
    Node first;
    Node second;
    for (Locator_t locator : {Group(kMulticastPort), Group(7650), FirstHost(7412), Group(7413)}) {
        EXPECT_EQ(first.transport.ReceiveAddrAdd(&locator), 0) << locator.port;
    }
    // The sockets that receive a group share its port, whatever the port.
    // A unicast socket shares none: a unicast port taken by another
    // participant, or one that is another domain's group port, is reported
    // as taken (the participant then draws another id) instead of silently
    // taking the other's datagrams.
    struct Case {
        const char* name;
        Locator_t locator;
        int32_t expected;
    } cases[] = {
        {"the domain's group port", Group(kMulticastPort), 0},
        {"a group on any port", Group(7413), 0},
        {"unicast on another domain's group port", FirstHost(7650), MessageTransmitter::RECEIVE_PORT_IN_USE},
        {"a unicast port taken", FirstHost(7412), MessageTransmitter::RECEIVE_PORT_IN_USE},
        {"port 0", Group(0x10000), MessageTransmitter::RECEIVE_SETUP_FAILED},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(second.transport.ReceiveAddrAdd(&c.locator), c.expected);
    }
}

// A message to the participant's own address and receive port goes straight
// into its ring; the network sees nothing of it.
TEST(MessageTransmitterUDPTest, LocalDeliveryBypassesTheNetwork)
{
    Node node;
    Locator_t address = FirstHost();
    Locator_t ownPort = Group(7412);
    ASSERT_EQ(node.transport.SendAddrAdd(&address), 0);
    ASSERT_EQ(node.transport.ReceiveAddrAdd(&ownPort), 0);

    EXPECT_EQ(node.Send(address, FirstHost(7412), "to myself"), 0);
    EXPECT_EQ(node.Take(), "to myself");
    // No send socket is needed for it.
    EXPECT_EQ(node.Send(SecondHost(), SecondHost(7412), "no socket"), 0);
    EXPECT_EQ(node.Take(), "no socket");
    EXPECT_EQ(node.transport.ReceiveMessage(), MessageTransmitter::RECEIVE_TIMEOUT);
}

// A datagram in pieces leaves as one datagram, the pieces in order, whether
// it crosses the network or goes straight into the participant's own ring,
// and whichever pieces are empty.
TEST(MessageTransmitterUDPTest, PiecesLeaveAsOneDatagram)
{
    Node node;
    Link link(7420);
    Locator_t address = FirstHost();
    Locator_t ownPort = Group(7412);
    ASSERT_EQ(node.transport.SendAddrAdd(&address), 0);
    ASSERT_EQ(node.transport.ReceiveAddrAdd(&ownPort), 0);

    const std::string payload(64512, 'p');
    const auto pieces = [&payload](const char* head, const char* tail) {
        DatagramPieces datagram;
        datagram.head = head;
        datagram.headLength = static_cast<uint32_t>(std::strlen(head));
        datagram.payload = payload.data();
        datagram.payloadLength = static_cast<uint32_t>(payload.size());
        datagram.tail = tail;
        datagram.tailLength = static_cast<uint32_t>(std::strlen(tail));
        return datagram;
    };
    struct Case {
        const char* name;
        DatagramPieces datagram;
        std::string expected;
    } cases[] = {
        {"head, payload and tail", pieces("head", "tail"), "head" + payload + "tail"},
        {"no tail", pieces("head", ""), "head" + payload},
        {"payload alone", pieces("", ""), payload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool withoutWait : {false, true}) {
            EXPECT_EQ(link.sender.transport.MessageSendPieces({link.address}, {FirstHost(link.port)}, c.datagram,
                                                              withoutWait),
                      0);
            EXPECT_EQ(link.receiver.Receive(), c.expected);
            EXPECT_EQ(node.transport.MessageSendPieces({address}, {FirstHost(7412)}, c.datagram, withoutWait), 0);
            EXPECT_EQ(node.Take(), c.expected);
        }
    }
}

// What count datagrams the node's sockets and ring hold, in order of
// arrival; fewer when they did not come within a few receive passes.
std::vector<std::string> Collect(Node& node, size_t count)
{
    std::vector<std::string> taken;
    for (int pass = 0; pass < 10; ++pass) {
        while (taken.size() < count && !node.ring.IsEmpty()) {
            taken.push_back(node.Take());
        }
        if (taken.size() == count) {
            break;
        }
        node.transport.ReceiveMessage();
    }
    return taken;
}

// A batch leaves as the datagrams it holds, octet for octet and in order, to
// every destination, whether the system segments a run of equal datagrams
// (the fragments of a sample: a header, a payload, the last one shorter) or
// takes them one by one (lengths that differ, datagrams too long to be
// segments, more than one system call takes); and into the participant's own
// ring alike.
TEST(MessageTransmitterUDPTest, ABatchLeavesAsItsDatagramsInOrder)
{
    Node first;
    Node second;
    Link link(7430);
    Locator_t secondListen = Group(7431);
    ASSERT_EQ(second.transport.ReceiveAddrAdd(&secondListen), 0);
    Node self;
    Locator_t selfAddress = FirstHost();
    Locator_t selfListen = Group(7432);
    ASSERT_EQ(self.transport.SendAddrAdd(&selfAddress), 0);
    ASSERT_EQ(self.transport.ReceiveAddrAdd(&selfListen), 0);

    std::string payload(70000, 'x');
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(i * 31 + i / 251);
    }
    // Datagram i: a header naming it, lengths[i] octets of the payload from
    // an offset of its own, and a tail when asked for.
    struct Case {
        const char* name;
        std::vector<uint32_t> lengths;
        uint32_t tailOn;  // the index of the datagram with a tail, or none
    };
    const std::vector<uint32_t> fragments(DatagramBatch::CAPACITY - 1, 1288);
    std::vector<uint32_t> fragmentsAndLast = fragments;
    fragmentsAndLast.push_back(700);
    const Case cases[] = {
        {"fragments of one length and a shorter last", fragmentsAndLast, UINT32_MAX},
        {"the last with a tail", {1288, 1288, 1288, 1288}, 3},
        {"lengths that differ", {100, 100, 1288, 1288, 1288, 64, 0, 1288, 1400, 1400}, UINT32_MAX},
        {"too long to be segments", {40000, 40000, 12000}, UINT32_MAX},
        {"one", {1288}, UINT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> heads;
        std::vector<std::string> expected;
        DatagramBatch batch;
        for (uint32_t i = 0; i < c.lengths.size(); ++i) {
            heads.push_back("head " + std::to_string(i) + ";");
        }
        for (uint32_t i = 0; i < c.lengths.size(); ++i) {
            DatagramPieces pieces;
            pieces.head = heads[i].data();
            pieces.headLength = static_cast<uint32_t>(heads[i].size());
            pieces.payload = payload.data() + i * 7;
            pieces.payloadLength = c.lengths[i];
            pieces.tail = i == c.tailOn ? "tail" : "";
            pieces.tailLength = i == c.tailOn ? 4 : 0;
            ASSERT_TRUE(batch.Add(pieces));
            expected.push_back(heads[i] + payload.substr(i * 7, c.lengths[i]) + (i == c.tailOn ? "tail" : ""));
        }
        // The batch copied the heads: the encoder reuses its buffer.
        for (std::string& head : heads) {
            head.assign(head.size(), '#');
        }
        for (const bool withoutWait : {false, true}) {
            uint32_t sent = 0;
            EXPECT_EQ(link.sender.transport.MessageSendBatch({link.address}, {FirstHost(link.port), FirstHost(7431)},
                                                             batch, withoutWait, &sent),
                      0);
            EXPECT_EQ(sent, batch.Size());
            EXPECT_EQ(Collect(link.receiver, expected.size()), expected);
            EXPECT_EQ(Collect(second, expected.size()), expected);
            EXPECT_EQ(self.transport.MessageSendBatch({selfAddress}, {FirstHost(7432)}, batch, withoutWait, &sent), 0);
            EXPECT_EQ(sent, batch.Size());
            std::vector<std::string> own;
            while (own.size() < expected.size() && !self.ring.IsEmpty()) {
                own.push_back(self.Take());
            }
            EXPECT_EQ(own, expected);
        }
    }
}

// A batch of count datagrams of equal length, as a sample's fragments are:
// a head naming each ("datagram i;") and the same payload; expected holds
// what each must arrive as.
struct EqualDatagrams {
    EqualDatagrams(int count, size_t payloadLength, char fill) : payload(payloadLength, fill)
    {
        for (int i = 0; i < count; ++i) {
            heads.push_back("datagram " + std::to_string(100 + i) + ";");
        }
        for (const std::string& head : heads) {
            DatagramPieces pieces;
            pieces.head = head.data();
            pieces.headLength = static_cast<uint32_t>(head.size());
            pieces.payload = payload.data();
            pieces.payloadLength = static_cast<uint32_t>(payload.size());
            EXPECT_TRUE(batch.Add(pieces));
            expected.push_back(head + payload);
        }
    }

    std::string payload;
    std::vector<std::string> heads;
    DatagramBatch batch;
    std::vector<std::string> expected;
};

// A run of equal datagrams that the system hands over joined (the segments
// of one offloaded send) comes apart again when the dispatch thread takes
// from the socket: it gets the first datagram alone, with zeros after it in
// its buffer, and the rest waits in the ring, in order.
TEST(MessageTransmitterUDPTest, ARunTakenByTheDispatchThreadComesApart)
{
    Link link(7434);
    const EqualDatagrams datagrams(20, 1000, 'r');
    const DatagramBatch& batch = datagrams.batch;
    const std::vector<std::string>& expected = datagrams.expected;
    uint32_t sent = 0;
    ASSERT_EQ(link.sender.transport.MessageSendBatch({link.address}, {FirstHost(link.port)}, batch, false, &sent), 0);
    ASSERT_EQ(sent, batch.Size());

    std::vector<char> buffer(ReceiveBuffer::MAX_RECORD_LENGTH, 0);
    uint32_t length = 0;
    ASSERT_TRUE(link.receiver.transport.ReceiveForDispatch(buffer.data(), static_cast<uint32_t>(buffer.size()),
                                                           &length, 5000));
    EXPECT_EQ(expected[0], std::string(buffer.data(), length));
    EXPECT_TRUE(std::all_of(buffer.begin() + length, buffer.end(), [](char c) { return c == 0; }));
    std::vector<std::string> rest(expected.begin() + 1, expected.end());
    EXPECT_EQ(Collect(link.receiver, rest.size()), rest);
}

// A destination whose sends fail (a broadcast address, which this socket may
// not send to) holds up none of the others of a batch, whichever comes first:
// they get every datagram, in order, and the batch counts as sent.
TEST(MessageTransmitterUDPTest, ADestinationThatFailsHoldsUpNoOtherOfABatch)
{
    Link link(7436);
    const EqualDatagrams datagrams(12, 1200, 'f');
    const DatagramBatch& batch = datagrams.batch;
    const std::vector<std::string>& expected = datagrams.expected;
    const Locator_t broadcast = MakeLocator(255, 255, 255, 255, 7437);
    for (const bool failingFirst : {true, false}) {
        SCOPED_TRACE(failingFirst ? "the failing destination first" : "the failing destination last");
        const std::list<Locator_t> destinations = failingFirst
                                                      ? std::list<Locator_t>{broadcast, FirstHost(link.port)}
                                                      : std::list<Locator_t>{FirstHost(link.port), broadcast};
        uint32_t sent = 0;
        EXPECT_EQ(link.sender.transport.MessageSendBatch({link.address}, destinations, batch, false, &sent), 0);
        EXPECT_EQ(sent, batch.Size());
        EXPECT_EQ(Collect(link.receiver, expected.size()), expected);
    }
}

TEST(MessageTransmitterUDPTest, SendFailuresReturn51AndSendNothing)
{
    constexpr uint32_t kListenPort = 7420;
    Node listener;
    Node sender;
    Locator_t listenPort = Group(kListenPort);
    Locator_t address = FirstHost();
    ASSERT_EQ(listener.transport.ReceiveAddrAdd(&listenPort), 0);
    ASSERT_EQ(sender.transport.SendAddrAdd(&address), 0);

    struct Case {
        const char* what;
        Locator_t source;
        Locator_t destination;
        uint32_t length;
    };
    const Case cases[] = {
        {"source without a send socket", SecondHost(), FirstHost(kListenPort), 16},
        {"destination of another kind", address, MakeLocator(127, 0, 0, 1, kListenPort, 2), 16},
        {"destination port 0", address, FirstHost(0), 16},
        {"destination port 0 in the low 16 bits", address, FirstHost(0x10000), 16},
        {"destination address 0.0.0.0", address, MakeLocator(0, 0, 0, 0, kListenPort), 16},
        {"longer than a UDP datagram", address, FirstHost(kListenPort), 65508},
    };
    std::vector<char> data(65508, 'd');
    for (const Case& c : cases) {
        Locator_t source = c.source;
        Locator_t destination = c.destination;
        EXPECT_EQ(sender.transport.MessageSend(&source, &destination, data.data(), c.length),
                  MessageTransmitter::SEND_FAILED)
            << c.what;
    }
    // The list form sends every pair and reports nothing itself.
    std::list<Locator_t> sources{SecondHost()};
    std::list<Locator_t> destinations{FirstHost(kListenPort)};
    EXPECT_EQ(sender.transport.MessageSend(sources, destinations, data.data(), 16), 0);

    // Nothing reached the listener within its one-second wait.
    EXPECT_EQ(listener.transport.ReceiveMessage(), MessageTransmitter::RECEIVE_TIMEOUT);
    EXPECT_EQ(sender.Send(address, FirstHost(kListenPort), "after the failures"), 0);
    EXPECT_EQ(listener.Receive(), "after the failures");
}

TEST(MessageTransmitterUDPTest, ReceiveWithoutSocketReturns100)
{
    Node node;
    EXPECT_EQ(node.transport.ReceiveMessage(), MessageTransmitter::NO_RECEIVE_SOCKET);
}

// A wake ends the receive pass before its one-second wait, with nothing
// moved into the ring; the next datagram is received as usual.
TEST(MessageTransmitterUDPTest, WakeEndsTheReceiveWait)
{
    Link link(7414);
    Node& receiver = link.receiver;

    const auto start = std::chrono::steady_clock::now();
    receiver.transport.Wake();
    receiver.transport.Wake();
    EXPECT_EQ(receiver.transport.ReceiveMessage(), MessageTransmitter::TRANSMIT_OK);
    // Generous: an unwoken pass waits a whole second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // Both wakes were used up by that one pass.
    EXPECT_EQ(receiver.transport.ReceiveMessage(), MessageTransmitter::RECEIVE_TIMEOUT);

    EXPECT_EQ(link.Send("after the wake"), 0);
    EXPECT_EQ(receiver.Receive(), "after the wake");
}

// A burst waiting on one socket moves into the ring in a single pass, in
// the order it was sent, each datagram whole: more than one batch of the
// receive call, an empty datagram, and two of the largest UDP payload on
// either side of a batch's end, where a slot too short or shared would cut
// or overwrite them.
TEST(MessageTransmitterUDPTest, OnePassDrainsABurst)
{
    Link link(7416);
    constexpr size_t kLargest = 65507;
    std::vector<std::string> burst;
    for (int i = 0; i < MessageTransmitterUDP::RECEIVE_BATCH + 4; ++i) {
        std::string text = "datagram " + std::to_string(i);
        if (i == 3) {
            text.clear();
        } else if (i == MessageTransmitterUDP::RECEIVE_BATCH - 1 || i == MessageTransmitterUDP::RECEIVE_BATCH) {
            text.resize(kLargest, static_cast<char>('a' + i));
        }
        burst.push_back(text);
    }
    for (const std::string& text : burst) {
        ASSERT_EQ(link.Send(text), 0);
    }

    EXPECT_EQ(link.receiver.transport.ReceiveMessage(), MessageTransmitter::TRANSMIT_OK);
    for (size_t i = 0; i < burst.size(); ++i) {
        const std::string taken = link.receiver.Take();
        EXPECT_EQ(taken.size(), burst[i].size()) << "datagram " << i;
        EXPECT_TRUE(taken == burst[i]) << "datagram " << i;
    }
}

// The dispatch thread's wait takes a datagram straight from the socket, whole
// (the largest UDP payload too), with no receive pass and nothing through
// the ring; the rest of a burst goes into the ring behind it, in order. But
// while the ring holds what the receive thread moved there, it takes nothing
// from the sockets: those records came first.
TEST(MessageTransmitterUDPTest, DispatchWaitTakesFromTheSocketOnlyBehindTheRing)
{
    Link link(7418);
    Node& receiver = link.receiver;
    const std::string largest(65507, 'L');
    for (const std::string& text : {std::string("straight"), largest}) {
        ASSERT_EQ(link.Send(text), 0);
        const std::string taken = receiver.TakeForDispatch();
        EXPECT_EQ(taken.size(), text.size());
        EXPECT_TRUE(taken == text);
    }
    EXPECT_TRUE(receiver.ring.IsEmpty());

    for (const char* text : {"head", "body", "tail"}) {
        ASSERT_EQ(link.Send(text), 0);
    }
    EXPECT_EQ(receiver.TakeForDispatch(), "head");
    EXPECT_EQ(receiver.TakeForDispatch(), "");
    EXPECT_EQ(receiver.Take(), "body");
    EXPECT_EQ(receiver.Take(), "tail");

    for (const char* text : {"first", "second"}) {
        ASSERT_EQ(link.Send(text), 0);
    }
    ASSERT_EQ(receiver.transport.ReceiveMessage(), MessageTransmitter::TRANSMIT_OK);
    ASSERT_EQ(link.Send("third"), 0);
    EXPECT_EQ(receiver.TakeForDispatch(), "");
    EXPECT_EQ(receiver.Take(), "first");
    EXPECT_EQ(receiver.TakeForDispatch(), "");
    EXPECT_EQ(receiver.Take(), "second");
    EXPECT_EQ(receiver.TakeForDispatch(), "third");
}

// True once the thread sleeps (state S), bounded by 10 s.
bool AwaitSleep(pid_t thread)
{
    const std::string path = "/proc/self/task/" + std::to_string(thread) + "/stat";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat(path);
        std::string line;
        std::getline(stat, line);
        // The state follows the parenthesised name.
        const size_t name = line.rfind(')');
        if (name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S') {
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

// A wake, and a record written into the ring, each end the dispatch
// thread's wait on the sockets at once, and the record is read next.
TEST(MessageTransmitterUDPTest, WakeAndRingWriteEndTheDispatchWait)
{
    Link link(7422);
    Node& receiver = link.receiver;
    struct Case {
        const char* name;
        bool record;
    } cases[] = {{"a wake", false}, {"a record", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<pid_t> waiter{0};
        std::string taken = "unset";
        const auto start = std::chrono::steady_clock::now();
        std::thread dispatch([&] {
            waiter = gettid();
            taken = receiver.TakeForDispatch(20000);
        });
        while (waiter.load() == 0) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(AwaitSleep(waiter.load()));
        if (c.record) {
            const char text[] = "from a sending thread";
            ASSERT_EQ(receiver.ring.Write(text, sizeof text - 1), ReceiveBuffer::WRITE_OK);
        } else {
            receiver.ring.WakeReader();
        }
        dispatch.join();
        EXPECT_EQ(taken, "");
        // Generous: unwoken, the wait lasts 20 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    EXPECT_EQ(receiver.Take(), "from a sending thread");
}

TEST(MessageTransmitterUDPTest, LeavingTheGroupKeepsTheSocket)
{
    Node member;
    Node sender;
    Locator_t group = Group(kMulticastPort);
    Locator_t unicastLocator = FirstHost(kMulticastPort);
    Locator_t address = SecondHost();
    ASSERT_EQ(member.transport.ReceiveAddrAdd(&group), 0);
    ASSERT_EQ(sender.transport.SendAddrAdd(&address), 0);

    EXPECT_EQ(member.transport.ReceiveAddrRemove(&unicastLocator), 0);
    EXPECT_EQ(member.transport.ReceiveAddrRemove(&group), 0);
    EXPECT_EQ(member.transport.ReceiveAddrRemove(&group), MessageTransmitter::TRANSMIT_ERROR);

    EXPECT_EQ(sender.Send(address, group, "to the group"), 0);
    EXPECT_EQ(member.transport.ReceiveMessage(), MessageTransmitter::RECEIVE_TIMEOUT);
    EXPECT_EQ(sender.Send(address, FirstHost(kMulticastPort), "still bound"), 0);
    EXPECT_EQ(member.Receive(), "still bound");

    // Joining again works after leaving.
    EXPECT_EQ(member.transport.ReceiveAddrAdd(&group), 0);
    EXPECT_EQ(sender.Send(address, group, "member again"), 0);
    EXPECT_EQ(member.Receive(), "member again");
}

// A node's receive thread, running its loop until Stop.
class ReceiveThread {
public:
    explicit ReceiveThread(Node& node) : m_Node(node), m_Thread(std::make_unique<Thread>("0_RECV")) {}
    ~ReceiveThread() { Stop(); }

    bool Start() { return m_Thread->Start(&MessageTransmitter::TransmitRun, &m_Node.transport, 0, ""); }

    // Ends the loop, waiting for it at most 10 s; true once it stopped.
    bool Stop()
    {
        if (!m_Thread) {
            return true;
        }
        m_Node.transport.SetRunning(false);
        m_Node.transport.Wake();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_Node.transport.IsStopped() && std::chrono::steady_clock::now() < deadline) {
            SleepMs(10);
        }
        const bool stopped = m_Node.transport.IsStopped();
        m_Thread.reset();
        return stopped;
    }

private:
    Node& m_Node;
    std::unique_ptr<Thread> m_Thread;
};

TEST(MessageTransmitterUDPTest, ReceiveThreadFillsTheRingUntilStopped)
{
    Link link(7412);
    Node& receiver = link.receiver;

    ReceiveThread thread(receiver);
    ASSERT_TRUE(thread.Start());
    for (const char* text : {"first", "second", "third"}) {
        EXPECT_EQ(link.Send(text), 0);
        EXPECT_EQ(receiver.Take(), text);
    }
    EXPECT_TRUE(thread.Stop());
}

// A receive thread that saw the dispatch thread come back for datagrams
// leaves the sockets to it; once the dispatch thread stops coming (held by a
// slow listener), the receive thread drains the sockets into the ring again,
// each datagram as it comes, so that the socket's buffer never has to hold
// more than the moment it takes to notice.
TEST(MessageTransmitterUDPTest, ReceiveThreadDrainsForAStalledDispatchThread)
{
    Link link(7424);
    Node& receiver = link.receiver;

    ReceiveThread thread(receiver);
    ASSERT_TRUE(thread.Start());
    // The dispatch thread comes once, asleep on the sockets before the
    // datagram comes (so that it, not the receive thread, is woken), then
    // never again.
    std::atomic<pid_t> waiter{0};
    std::string taken;
    std::thread dispatch([&] {
        waiter = gettid();
        taken = receiver.TakeForDispatch();
    });
    while (waiter.load() == 0) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(AwaitSleep(waiter.load()));
    EXPECT_EQ(link.Send("taken by the dispatch thread"), 0);
    dispatch.join();
    EXPECT_EQ(taken, "taken by the dispatch thread");
    for (const char* text : {"first", "second", "third", "fourth"}) {
        EXPECT_EQ(link.Send(text), 0);
        // Each within the ring's one-second wait.
        EXPECT_EQ(receiver.Take(), text);
    }
    EXPECT_TRUE(thread.Stop());
}

// Whatever the receive thread concluded from its last drain, even that the
// dispatch thread keeps up, its next pass moves into the ring what waits in
// the sockets: here the dispatch thread took a datagram from the socket and
// one from the ring, then a listener held it while a burst came.
TEST(MessageTransmitterUDPTest, AReceivePassAfterTheDispatchThreadMovedTakesTheBurstBehindIt)
{
    Link link(7428);
    Node& receiver = link.receiver;
    ASSERT_EQ(link.Send("first"), 0);
    EXPECT_EQ(receiver.TakeForDispatch(), "first");
    ASSERT_EQ(link.Send("second"), 0);
    EXPECT_EQ(receiver.transport.ReceiveMessage(), MessageTransmitter::TRANSMIT_OK);
    EXPECT_EQ(receiver.Take(), "second");

    std::vector<std::string> burst;
    for (int i = 0; i < 2 * MessageTransmitterUDP::RECEIVE_BATCH; ++i) {
        burst.push_back("burst " + std::to_string(i));
        ASSERT_EQ(link.Send(burst.back()), 0);
    }
    receiver.transport.ReceiveMessage();
    std::vector<char> buffer(ReceiveBuffer::MAX_RECORD_LENGTH);
    for (const std::string& text : burst) {
        uint32_t length = 0;
        ASSERT_EQ(receiver.ring.TryRead(buffer.data(), static_cast<uint32_t>(buffer.size()), &length),
                  ReceiveBuffer::READ_OK)
            << text << " is not in the ring";
        EXPECT_EQ(std::string(buffer.data(), length), text);
    }
}

// The receive socket bound to port among the process's descriptors: the
// transport keeps its sockets to itself, and the namespace's
// net.core.rmem_max cannot be lowered from inside it. -1 when none is.
int SocketBoundTo(uint32_t port)
{
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
            ntohs(address.sin_port) == port) {
            return fd;
        }
    }
    return -1;
}

// The dispatch thread's loop: the ring first, then the sockets. Hands each
// datagram to take, until take returns false, or nothing came for half a
// second once sent is set: what was lost never comes. (A wait may end early
// with nothing, so the quiet is timed here.)
void RunDispatch(Node& node, const std::atomic<bool>& sent, const std::function<bool(const char*, uint32_t)>& take)
{
    constexpr auto kQuiet = std::chrono::milliseconds(500);
    std::vector<char> buffer(ReceiveBuffer::MAX_RECORD_LENGTH);
    const uint32_t capacity = static_cast<uint32_t>(buffer.size());
    auto lastArrival = std::chrono::steady_clock::now();
    for (;;) {
        const bool sentBefore = sent.load();
        uint32_t length = 0;
        if (node.ring.TryRead(buffer.data(), capacity, &length) != ReceiveBuffer::READ_OK &&
            !node.transport.ReceiveForDispatch(buffer.data(), capacity, &length, 500)) {
            const auto now = std::chrono::steady_clock::now();
            if (!sentBefore) {
                lastArrival = now;
            } else if (now - lastArrival >= kQuiet) {
                return;
            }
            continue;
        }
        lastArrival = std::chrono::steady_clock::now();
        if (!take(buffer.data(), length)) {
            return;
        }
    }
}

// A burst into a dispatch thread that spends 100 us on each datagram (a slow
// listener) arrives whole, although the receiving socket holds only about
// 500 small datagrams (the buffer most systems grant by default): the
// receive thread moves into the ring what the dispatch thread cannot take
// yet, as long as the burst lasts. The sender is paced to at most 20
// datagrams a millisecond, twice what the dispatch thread takes, so that
// the socket fills only when nobody drains it, and a receive thread kept off
// the processor for a few milliseconds on a busy machine still loses
// nothing.
TEST(MessageTransmitterUDPTest, ABurstIntoASlowDispatchThreadLosesNothing)
{
    constexpr uint32_t kPort = 7426;
    constexpr int kBurst = 5000;
    constexpr auto kWorkPerDatagram = std::chrono::microseconds(100);
    constexpr auto kSendSpacing = std::chrono::microseconds(50);
    Link link(kPort);
    Node& receiver = link.receiver;
    // The ring is what must hold the burst.
    ASSERT_LT(kBurst * (64 + 4), 1 << 20);
    const int socket = SocketBoundTo(kPort);
    ASSERT_GE(socket, 0);
    const int socketBuffer = 212992;
    ASSERT_EQ(setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &socketBuffer, sizeof socketBuffer), 0);

    ReceiveThread thread(receiver);
    ASSERT_TRUE(thread.Start());
    std::atomic<bool> sent{false};
    int arrived = 0;
    // Ends with the burst, or when half a second after the last send brought
    // nothing: what was lost never comes.
    std::thread dispatch([&] {
        RunDispatch(receiver, sent, [&](const char*, uint32_t) {
            ++arrived;
            const auto busyUntil = std::chrono::steady_clock::now() + kWorkPerDatagram;
            while (std::chrono::steady_clock::now() < busyUntil) {
            }
            return arrived < kBurst;
        });
    });

    const std::string datagram(64, 'b');
    for (int i = 0; i < kBurst; ++i) {
        // Never faster, even after the sender itself was held up.
        const auto next = std::chrono::steady_clock::now() + kSendSpacing;
        EXPECT_EQ(link.Send(datagram), 0);
        while (std::chrono::steady_clock::now() < next) {
        }
    }
    sent = true;
    dispatch.join();
    EXPECT_EQ(arrived, kBurst);
    EXPECT_TRUE(thread.Stop());
}

// While a paced stream keeps the dispatch thread busy on one socket (it then
// waits in a read of that socket alone), a datagram that comes to another
// socket, and a record a sending thread puts into the ring, are still taken
// within the stream, long before it ends, and the stream comes whole and in
// order.
TEST(MessageTransmitterUDPTest, AStreamOnOneSocketHoldsBackNeitherTheOtherSocketsNorTheRing)
{
    constexpr uint32_t kStreamPort = 7430;
    constexpr uint32_t kOtherPort = 7432;
    constexpr int kStream = 3000;
    constexpr int kOthersAt = 500;
    // 20 datagrams a millisecond: the receive thread stands by.
    constexpr auto kSendSpacing = std::chrono::microseconds(50);
    Link link(kStreamPort);
    Node& receiver = link.receiver;
    Locator_t other = Group(kOtherPort);
    ASSERT_EQ(receiver.transport.ReceiveAddrAdd(&other), 0);

    ReceiveThread thread(receiver);
    ASSERT_TRUE(thread.Start());
    std::atomic<bool> sent{false};
    std::vector<std::string> arrivals;
    std::thread dispatch([&] {
        RunDispatch(receiver, sent, [&](const char* data, uint32_t length) {
            arrivals.emplace_back(data, length);
            return arrivals.size() < kStream + 2;
        });
    });
    for (int i = 0; i < kStream; ++i) {
        const auto next = std::chrono::steady_clock::now() + kSendSpacing;
        EXPECT_EQ(link.Send("stream " + std::to_string(i)), 0);
        if (i == kOthersAt) {
            EXPECT_EQ(link.sender.Send(link.address, FirstHost(kOtherPort), "other socket"), 0);
            const char local[] = "from a sending thread";
            EXPECT_EQ(receiver.ring.Write(local, sizeof local - 1), ReceiveBuffer::WRITE_OK);
        }
        while (std::chrono::steady_clock::now() < next) {
        }
    }
    sent = true;
    dispatch.join();
    EXPECT_TRUE(thread.Stop());

    std::vector<std::string> stream;
    std::map<std::string, size_t> position;
    for (size_t i = 0; i < arrivals.size(); ++i) {
        if (arrivals[i].rfind("stream ", 0) == 0) {
            stream.push_back(arrivals[i]);
        } else {
            position[arrivals[i]] = stream.size();
        }
    }
    ASSERT_EQ(stream.size(), static_cast<size_t>(kStream));
    for (int i = 0; i < kStream; ++i) {
        ASSERT_EQ(stream[i], "stream " + std::to_string(i));
    }
    // Sent with datagram 500, and taken long before datagram 2000 (75 ms
    // later at this pace): a dispatch thread that read the stream's socket
    // alone would leave them until the stream ends.
    for (const char* text : {"other socket", "from a sending thread"}) {
        ASSERT_EQ(position.count(text), 1u) << text;
        EXPECT_LT(position[text], static_cast<size_t>(kStream - 1000)) << text;
    }
}

} // namespace
} // namespace corvane
