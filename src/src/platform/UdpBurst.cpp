#include "platform/UdpBurst.h"

#include <netinet/udp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvane {

namespace {

// Messages handed to one sendmmsg.
constexpr uint32_t MESSAGES_PER_CALL = 64;
// Datagrams one offloaded send is cut into: the kernel's oldest bound.
constexpr uint32_t MAX_SEGMENTS = 64;
// The UDP payload of one send, segmented or not: the IPv4 packet's 65,535
// octets less the IPv4 and UDP headers.
constexpr uint32_t MAX_SEND_OCTETS = 65535 - 20 - 8;
constexpr uint32_t PARTS_PER_CALL = MESSAGES_PER_CALL * 3;

struct Control {
    alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(uint16_t))];
};

// How many datagrams from first make one segmented send (1: a single
// datagram), at most `room` of them.
uint32_t RunLength(const UdpSegmentation& segmentation, const UdpDatagram* datagrams, uint32_t first,
                   uint32_t count, uint32_t room)
{
    const uint32_t length = datagrams[first].length;
    if (!segmentation.segmenting.load(std::memory_order_relaxed) || length == 0 ||
        length >= segmentation.refusedSegment.load(std::memory_order_relaxed) || 2 * length > MAX_SEND_OCTETS) {
        return 1;
    }
    const uint32_t most = std::min({room, MAX_SEGMENTS, MAX_SEND_OCTETS / length});
    uint32_t run = 1;
    while (run < most && first + run < count) {
        const uint32_t next = datagrams[first + run].length;
        if (next > length || next == 0) {
            break;
        }
        ++run;
        // Only the last datagram of a run may be shorter.
        if (next < length) {
            break;
        }
    }
    return run;
}

bool SegmentingRefused(int error)
{
    return error == EIO || error == ENOPROTOOPT || error == EOPNOTSUPP || error == EINVAL || error == EMSGSIZE;
}

} // namespace

uint32_t SendUdpBurst(int fd, UdpSegmentation& segmentation, const sockaddr_in* targets, uint32_t targetCount,
                      const UdpDatagram* datagrams, uint32_t count, int flags, int* error, uint32_t* reached)
{
    if (targetCount == 0) {
        *error = EINVAL;
        return 0;
    }
    for (uint32_t t = 0; reached != nullptr && t < targetCount; ++t) {
        reached[t] = 0;
    }
    mmsghdr messages[MESSAGES_PER_CALL];
    // Each message's run: its first datagram and its length, and its target.
    uint32_t firstOf[MESSAGES_PER_CALL];
    uint32_t runOf[MESSAGES_PER_CALL];
    uint32_t targetOf[MESSAGES_PER_CALL];
    iovec parts[PARTS_PER_CALL];
    Control controls[MESSAGES_PER_CALL];
    // Messages go run by run, one per target, whatever call they fall into:
    // what went to every target is a prefix of the datagrams whatever
    // message a call stops at, with any number of targets.
    // The run being laid out: its first datagram, its length (0 until
    // chosen) and the target of its next message.
    uint32_t next = 0;
    uint32_t run = 0;
    uint32_t target = 0;
    uint32_t done = 0;
    while (done < count) {
        uint32_t messageCount = 0;
        uint32_t partCount = 0;
        // Where this call holds the run's parts: a call that begins inside
        // a run gathers them again.
        iovec* runParts = nullptr;
        while (next < count && messageCount < MESSAGES_PER_CALL) {
            if (runParts == nullptr) {
                if (partCount + 3 > PARTS_PER_CALL) {
                    break;
                }
                if (run == 0) {
                    run = RunLength(segmentation, datagrams, next, count, (PARTS_PER_CALL - partCount) / 3);
                }
                runParts = parts + partCount;
                for (uint32_t i = next; i < next + run; ++i) {
                    for (uint32_t p = 0; p < datagrams[i].partCount; ++p) {
                        parts[partCount++] = datagrams[i].parts[p];
                    }
                }
            }
            msghdr& header = messages[messageCount].msg_hdr;
            header = msghdr{};
            header.msg_name = const_cast<sockaddr_in*>(&targets[target]);
            header.msg_namelen = sizeof targets[target];
            header.msg_iov = runParts;
            header.msg_iovlen = static_cast<size_t>(parts + partCount - runParts);
            if (run > 1) {
                header.msg_control = controls[messageCount].bytes;
                header.msg_controllen = sizeof controls[messageCount].bytes;
                cmsghdr* control = CMSG_FIRSTHDR(&header);
                control->cmsg_level = SOL_UDP;
                control->cmsg_type = UDP_SEGMENT;
                control->cmsg_len = CMSG_LEN(sizeof(uint16_t));
                const uint16_t segment = static_cast<uint16_t>(datagrams[next].length);
                std::memcpy(CMSG_DATA(control), &segment, sizeof segment);
            }
            firstOf[messageCount] = next;
            runOf[messageCount] = run;
            targetOf[messageCount] = target;
            ++messageCount;
            if (++target == targetCount) {
                target = 0;
                next += run;
                run = 0;
                runParts = nullptr;
            }
        }
        // The messages of this call, until all went or one failed.
        uint32_t message = 0;
        int sent = 0;
        while (message < messageCount) {
            sent = sendmmsg(fd, messages + message, messageCount - message, flags);
            if (sent > 0) {
                for (uint32_t went = message; reached != nullptr && went < message + sent; ++went) {
                    uint32_t& got = reached[targetOf[went]];
                    got = std::max(got, firstOf[went] + runOf[went]);
                }
                message += static_cast<uint32_t>(sent);
            } else if (errno != EINTR) {
                break;
            }
        }
        if (message == messageCount) {
            // Every run before the one under way went to every target.
            done = next;
            continue;
        }
        const int failure = sent < 0 ? errno : EIO;
        // What went to every target: the runs before the failed message's.
        done = firstOf[message];
        next = done;
        run = 0;
        target = 0;
        if (runOf[message] > 1 && SegmentingRefused(failure)) {
            // Sent again without segmentation: refused for this length (a
            // segment longer than the route's MTU), or (no offload for this
            // socket) altogether.
            if (failure == EINVAL || failure == EMSGSIZE) {
                uint32_t refused = segmentation.refusedSegment.load(std::memory_order_relaxed);
                const uint32_t length = datagrams[done].length;
                while (length < refused && !segmentation.refusedSegment.compare_exchange_weak(refused, length)) {
                }
            } else {
                segmentation.segmenting.store(false, std::memory_order_relaxed);
            }
            // (Targets that took the run already get it again.)
            continue;
        }
        *error = failure;
        return done;
    }
    return done;
}

} // namespace corvane
