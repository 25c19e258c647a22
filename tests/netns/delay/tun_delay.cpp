// A link with delay between two tun devices, for tests and benchmarks on a
// kernel without netem: whatever the system sends into one device comes out
// of the other after the delay, and the other way round, each way on its own.
//
//   tun_delay --device-a NAME --device-b NAME [--delay MS] [--jitter MS]
//             [--loss PERCENT] [--duplicate PERCENT] [--reorder PERCENT]
//             [--seed N] [--count-rtps 1]
//
// Each IPv4 packet is lost with --loss (0) percent; the others go after
// --delay (0) milliseconds plus or minus a uniform --jitter (0), so that
// packets whose delays cross arrive out of order, as over a real path. A
// packet goes again with --duplicate (0) percent, at a delay of its own, and
// with --reorder (0) percent it goes at once, ahead of the packets waiting.
// At most QUEUE_BOUND packets wait each way; the next ones are dropped, as a
// full queue of a router would.
//
// The devices are made (point to point, no packet information) in the
// namespace the program starts in; a script moves one of them to another
// namespace and addresses both. Prints "ready" once both exist, and the
// counts of each way when it ends on SIGTERM or SIGINT; with --count-rtps 1
// also what the RTPS traffic of each way carried and lost (RtpsLinkCount.h),
// for benchmarks that compare repairs on the link.

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "RtpsLinkCount.h"

namespace {

constexpr size_t QUEUE_BOUND = 65536;
constexpr size_t LONGEST_PACKET = 65536;
// Packets read from one device before the other is looked at.
constexpr int READS_PER_TURN = 64;

volatile std::sig_atomic_t g_stop = 0;

void Stop(int)
{
    g_stop = 1;
}

struct Options {
    std::string deviceA;
    std::string deviceB;
    double delayMs = 0;
    double jitterMs = 0;
    double lossPercent = 0;
    double duplicatePercent = 0;
    double reorderPercent = 0;
    uint64_t seed = 1;
    bool countRtps = false;
};

bool ParsePercent(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0 && value <= 100;
}

bool ParseMs(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && value >= 0 && value <= 60000;
}

bool Parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        bool ok = true;
        if (name == "--device-a") {
            options.deviceA = value;
        } else if (name == "--device-b") {
            options.deviceB = value;
        } else if (name == "--delay") {
            ok = ParseMs(value, options.delayMs);
        } else if (name == "--jitter") {
            ok = ParseMs(value, options.jitterMs);
        } else if (name == "--loss") {
            ok = ParsePercent(value, options.lossPercent);
        } else if (name == "--duplicate") {
            ok = ParsePercent(value, options.duplicatePercent);
        } else if (name == "--reorder") {
            ok = ParsePercent(value, options.reorderPercent);
        } else if (name == "--count-rtps") {
            options.countRtps = std::strcmp(value, "1") == 0;
            ok = options.countRtps || std::strcmp(value, "0") == 0;
        } else if (name == "--seed") {
            options.seed = std::strtoull(value, nullptr, 10);
        } else {
            ok = false;
        }
        if (!ok) {
            return false;
        }
    }
    return argc % 2 == 1 && !options.deviceA.empty() && !options.deviceB.empty() &&
           options.deviceA.size() < IFNAMSIZ && options.deviceB.size() < IFNAMSIZ && options.deviceA != options.deviceB;
}

int OpenTun(const std::string& name)
{
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        std::fprintf(stderr, "tun_delay: cannot open /dev/net/tun: %s\n", std::strerror(errno));
        return -1;
    }
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::memcpy(request.ifr_name, name.data(), name.size());
    if (ioctl(fd, TUNSETIFF, &request) != 0) {
        std::fprintf(stderr, "tun_delay: cannot make tun device %s: %s\n", name.c_str(), std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

int64_t NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

struct Way {
    const char* name = "";
    int from = -1;
    int to = -1;
    // Packets waiting, by when they are due; equal times keep their order.
    std::multimap<int64_t, std::vector<char>> waiting;
    uint64_t received = 0;
    uint64_t lost = 0;
    uint64_t duplicated = 0;
    uint64_t reordered = 0;
    uint64_t overflowed = 0;
    uint64_t sent = 0;
    link_count::RtpsLinkCount rtps;
};

class Link {
public:
    explicit Link(const Options& options) : m_options(options), m_random(options.seed) {}

    // Reads what waits in way.from and queues it.
    void Take(Way& way)
    {
        std::vector<char> packet(LONGEST_PACKET);
        for (int i = 0; i < READS_PER_TURN; ++i) {
            const ssize_t length = read(way.from, packet.data(), packet.size());
            if (length <= 0) {
                return;
            }
            ++way.received;
            const bool lost = Chance(m_options.lossPercent);
            if (m_options.countRtps) {
                way.rtps.Packet(reinterpret_cast<const unsigned char*>(packet.data()), static_cast<size_t>(length), lost);
            }
            if (lost) {
                ++way.lost;
                continue;
            }
            const std::vector<char> bytes(packet.begin(), packet.begin() + length);
            const int64_t now = NowNs();
            if (Chance(m_options.reorderPercent)) {
                ++way.reordered;
                Queue(way, now, bytes);
            } else {
                Queue(way, now + DelayNs(), bytes);
            }
            if (Chance(m_options.duplicatePercent)) {
                ++way.duplicated;
                Queue(way, now + DelayNs(), bytes);
            }
        }
    }

    // Sends what is due in way; returns when the next packet is due (or -1).
    int64_t SendDue(Way& way)
    {
        const int64_t now = NowNs();
        while (!way.waiting.empty() && way.waiting.begin()->first <= now) {
            const std::vector<char>& bytes = way.waiting.begin()->second;
            // A full device queue loses the packet, as a full link would.
            if (write(way.to, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
                ++way.sent;
            }
            way.waiting.erase(way.waiting.begin());
        }
        return way.waiting.empty() ? -1 : way.waiting.begin()->first;
    }

private:
    bool Chance(double percent)
    {
        return percent > 0 && m_uniform(m_random) * 100.0 < percent;
    }

    int64_t DelayNs()
    {
        double ms = m_options.delayMs;
        if (m_options.jitterMs > 0) {
            ms += (m_uniform(m_random) * 2.0 - 1.0) * m_options.jitterMs;
        }
        return ms > 0 ? static_cast<int64_t>(ms * 1e6) : 0;
    }

    void Queue(Way& way, int64_t due, const std::vector<char>& bytes)
    {
        if (way.waiting.size() >= QUEUE_BOUND) {
            ++way.overflowed;
            return;
        }
        way.waiting.emplace(due, bytes);
    }

    const Options m_options;
    std::mt19937_64 m_random;
    std::uniform_real_distribution<double> m_uniform{0.0, 1.0};
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: tun_delay --device-a NAME --device-b NAME [--delay MS] [--jitter MS] "
                     "[--loss PERCENT] [--duplicate PERCENT] [--reorder PERCENT] [--seed N] [--count-rtps 0|1]\n");
        return 2;
    }
    const int a = OpenTun(options.deviceA);
    const int b = a >= 0 ? OpenTun(options.deviceB) : -1;
    if (a < 0 || b < 0) {
        return 1;
    }
    struct sigaction action{};
    action.sa_handler = Stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::printf("ready\n");
    std::fflush(stdout);

    Link link(options);
    Way ways[2];
    ways[0].name = "a to b";
    ways[0].from = a;
    ways[0].to = b;
    ways[1].name = "b to a";
    ways[1].from = b;
    ways[1].to = a;
    while (g_stop == 0) {
        int64_t next = -1;
        for (Way& way : ways) {
            const int64_t due = link.SendDue(way);
            if (due >= 0 && (next < 0 || due < next)) {
                next = due;
            }
        }
        int64_t waitNs = 100000000;
        if (next >= 0) {
            const int64_t wait = next - NowNs();
            waitNs = wait > 0 ? wait : 0;
        }
        const timespec timeout{static_cast<time_t>(waitNs / 1000000000), static_cast<long>(waitNs % 1000000000)};
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (ppoll(fds, 2, &timeout, nullptr) < 0 && errno != EINTR) {
            std::fprintf(stderr, "tun_delay: poll: %s\n", std::strerror(errno));
            return 1;
        }
        for (int i = 0; i < 2; ++i) {
            if ((fds[i].revents & POLLIN) != 0) {
                link.Take(ways[i]);
            }
        }
    }
    for (const Way& way : ways) {
        std::printf("%s: %llu packets, %llu lost, %llu duplicated, %llu reordered, %llu over the queue bound, "
                    "%llu sent\n",
                    way.name, static_cast<unsigned long long>(way.received),
                    static_cast<unsigned long long>(way.lost), static_cast<unsigned long long>(way.duplicated),
                    static_cast<unsigned long long>(way.reordered), static_cast<unsigned long long>(way.overflowed),
                    static_cast<unsigned long long>(way.sent));
        if (options.countRtps) {
            way.rtps.Print(way.name);
        }
    }
    close(a);
    close(b);
    return 0;
}
