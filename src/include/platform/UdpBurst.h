#pragma once

#include <netinet/in.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>

namespace corvane {

// One UDP datagram in up to three runs of octets, gathered by the system.
struct UdpDatagram {
    iovec parts[3];
    uint32_t partCount = 0;
    uint32_t length = 0;
};

// What the system takes of UDP segmentation offload through one send
// socket, learnt from its refusals. Kept per socket: the kernel refuses a
// segment for the route a send takes (longer than its MTU) or for the kind
// of socket, and one socket's refusal says nothing of another's routes.
struct UdpSegmentation {
    // Cleared when the kernel does not segment this socket's sends at all
    // (no UDP_SEGMENT, or not for this kind of socket): then only single
    // datagrams are sent.
    std::atomic<bool> segmenting{true};
    // The smallest segment length the kernel refused (longer than the MTU of
    // the route it took): runs of datagrams that long or longer go one by
    // one.
    std::atomic<uint32_t> refusedSegment{UINT32_MAX};
};

// Sends datagrams[0, count) to each of targets[0, targetCount) through the
// UDP socket fd, in order, in as few system calls as the system allows,
// each still a datagram of its own on the wire, octet for octet: runs of
// datagrams of one length (the last of a run may be shorter) go as one send
// that the system cuts into them (UDP segmentation offload) where the kernel
// and the route take it, a run to every target before the next run, and
// several such sends, or single datagrams, go by one sendmmsg. A send the
// kernel refuses to segment is sent again datagram by datagram, and
// segmentation (what fd's sends learnt of it) is not asked again for what it
// refused. flags: 0 or MSG_DONTWAIT.
//
// Returns how many datagrams, from the first, went to every target, and
// reached[t] (if given, targetCount of them) how many went to target t.
// Fewer than count when a send failed: *error is its errno (EAGAIN or
// EWOULDBLOCK: the socket had no room, with MSG_DONTWAIT).
uint32_t SendUdpBurst(int fd, UdpSegmentation& segmentation, const sockaddr_in* targets, uint32_t targetCount,
                      const UdpDatagram* datagrams, uint32_t count, int flags, int* error,
                      uint32_t* reached = nullptr);

} // namespace corvane
