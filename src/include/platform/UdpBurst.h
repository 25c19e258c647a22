#pragma once

#include <netinet/in.h>
#include <sys/uio.h>

#include <cstdint>

namespace corvane {

// One UDP datagram in up to three runs of octets, gathered by the system.
struct UdpDatagram {
    iovec parts[3];
    uint32_t partCount = 0;
    uint32_t length = 0;
};

// Sends datagrams[0, count) to each of targets[0, targetCount) (at most
// 64) through the UDP socket fd, in order, in as few system calls as the
// system allows, each still a datagram of its own on the wire, octet for
// octet: runs of datagrams of one length (the last of a run may be shorter)
// go as one send that the system cuts into them (UDP segmentation offload)
// where the kernel and the route take it, a run to every target before the
// next run, and several such sends, or single datagrams, go by one
// sendmmsg. A send the kernel refuses to segment is sent again datagram by
// datagram; a kernel without the offload is not asked again. flags: 0 or
// MSG_DONTWAIT.
//
// Returns how many datagrams, from the first, went to every target, and
// reached[t] (if given, targetCount of them) how many went to target t.
// Fewer than count when a send failed: *error is its errno (EAGAIN or
// EWOULDBLOCK: the socket had no room, with MSG_DONTWAIT).
uint32_t SendUdpBurst(int fd, const sockaddr_in* targets, uint32_t targetCount, const UdpDatagram* datagrams,
                      uint32_t count, int flags, int* error, uint32_t* reached = nullptr);

} // namespace corvane
