// The physical limit beside the middleware's figures: the same ping-pong and
// blast over plain UDP sockets on 127.0.0.1, samples split into datagrams of
// the middleware's fragment size. A TCP connection carries the few control
// messages, so that they are never lost.
//
//   udp_pingpong pong [--port P] [--timeout S] [--loss-wait MS]
//   udp_pingpong ping [--port P] [--sizes LIST] [--mode latency|throughput|both] [--samples N] ...
//
// Sends datagrams: run it inside a private network namespace
// (tests/netns/run_in_netns.sh; run_bench.sh does).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AwaitedEcho.h"
#include "BenchClock.h"
#include "BenchOptions.h"
#include "BenchResults.h"
#include "BlastCounter.h"
#include "ControlMessage.h"
#include "ProcessUsage.h"
#include "PayloadPattern.h"
#include "UdpFragments.h"

namespace {

using bench::ControlKind;
using bench::ControlMessage;

// What the middleware's transport asks of the system for its receive sockets;
// the system grants at most net.core.rmem_max.
constexpr int SOCKET_BUFFER = 6 * 1024 * 1024;

const char* const IMPL = "udp";
const char* const VARIANT = "raw";

// Labels passed with every printed result, as the implementation and variant columns beside the
// middleware's own rows.
class FileDescriptor {
public:
    // Holds one descriptor, or -1 for none; copying is deleted so that exactly one object closes
    // it.
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // Closes the descriptor held before taking the new one, so that the retry loop in
    // connectToPong does not leak one socket per try. A failed socket() result of -1 leaves the
    // object empty, and callers then test get() < 0.
    void reset(int fd)
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
        m_fd = fd;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The port goes in network byte order. Port 0 given to bind lets the system pick a free port,
// which the ping side uses for its own data socket.
sockaddr_in loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Must be called before anything else can change errno. It always returns false, so callers can
// end with `return fail(...)`.
bool fail(const char* what)
{
    std::fprintf(stderr, "udp_pingpong: %s: %s\n", what, std::strerror(errno));
    return false;
}

// A UDP socket on 127.0.0.1 with the largest buffers the system grants.
bool openDatagramSocket(uint16_t port, FileDescriptor& socketFd)
{
    socketFd.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socketFd.get() < 0) {
        return fail("socket");
    }
    // The system caps the request at net.core.rmem_max (and wmem_max for sending) without failing,
    // so a small limit only shrinks the buffers.
    const int size = SOCKET_BUFFER;
    if (setsockopt(socketFd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0 ||
        setsockopt(socketFd.get(), SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) {
        return fail("setsockopt SO_RCVBUF/SO_SNDBUF");
    }
    const sockaddr_in address = loopback(port);
    if (bind(socketFd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return fail("bind UDP");
    }
    int granted = 0;
    socklen_t grantedLength = sizeof granted;
    // The granted size is only printed for the record. Nothing checks it against size.
    getsockopt(socketFd.get(), SOL_SOCKET, SO_RCVBUF, &granted, &grantedLength);
    std::fprintf(stderr, "udp_pingpong: receive buffer %d bytes granted for %d asked\n", granted, size);
    return true;
}

// send on a stream socket may write fewer bytes than asked, so this loops until all are written.
// MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would kill the
// process. An interrupted send is retried; any other error, or zero bytes, gives false.
bool writeAll(int fd, const void* data, size_t length)
{
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t written = send(fd, bytes, length, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return fail("control send");
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Waits until fd is readable or deadlineNs passes; false on time-out.
bool waitReadable(int fd, int64_t deadlineNs)
{
    for (;;) {
        const int64_t leftNs = deadlineNs - bench::nowNs();
        if (leftNs <= 0) {
            return false;
        }
        pollfd entry{fd, POLLIN, 0};
        // Rounds the remaining time up to whole milliseconds, so poll never gets 0 while time is
        // left. For example, 1.5 ms left gives (1500000 + 999999) / 1000000 = 2 ms. A poll
        // time-out or EINTR loops back, and leftNs then ends the wait.
        const int ready = poll(&entry, 1, static_cast<int>((leftNs + 999999) / 1000000));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return fail("poll");
        }
    }
}

// A whole control message; false when the connection ended or failed, or
// nothing came before deadlineNs.
bool readMessage(int fd, ControlMessage& message, int64_t deadlineNs)
{
    // Reads the raw bytes of the struct, so both sides must share its layout. Partial reads are
    // stitched together. The one deadline bounds the whole message, not each chunk. recv returning
    // 0 means the peer closed the connection.
    char* bytes = reinterpret_cast<char*>(&message);
    size_t left = sizeof message;
    while (left > 0) {
        if (!waitReadable(fd, deadlineNs)) {
            return false;
        }
        const ssize_t got = recv(fd, bytes, left, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        left -= static_cast<size_t>(got);
    }
    return true;
}

// The application-thread pattern on plain sockets: a thread of its own
// blocks in recv, and when an echo completes it wakes the thread that wrote
// the ping, which waits on a condition variable. One wake-up more per round
// trip than a thread that receives the echo itself.
class EchoHandOff {
public:
    // The descriptor, reassembler and datagram buffer belong to the Pinger. While this object
    // lives, only its thread uses them. The thread starts in the body, after every member is
    // initialized.
    EchoHandOff(int fd, bench::Reassembler& reassembler, std::vector<unsigned char>& datagram,
                const bench::PayloadPattern& pattern)
        : m_fd(fd), m_reassembler(reassembler), m_datagram(datagram), m_echo(pattern)
    {
        // Bounds each recv, so that the thread sees the end of the phase.
        const timeval bound{0, 100000};
        // With a 100 ms bound, recv returns EAGAIN or EWOULDBLOCK when idle, so the loop rechecks
        // m_stopping. Destruction can therefore take up to about 100 ms.
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        m_thread = std::thread([this] { receive(); });
    }

    // The stop flag is set before the join so that the thread's loop can end. The zero time-out
    // then restores blocking recv for the phases that follow.
    ~EchoHandOff()
    {
        m_stopping.store(true);
        m_thread.join();
        const timeval unbounded{0, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &unbounded, sizeof unbounded);
    }

    bench::AwaitedEcho& echo() { return m_echo; }

private:
    // The arrival time is taken right after a sample completes and handed to AwaitedEcho. The
    // waiting thread is woken only when offer accepts the sample. A socket error other than
    // time-out or interrupt marks the echo failed and ends the thread; handedOffRoundTrip then
    // reports false.
    void receive()
    {
        while (!m_stopping.load()) {
            const ssize_t got = recv(m_fd, m_datagram.data(), m_datagram.size(), 0);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
                    continue;
                }
                std::perror("udp_pingpong: receive");
                m_echo.fail();
                return;
            }
            // add returns true only once a datagram completes a sample; header() and data() then
            // describe that sample.
            if (m_reassembler.add(m_datagram.data(), static_cast<size_t>(got))) {
                const bench::FragmentHeader& header = m_reassembler.header();
                bool intact = false;
                if (m_echo.offer(header.phase, header.sequence, m_reassembler.data(), header.sampleLength,
                                 bench::nowNs(), intact)) {
                    m_echo.wakeWaiter();
                }
            }
        }
    }

    const int m_fd;
    bench::Reassembler& m_reassembler;
    std::vector<unsigned char>& m_datagram;
    bench::AwaitedEcho m_echo;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

class Pinger {
public:
    // The pattern and reassembler are sized for the largest configured sample. 65536 bytes holds
    // any UDP datagram.
    explicit Pinger(const bench::BenchOptions& options)
        : m_options(options), m_pattern(*std::max_element(options.sizes.begin(), options.sizes.end())),
          m_reassembler(*std::max_element(options.sizes.begin(), options.sizes.end())), m_datagram(65536)
    {
    }

    // The data socket is bound to a port the system picks and connected to the pong port, so plain
    // send and recv reach only the pong side. The control connection uses the same port number
    // over TCP, where the pong side listens.
    bool connectToPong()
    {
        if (!openDatagramSocket(0, m_data)) {
            return false;
        }
        const sockaddr_in pong = loopback(m_options.port);
        if (connect(m_data.get(), reinterpret_cast<const sockaddr*>(&pong), sizeof pong) != 0) {
            return fail("connect UDP");
        }
        // The pong side may still be starting: try again until the time-out.
        const int64_t deadlineNs = bench::nowNs() + m_options.timeoutSeconds * 1000000000LL;
        for (;;) {
            // POSIX leaves a socket's state unspecified after a failed connect, so each try takes
            // a fresh socket; reset closes the previous one.
            m_control.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (connect(m_control.get(), reinterpret_cast<const sockaddr*>(&pong), sizeof pong) == 0) {
                break;
            }
            // Only a refusal, meaning no listener yet, is retried. Every other error ends at once,
            // and so does passing the deadline.
            if (errno != ECONNREFUSED || bench::nowNs() > deadlineNs) {
                std::fprintf(stderr, "udp_pingpong: no pong side on port %u within %u s\n", m_options.port,
                             m_options.timeoutSeconds);
                return false;
            }
            // Retries every 10 ms.
            usleep(10000);
        }
        const int noDelay = 1;
        // Without TCP_NODELAY, Nagle's algorithm could hold back a small control message, delaying
        // the phase handshakes.
        setsockopt(m_control.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        return true;
    }

    bool run()
    {
        for (const uint32_t size : m_options.sizes) {
            if (m_options.latency && !runLatency(size)) {
                return false;
            }
            if (m_options.throughput && !runThroughput(size)) {
                return false;
            }
        }
        ControlMessage bye;
        // Waits for the quit reply, so the pong side has seen the end before this process exits.
        return exchange(ControlKind::quit, 0, 0, bye);
    }

private:
    // The request carries the current m_phase. The reply must be of the kind replyTo gives and of
    // the same phase, so a late reply from an earlier phase fails instead of being taken for this
    // one.
    bool exchange(ControlKind kind, uint64_t size, uint64_t count, ControlMessage& reply)
    {
        ControlMessage request;
        request.kind = kind;
        request.phase = m_phase;
        request.size = size;
        request.count = count;
        if (!writeAll(m_control.get(), &request, sizeof request)) {
            return false;
        }
        const int64_t deadlineNs = bench::nowNs() + m_options.timeoutSeconds * 1000000000LL;
        if (!readMessage(m_control.get(), reply, deadlineNs) || reply.kind != bench::replyTo(kind) ||
            reply.phase != m_phase) {
            std::fprintf(stderr, "udp_pingpong: no reply of the pong side to request %u of phase %u within %u s\n",
                         static_cast<unsigned>(kind), m_phase, m_options.timeoutSeconds);
            return false;
        }
        return true;
    }

    // One round trip; false only when the socket failed. roundTripNs stays
    // negative when the echo did not come back within the loss wait.
    bool roundTrip(uint32_t size, uint64_t sequence, int64_t& roundTripNs, bool& intact)
    {
        roundTripNs = -1;
        if (m_handOff != nullptr) {
            return handedOffRoundTrip(size, sequence, roundTripNs, intact);
        }
        const int64_t startNs = bench::nowNs();
        // nullptr as destination: the socket is connected, so the fragments go to the pong port.
        if (!bench::sendFragments(m_data.get(), nullptr, m_phase, sequence, m_pattern.bytes(), size)) {
            return fail("send");
        }
        // The loss wait counts from before the send, so a slow send eats into it.
        const int64_t deadlineNs = startNs + m_options.lossWaitMs * 1000000LL;
        // Echoes of earlier sequences that arrive late are reassembled and then ignored. The loop
        // goes on until the awaited sequence completes or the deadline passes.
        while (waitReadable(m_data.get(), deadlineNs)) {
            const ssize_t got = recv(m_data.get(), m_datagram.data(), m_datagram.size(), 0);
            if (got < 0) {
                return errno == EINTR || fail("receive");
            }
            if (m_reassembler.add(m_datagram.data(), static_cast<size_t>(got)) &&
                m_reassembler.header().phase == m_phase && m_reassembler.header().sequence == sequence) {
                roundTripNs = bench::nowNs() - startNs;
                // Intact means the echoed length equals size and the bytes still match the
                // pattern.
                intact = m_reassembler.header().sampleLength == size && m_pattern.matches(m_reassembler.data(), size);
                return true;
            }
        }
        return true;
    }

    bool handedOffRoundTrip(uint32_t size, uint64_t sequence, int64_t& roundTripNs, bool& intact)
    {
        bench::AwaitedEcho& echo = m_handOff->echo();
        // The expectation is registered before the send, so that an echo arriving before wait is
        // called is still matched.
        echo.expect(m_phase, sequence, size);
        const int64_t startNs = bench::nowNs();
        if (!bench::sendFragments(m_data.get(), nullptr, m_phase, sequence, m_pattern.bytes(), size)) {
            return fail("send");
        }
        const std::chrono::steady_clock::time_point deadline{
            std::chrono::nanoseconds(startNs + m_options.lossWaitMs * 1000000LL)};
        int64_t arrivedNs = 0;
        if (echo.wait(deadline, arrivedNs, intact)) {
            roundTripNs = arrivedNs - startNs;
        }
        // A lost echo still returns true, with roundTripNs left at -1; only a failed receive
        // thread gives false.
        return !echo.failed();
    }

    // Tells the pong side what the samples of the next phase are for.
    bool startPhase(ControlKind kind, uint32_t size)
    {
        // A new phase number per phase lets both sides tell this phase's datagrams and replies
        // from stragglers of the last one.
        ++m_phase;
        ControlMessage reply;
        return exchange(kind, size, 0, reply);
    }

    bool runLatency(uint32_t size)
    {
        // The latency request's reply carries the pong side's CPU time and sleeps before the run.
        // The usage request after the run gives the matching figures for after.
        ++m_phase;
        ControlMessage pongBefore;
        if (!exchange(ControlKind::latency, size, 0, pongBefore)) {
            return false;
        }
        if (m_options.echoWakesWriter) {
            // Created only after the pong side has confirmed the phase. It is destroyed before the
            // usage exchange, which stops its thread.
            m_handOff = std::make_unique<EchoHandOff>(m_data.get(), m_reassembler, m_datagram, m_pattern);
        }
        const bench::ProcessUsage pingBefore = bench::processUsage();
        bench::RoundTrips roundTrips(bench::warmupSampleCount(m_options, size),
                                     bench::latencySampleCount(m_options, size));
        for (uint64_t sequence = 0; sequence < roundTrips.total(); ++sequence) {
            int64_t roundTripNs = -1;
            bool intact = true;
            if (!roundTrip(size, sequence, roundTripNs, intact)) {
                return false;
            }
            roundTrips.record(sequence, roundTripNs, intact);
        }
        const bench::ProcessUsage pingAfter = bench::processUsage();
        m_handOff.reset();
        ControlMessage pongAfter;
        if (!exchange(ControlKind::usage, size, 0, pongAfter)) {
            return false;
        }
        bench::LatencyResult result = roundTrips.summary();
        // Usage on both sides is divided by total(), warm-up round trips included.
        result.ping = bench::perRoundTrip(pingBefore, pingAfter, roundTrips.total());
        result.pong = bench::perRoundTrip(bench::ProcessUsage{pongBefore.cpuNs, pongBefore.sleeps},
                                          bench::ProcessUsage{pongAfter.cpuNs, pongAfter.sleeps}, roundTrips.total());
        bench::printLatency(IMPL, VARIANT, size, result);
        return true;
    }

    // Every sample is sent back to back without waiting. The done message carries the count sent,
    // and its reply comes only once the pong side has drained, holding the pong side's blast
    // report.
    bool runThroughput(uint32_t size)
    {
        if (!startPhase(ControlKind::throughput, size)) {
            return false;
        }
        const uint64_t samples = bench::throughputSampleCount(m_options, size);
        const int64_t startNs = bench::nowNs();
        for (uint64_t sequence = 0; sequence < samples; ++sequence) {
            if (!bench::sendFragments(m_data.get(), nullptr, m_phase, sequence, m_pattern.bytes(), size)) {
                return fail("send");
            }
        }
        ControlMessage report;
        if (!exchange(ControlKind::done, size, samples, report)) {
            return false;
        }
        bench::printThroughput(IMPL, VARIANT, size, bench::summarizeBlast(samples, startNs, report, size));
        return true;
    }

    // A reference: the options must outlive the Pinger, as they do in main.
    const bench::BenchOptions& m_options;
    bench::PayloadPattern m_pattern;
    bench::Reassembler m_reassembler;
    std::vector<unsigned char> m_datagram;
    FileDescriptor m_data;
    FileDescriptor m_control;
    // Starts at 0 and is raised before each phase, so the first phase is 1.
    uint32_t m_phase = 0;
    // Set only during a latency phase with echoWakesWriter; otherwise roundTrip receives inline.
    std::unique_ptr<EchoHandOff> m_handOff;
};

class Ponger {
public:
    explicit Ponger(const bench::BenchOptions& options)
        : m_options(options), m_pattern(bench::MAX_SAMPLE_SIZE), m_reassembler(bench::MAX_SAMPLE_SIZE),
          m_datagram(65536)
    {
    }

    // UDP and TCP have separate port spaces, so the data socket and the listener share one port
    // number. The listener closes on return, so only one ping side is ever accepted.
    bool acceptPing()
    {
        if (!openDatagramSocket(m_options.port, m_data)) {
            return false;
        }
        FileDescriptor listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int reuse = 1;
        // SO_REUSEADDR lets a rerun bind the TCP port while connections from an earlier run linger
        // in TIME_WAIT.
        setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        const sockaddr_in address = loopback(m_options.port);
        if (bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener.get(), 1) != 0) {
            return fail("bind TCP");
        }
        if (!waitReadable(listener.get(), bench::nowNs() + m_options.timeoutSeconds * 1000000000LL)) {
            std::fprintf(stderr, "udp_pingpong: no ping side within %u s\n", m_options.timeoutSeconds);
            return false;
        }
        m_control.reset(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (m_control.get() < 0) {
            return fail("accept");
        }
        const int noDelay = 1;
        setsockopt(m_control.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        return true;
    }

    // Until the ping side says quit; false when it vanished or went silent
    // for longer than the time-out.
    bool run()
    {
        m_lastActivityNs = bench::nowNs();
        for (;;) {
            // The reply to done is sent here, from the loop, once drained() holds. handleControl
            // only starts the draining.
            if (m_draining && drained()) {
                m_draining = false;
                ControlMessage report = m_counter.report();
                if (!writeAll(m_control.get(), &report, sizeof report)) {
                    return false;
                }
            }
            pollfd entries[2] = {{m_data.get(), POLLIN, 0}, {m_control.get(), POLLIN, 0}};
            // Outside draining, the 1 s poll time-out lets the idle check run. While draining,
            // poll wakes when the quiet time ends.
            const int ready = poll(entries, 2, pollTimeoutMs());
            if (ready < 0 && errno != EINTR) {
                return fail("poll");
            }
            if (ready <= 0) {
                // The idle limit is not applied while draining, because drained() ends that state.
                if (!m_draining && bench::nowNs() - m_lastActivityNs > m_options.timeoutSeconds * 1000000000LL) {
                    std::fprintf(stderr, "udp_pingpong: nothing from the ping side for %u s\n",
                                 m_options.timeoutSeconds);
                    return false;
                }
                continue;
            }
            // Datagrams are read before control in the same pass, so samples already queued when
            // done arrives are counted first.
            if ((entries[0].revents & POLLIN) != 0 && !receiveDatagrams()) {
                return false;
            }
            if ((entries[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                bool quit = false;
                if (!handleControl(quit)) {
                    return false;
                }
                if (quit) {
                    return true;
                }
            }
        }
    }

private:
    // The blast is over when every sample sent has come, or when none has
    // come for the loss wait.
    bool drained() const
    {
        // Quiet time counts from the later of the last counted sample and the arrival of done.
        // With lossWaitMs 200, a last sample at t and done at t+50 ms, draining ends at t+250 ms,
        // unless every expected sample has arrived earlier.
        const int64_t quietNs = bench::nowNs() - std::max(m_counter.lastNs(), m_doneNs);
        return m_counter.received() >= m_expected || quietNs >= m_options.lossWaitMs * 1000000LL;
    }

    int pollTimeoutMs() const
    {
        if (!m_draining) {
            return 1000;
        }
        const int64_t quietEndNs = std::max(m_counter.lastNs(), m_doneNs) + m_options.lossWaitMs * 1000000LL;
        // Rounded up and kept at least 1 ms, so poll never spins with a zero time-out. With 0.3 ms
        // left, (300000 + 999999) / 1000000 gives 1. Past the end, it is also 1.
        return static_cast<int>(std::max<int64_t>(1, (quietEndNs - bench::nowNs() + 999999) / 1000000));
    }

    // What the socket holds, a bounded batch at a time so that control
    // messages are not starved.
    bool receiveDatagrams()
    {
        // At most 64 datagrams per wake-up, then the loop goes back to poll so that the control
        // socket is checked.
        for (int batch = 0; batch < 64; ++batch) {
            bool empty = false;
            if (!receiveDatagram(empty)) {
                return false;
            }
            if (empty) {
                break;
            }
        }
        return true;
    }

    bool receiveDatagram(bool& empty)
    {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // MSG_DONTWAIT ends the batch on an empty socket instead of blocking. The sender's address
        // is kept because this socket is not connected and the echo must go back to it.
        const ssize_t got = recvfrom(m_data.get(), m_datagram.data(), m_datagram.size(), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            // EAGAIN or EINTR only ends the batch; other errors fail.
            empty = true;
            return errno == EAGAIN || errno == EINTR || fail("receive");
        }
        // Any datagram counts as activity for the idle limit, even one that does not complete a
        // sample.
        m_lastActivityNs = bench::nowNs();
        if (!m_reassembler.add(m_datagram.data(), static_cast<size_t>(got))) {
            return true;
        }
        const bench::FragmentHeader& header = m_reassembler.header();
        // Echoing only the current latency phase keeps stragglers of earlier phases from being
        // sent back. Those fall through to the counter, which accepts only its own phase.
        if (m_echoing && header.phase == m_phase) {
            if (!bench::sendFragments(m_data.get(), &from, header.phase, header.sequence, m_reassembler.data(),
                                      header.sampleLength)) {
                return fail("echo");
            }
        } else if (m_counter.counting(header.phase)) {
            // A sample counts as intact only with the announced length and matching pattern bytes.
            // The activity time doubles as its arrival time, which feeds lastNs in drained().
            m_counter.count(header.sequence,
                            header.sampleLength == m_size && m_pattern.matches(m_reassembler.data(), m_size),
                            m_lastActivityNs);
        }
        return true;
    }

    bool handleControl(bool& quit)
    {
        ControlMessage request;
        // POLLHUP or POLLERR also lead here. readMessage then fails on the closed connection.
        if (!readMessage(m_control.get(), request, bench::nowNs() + m_options.timeoutSeconds * 1000000000LL)) {
            std::fprintf(stderr, "udp_pingpong: the ping side closed the control connection\n");
            return false;
        }
        m_lastActivityNs = bench::nowNs();
        ControlMessage reply;
        // Each reply echoes the request's phase and carries this process's usage, which the ping
        // side uses for the latency phase's before-and-after figures.
        reply.kind = bench::replyTo(request.kind);
        reply.phase = request.phase;
        switch (request.kind) {
        case ControlKind::latency:
            m_phase = request.phase;
            m_echoing = true;
            break;
        case ControlKind::throughput:
            m_phase = request.phase;
            m_echoing = false;
            m_size = static_cast<uint32_t>(request.size);
            // m_size is the length every sample of this blast must have to count as intact.
            m_counter.start(request.phase);
            break;
        case ControlKind::done:
            // Answered once drained.
            m_draining = true;
            m_expected = request.count;
            // Done's arrival time is the floor for the quiet time, so an empty blast still drains
            // after one loss wait.
            m_doneNs = m_lastActivityNs;
            return true;
        case ControlKind::quit:
            quit = true;
            break;
        // Other kinds, such as the usage request, need no state change and just get the usage
        // reply.
        default:
            break;
        }
        const bench::ProcessUsage used = bench::processUsage();
        reply.cpuNs = used.cpuNs;
        reply.sleeps = used.sleeps;
        return writeAll(m_control.get(), &reply, sizeof reply);
    }

    const bench::BenchOptions& m_options;
    bench::PayloadPattern m_pattern;
    bench::Reassembler m_reassembler;
    std::vector<unsigned char> m_datagram;
    FileDescriptor m_data;
    FileDescriptor m_control;
    uint32_t m_phase = 0;
    uint32_t m_size = 0;
    bool m_echoing = false;
    bench::BlastCounter m_counter;
    // Set by done and cleared when the report is sent. While set, the idle limit is off.
    bool m_draining = false;
    // The count of samples the ping side says it sent.
    uint64_t m_expected = 0;
    int64_t m_doneNs = 0;
    // The last datagram or control message from the ping side, for the idle time-out.
    int64_t m_lastActivityNs = 0;
};

} // namespace

int main(int argc, char** argv)
{
    bench::BenchOptions options;
    if (!bench::parseOptions(argc, argv, false, options)) {
        // 2 for bad options, 1 for any failure in setup or run, and 0 when the run ended with
        // quit.
        return 2;
    }
    if (options.role == bench::Role::pong) {
        Ponger ponger(options);
        return ponger.acceptPing() && ponger.run() ? 0 : 1;
    }
    Pinger pinger(options);
    return pinger.connectToPong() && pinger.run() ? 0 : 1;
}
