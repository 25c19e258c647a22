// A second opinion on the lists we send: an independent RTPS dissector reads
// them from a capture file this test writes itself (nothing goes on a network)
// and must find every parameter where we meant it, with nothing malformed and
// no expert error or unexpected warning. Runs only where tshark is installed.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "ListFixtures.h"
#include "discovery/DisposeInlineQos.h"
#include "discovery/EndpointDataCodec.h"
#include "discovery/ParticipantDataCodec.h"

extern char** environ;

namespace corvane {
namespace {

using namespace testing_lists;

std::string FindOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::string();
}

// Runs program with arguments (no shell) and returns its standard output;
// standard error is discarded. exitStatus is -1 when it could not be run.
std::string RunProgram(const std::string& program, const std::vector<std::string>& arguments, int& exitStatus)
{
    exitStatus = -1;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return std::string();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string output;
    if (spawned == 0) {
        char chunk[4096];
        ssize_t n = 0;
        while ((n = read(pipeFds[0], chunk, sizeof(chunk))) > 0) {
            output.append(chunk, static_cast<size_t>(n));
        }
        int status = 0;
        if (waitpid(child, &status, 0) == child && WIFEXITED(status)) {
            exitStatus = WEXITSTATUS(status);
        }
    }
    close(pipeFds[0]);
    return output;
}

// The RTPS message a built-in writer sends: header with protocol 2.2 and our
// vendor id, then one little-endian DATA with the inline QoS and the payload
// given.
Bytes RtpsDataMessage(const EntityId_t& readerId, const EntityId_t& writerId, uint32_t sequenceNumber,
                      const Bytes& inlineQos, const Bytes& payload)
{
    Bytes message = Concat({Text("RTPS"), {0x02, 0x02, 0x08, 0x08}, SamplePrefixBytes()});
    const uint8_t flags = static_cast<uint8_t>(0x01 | (inlineQos.empty() ? 0 : 0x02) | (payload.empty() ? 0 : 0x04));
    const Bytes body = Concat({
        {0x00, 0x00, 0x10, 0x00},
        {readerId.entityKey[0], readerId.entityKey[1], readerId.entityKey[2], readerId.entityKind},
        {writerId.entityKey[0], writerId.entityKey[1], writerId.entityKey[2], writerId.entityKind},
        U32(0), U32(sequenceNumber),
        inlineQos, payload,
    });
    message.push_back(0x15);
    message.push_back(flags);
    PutU16(message, static_cast<uint16_t>(body.size()));
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

void PutU16BigEndian(Bytes& out, size_t offset, uint16_t v)
{
    out[offset] = static_cast<uint8_t>(v >> 8);
    out[offset + 1] = static_cast<uint8_t>(v);
}

// An IPv4/UDP datagram from 192.0.2.1:7410 to the SPDP group 239.255.0.1:7400.
Bytes UdpDatagram(const Bytes& payload)
{
    Bytes ip = {0x45, 0x00, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x01, 0x11, 0, 0, 192, 0, 2, 1, 239, 255, 0, 1};
    Bytes udp = {0, 0, 0, 0, 0, 0, 0x00, 0x00};
    PutU16BigEndian(udp, 0, 7410);
    PutU16BigEndian(udp, 2, 7400);
    PutU16BigEndian(udp, 4, static_cast<uint16_t>(8 + payload.size()));
    PutU16BigEndian(ip, 2, static_cast<uint16_t>(20 + udp.size() + payload.size()));
    uint32_t sum = 0;
    for (size_t i = 0; i < ip.size(); i += 2) {
        sum += static_cast<uint32_t>(ip[i] << 8 | ip[i + 1]);
    }
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    PutU16BigEndian(ip, 10, static_cast<uint16_t>(~sum));
    return Concat({ip, udp, payload});
}

// A classic capture file of raw IPv4 packets, one second apart.
Bytes Capture(const std::vector<Bytes>& packets)
{
    Bytes file = Concat({U32(0xa1b2c3d4), {0x02, 0x00, 0x04, 0x00}, U32(0), U32(0), U32(65535), U32(101)});
    uint32_t second = 0;
    for (const Bytes& packet : packets) {
        const uint32_t size = static_cast<uint32_t>(packet.size());
        file = Concat({file, U32(second++), U32(0), U32(size), U32(size), packet});
    }
    return file;
}

class TemporaryFile {
public:
    explicit TemporaryFile(const Bytes& contents)
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/corvane_rtps_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            return;
        }
        const bool written = write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
        close(fd);
        m_Path = name.data();
        m_Written = written;
    }
    ~TemporaryFile()
    {
        if (!m_Path.empty()) {
            unlink(m_Path.c_str());
        }
    }
    const std::string& path() const { return m_Path; }
    bool written() const { return m_Written; }

private:
    std::string m_Path;
    bool m_Written = false;
};

TEST(TsharkDissectionTest, AnnouncementsAndDisposeDissectCleanly)
{
    const std::string tshark = FindOnPath("tshark");
    if (tshark.empty()) {
        GTEST_SKIP() << "tshark is not installed";
    }

    std::vector<char> participant;
    std::vector<char> publication;
    std::vector<char> subscription;
    ASSERT_TRUE(EncodeParticipantData(SampleParticipant(), participant));
    DiscoveredWriterData writer = SampleWriter();
    writer.partition.name.length(1, 1);
    writer.partition.name[0] = "shapes";
    ASSERT_TRUE(EncodePublicationData(writer, publication));
    ASSERT_TRUE(EncodeSubscriptionData(SampleReader(), subscription));
    Bytes dispose;
    for (const Parameter& parameter : MakeDisposeInlineQos(SampleWriter().remoteWriterGuid)) {
        PutU16(dispose, static_cast<uint16_t>(parameter.parameterId));
        PutU16(dispose, static_cast<uint16_t>(parameter.length));
        dispose.insert(dispose.end(), parameter.value, parameter.value + parameter.length);
    }

    const TemporaryFile capture(Capture({
        UdpDatagram(RtpsDataMessage(ENTITYID_SPDP_BUILTIN_PARTICIPANT_READER, ENTITYID_SPDP_BUILTIN_PARTICIPANT_WRITER,
                                    1, {}, ToBytes(participant))),
        UdpDatagram(RtpsDataMessage(ENTITYID_SEDP_BUILTIN_PUBLICATIONS_READER,
                                    ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER, 1, {}, ToBytes(publication))),
        UdpDatagram(RtpsDataMessage(ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_READER,
                                    ENTITYID_SEDP_BUILTIN_SUBSCRIPTIONS_WRITER, 1, {}, ToBytes(subscription))),
        UdpDatagram(RtpsDataMessage(ENTITYID_SEDP_BUILTIN_PUBLICATIONS_READER,
                                    ENTITYID_SEDP_BUILTIN_PUBLICATIONS_WRITER, 2, dispose, {})),
    }));
    ASSERT_TRUE(capture.written()) << "cannot write the capture file";

    int status = -1;
    const std::string fields = RunProgram(tshark,
                                   {"-n", "-r", capture.path(), "-T", "fields", "-E", "separator=|", "-e",
                                    "frame.number", "-e", "rtps.param.id", "-e", "rtps.param.topicName", "-e",
                                    "rtps.param.typeName", "-e", "rtps.param.partition"},
                                   status);
    ASSERT_EQ(status, 0) << fields;
    EXPECT_EQ(fields,
              "1|0x0050,0x0058,0x0015,0x0016,0x0031,0x0032,0x0033,0x0002,0x0001|||\n"
              "2|0x005a,0x0005,0x0007,0x001a,0x001f,0x0006,0x001d,0x0029,0x0001|Square|ShapeType|shapes\n"
              "3|0x005a,0x0030,0x0030,0x0005,0x0007,0x001a,0x001d,0x001f,0x0029,0x0001|Squa|T|a,bc\n"
              "4|0x0070,0x0071,0x0001|||\n");

    // Warnings too: a parameter length that does not fit its list shows as one.
    const std::string problems = RunProgram(tshark,
                                     {"-n", "-r", capture.path(), "-Y",
                                      "_ws.malformed || _ws.expert.severity >= 0x00600000", "-T", "fields", "-e",
                                      "frame.number", "-e", "_ws.expert.message"},
                                     status);
    ASSERT_EQ(status, 0);
    // The one warning is known and meant: a reader's multicast locators, made
    // from its QoS extension entries, are announced with port 0.
    EXPECT_EQ(problems, "3\tInvalid Port,Invalid Port\n");
}

} // namespace
} // namespace corvane
