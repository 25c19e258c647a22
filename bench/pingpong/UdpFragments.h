#pragma once

// How the raw-UDP program carries a sample: split into datagrams of at most
// FRAGMENT_SIZE payload bytes, the size the middleware's DATA_FRAG
// submessages carry, each behind a small header; put together again on the
// other side.

#include <sys/socket.h>
#include <sys/uio.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace bench {

constexpr uint32_t FRAGMENT_SIZE = 64512;

struct FragmentHeader {
    uint64_t sequence;
    uint32_t phase;
    uint32_t index;
    uint32_t count;
    uint32_t sampleLength;
};

constexpr uint32_t fragmentsOf(uint32_t sampleLength)
{
    return sampleLength == 0 ? 1 : (sampleLength + FRAGMENT_SIZE - 1) / FRAGMENT_SIZE;
}

// Sends every fragment of the sample; to is null on a connected socket.
// False when a send failed (errno tells why).
inline bool sendFragments(int socketFd, const sockaddr_in* to, uint32_t phase, uint64_t sequence,
                          const unsigned char* data, uint32_t length)
{
    FragmentHeader header{sequence, phase, 0, fragmentsOf(length), length};
    for (uint32_t index = 0; index < header.count; ++index) {
        header.index = index;
        const uint32_t offset = index * FRAGMENT_SIZE;
        const uint32_t chunk = length - offset < FRAGMENT_SIZE ? length - offset : FRAGMENT_SIZE;
        iovec parts[2] = {{&header, sizeof header}, {const_cast<unsigned char*>(data) + offset, chunk}};
        msghdr message{};
        message.msg_name = const_cast<sockaddr_in*>(to);
        message.msg_namelen = to != nullptr ? sizeof *to : 0;
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        if (sendmsg(socketFd, &message, 0) != static_cast<ssize_t>(sizeof header + chunk)) {
            return false;
        }
    }
    return true;
}

// Puts samples together from their fragments, one sample at a time: a
// fragment of another sample abandons the one under way (it counts as lost).
// Datagrams come from outside: anything that is not a fragment of a sample
// within the size limit is dropped.
class Reassembler {
public:
    explicit Reassembler(uint32_t maxSampleLength) : m_buffer(maxSampleLength) {}

    // True when this datagram completed a sample: header() and data() are it.
    bool add(const unsigned char* datagram, size_t length)
    {
        FragmentHeader header;
        if (length < sizeof header) {
            return false;
        }
        std::memcpy(&header, datagram, sizeof header);
        if (header.sampleLength > m_buffer.size() || header.count != fragmentsOf(header.sampleLength) ||
            header.index >= header.count) {
            return false;
        }
        const uint32_t offset = header.index * FRAGMENT_SIZE;
        const uint32_t chunk =
            header.sampleLength - offset < FRAGMENT_SIZE ? header.sampleLength - offset : FRAGMENT_SIZE;
        if (length - sizeof header != chunk) {
            return false;
        }
        if (!m_active || header.sequence != m_header.sequence || header.phase != m_header.phase ||
            header.sampleLength != m_header.sampleLength) {
            m_header = header;
            m_have.assign(header.count, false);
            m_missing = header.count;
            m_active = true;
        }
        if (m_have[header.index]) {
            return false;
        }
        std::memcpy(m_buffer.data() + offset, datagram + sizeof header, chunk);
        m_have[header.index] = true;
        if (--m_missing > 0) {
            return false;
        }
        m_active = false;
        return true;
    }

    const FragmentHeader& header() const { return m_header; }
    const unsigned char* data() const { return m_buffer.data(); }

private:
    std::vector<unsigned char> m_buffer;
    FragmentHeader m_header{};
    std::vector<bool> m_have;
    uint32_t m_missing = 0;
    bool m_active = false;
};

} // namespace bench
