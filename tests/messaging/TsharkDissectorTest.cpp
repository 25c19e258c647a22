// A capture of every kind of message this system sends, checked with
// Wireshark's RTPS dissector: each must decode without a malformed packet or
// an expert error. Nothing is sent: the messages are encoded and written into
// a pcap file that tshark reads.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "FakeEndpoints.h"
#include "WireBuilder.h"
#include "messaging/MessageProcessor.h"

namespace corvane {
namespace {

using testing_support::DisposeQos;
using testing_support::FakeDirectory;

// Writer and reader ids shared with the other messaging tests; kRemote is the guid prefix each
// INFO_DST below names as the destination.
const EntityId_t kWriter = testing_support::kUserWriter;
const EntityId_t kReader = testing_support::kUserReader;
const GuidPrefix_t kRemote = {{192, 0, 2, 2, 0, 0, 0, 0, 0x2A, 0, 0, 0}};

// std::system returns the shell's exit status, and command -v exits 0 only when tshark is found on
// the PATH, so any other result skips the test.
bool TsharkInstalled()
{
    return std::system("command -v tshark > /dev/null 2>&1") == 0;
}

// Network order, high octet first: 7411 (0x1CF3) becomes 1C F3.
void Put16BE(std::string& out, uint16_t v)
{
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xFF);
}

// Low octet first, the order of every field of this pcap file: 1 becomes 01 00 00 00.
void Put32LE(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

// Ethernet, IPv4 and UDP around one RTPS message, from 192.0.2.1 to
// 192.0.2.2 port 7411 (documentation addresses).
std::string Frame(const std::vector<char>& message)
{
    // Fourteen octets: destination and source hardware addresses, then the type field.
    std::string frame("\x02\x00\x00\x00\x00\x02\x02\x00\x00\x00\x00\x01\x08\x00", 14);
    // The twenty-octet IPv4 header is written as big-endian 16-bit words, with the checksum word
    // zero so that the sum below can cover it.
    std::string ip;
    Put16BE(ip, 0x4500);
    // Total length counts the IP header, the eight-octet UDP header and the message: a 100-octet
    // message gives 128.
    Put16BE(ip, static_cast<uint16_t>(20 + 8 + message.size()));
    Put16BE(ip, 0x0001);
    Put16BE(ip, 0x4000);
    Put16BE(ip, 0x4011);
    Put16BE(ip, 0);
    ip += std::string("\xC0\x00\x02\x01\xC0\x00\x02\x02", 8);
    // Internet checksum: the words are summed and the carries folded back in until none is left
    // (0x1A2B3 becomes 0xA2B3 + 1 = 0xA2B4), then the ones' complement goes into octets 10 and 11.
    uint32_t sum = 0;
    for (size_t i = 0; i < ip.size(); i += 2) {
        sum += (static_cast<uint8_t>(ip[i]) << 8) | static_cast<uint8_t>(ip[i + 1]);
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    const uint16_t checksum = static_cast<uint16_t>(~sum);
    ip[10] = static_cast<char>(checksum >> 8);
    ip[11] = static_cast<char>(checksum & 0xFF);
    frame += ip;
    Put16BE(frame, 40000);
    Put16BE(frame, 7411);
    Put16BE(frame, static_cast<uint16_t>(8 + message.size()));
    Put16BE(frame, 0);  // no UDP checksum
    frame.append(message.data(), message.size());
    return frame;
}

void WritePcap(const std::string& path, const std::vector<std::vector<char>>& messages)
{
    std::string file;
    // Global header: the magic number written low octet first, so readers take the whole file as
    // little-endian, then the format version, two zero fields, the snapshot length and the link
    // type.
    Put32LE(file, 0xA1B2C3D4u);
    file += std::string("\x02\x00\x04\x00", 4);
    Put32LE(file, 0);
    Put32LE(file, 0);
    Put32LE(file, 262144);
    Put32LE(file, 1);  // Ethernet
    // Each record gets its own second, counting up from a fixed start, with zero microseconds;
    // captured and original length are both the whole frame because nothing is cut.
    uint32_t second = 1700000000;
    for (const std::vector<char>& message : messages) {
        const std::string frame = Frame(message);
        Put32LE(file, second++);
        Put32LE(file, 0);
        Put32LE(file, static_cast<uint32_t>(frame.size()));
        Put32LE(file, static_cast<uint32_t>(frame.size()));
        file += frame;
    }
    std::ofstream out(path, std::ios::binary);
    out << file;
}

// Names a message for SCOPED_TRACE and lists the submessage ids tshark must report for it;
// captures[i] describes messages[i].
struct Capture {
    const char* name;
    std::vector<const char*> submessages;
};

class TsharkDissectorTest : public ::testing::Test {
protected:
    // Builds one message with build(processor, pos) and keeps a copy.
    template <typename Build>
    void Add(const char* name, std::vector<const char*> submessages, Build build)
    {
        // The header and each submessage advance pos, so afterwards it is the message's length and
        // the copy takes octets [0, pos).
        uint32_t pos = 0;
        processor.Lock();
        processor.EncapsulateMessageHeader(pos);
        // A null result means the last encoder call failed; ASSERT_NE then returns from Add before
        // anything is stored.
        ASSERT_NE(build(pos), nullptr) << name;
        const char* buffer = processor.GetEncapsulateMessage();
        // Copied while the lock is held, since the buffer belongs to the processor that the next
        // Add encodes into.
        messages.emplace_back(buffer, buffer + pos);
        processor.Unlock();
        captures.push_back({name, std::move(submessages)});
    }

    FakeDirectory directory;
    MessageProcessor processor{&directory, nullptr};
    std::vector<std::vector<char>> messages;
    std::vector<Capture> captures;
};

TEST_F(TsharkDissectorTest, EveryMessageWeSendDecodesCleanly)
{
    if (!TsharkInstalled()) {
        GTEST_SKIP() << "tshark is not installed (Debian package tshark)";
    }
    MessageProcessor& p = processor;
    const std::string sample = std::string("\x00\x01\x00\x00", 4) + "HelloWorld\0\0";
    Add("user DATA", {"INFO_TS", "DATA"}, [&](uint32_t& pos) {
        p.EncapsulateINFOTSMessage(pos);
        return p.EncapsulateDATAMessage(pos, sample.data(), static_cast<uint32_t>(sample.size()), {0, 1}, {},
                                        kWriter);
    });
    Add("dispose DATA", {"INFO_TS", "DATA"}, [&](uint32_t& pos) {
        p.EncapsulateINFOTSMessage(pos);
        // No payload: the dispose carries only the inline QoS from DisposeQos, under sequence
        // number {0, 2}.
        return p.EncapsulateDATAMessage(pos, nullptr, 0, {0, 2}, DisposeQos(), kWriter);
    });
    std::string participant("\x00\x03\x00\x00", 4);
    participant += std::string("\x15\x00\x04\x00\x02\x02\x00\x00", 8);  // PID_PROTOCOL_VERSION
    participant += std::string("\x16\x00\x04\x00\x08\x08\x00\x00", 8);  // PID_VENDORID
    participant += std::string("\x01\x00\x00\x00", 4);                  // PID_SENTINEL
    Add("SPDP DATA", {"INFO_TS", "DATA"}, [&](uint32_t& pos) {
        p.EncapsulateINFOTSMessage(pos);
        return p.EncapsulateDATAMessage(pos, participant.data(), static_cast<uint32_t>(participant.size()), {0, 1},
                                        {}, ENTITYID_SPDP_BUILTIN_PARTICIPANT_WRITER);
    });
    // 64612 octets: fragment 1 carries the first 64512 and fragment 2 the remaining 100, both
    // under sequence number {0, 3} with that total as sample size.
    std::string big(64512 + 100, 'b');
    big.replace(0, 4, std::string("\x00\x01\x00\x00", 4));
    Add("first DATA_FRAG", {"INFO_TS", "DATA_FRAG"}, [&](uint32_t& pos) {
        p.EncapsulateINFOTSMessage(pos);
        return p.EncapsulateDATAFragMessage(pos, big.data(), 64512, 1, static_cast<uint32_t>(big.size()), {0, 3}, {},
                                            kWriter);
    });
    Add("last DATA_FRAG", {"INFO_TS", "DATA_FRAG"}, [&](uint32_t& pos) {
        p.EncapsulateINFOTSMessage(pos);
        return p.EncapsulateDATAFragMessage(pos, big.data() + 64512, 100, 2, static_cast<uint32_t>(big.size()),
                                            {0, 3}, {}, kWriter);
    });
    Add("resent DATA", {"INFO_DST", "DATA"}, [&](uint32_t& pos) {
        p.EncapsulateINFODSTMessage(pos, kRemote);
        // The DATA's own result is not checked; Add tests what modifyDataReaderId returns.
        p.EncapsulateDATAMessage(pos, sample.data(), static_cast<uint32_t>(sample.size()), {0, 1}, {}, kWriter);
        return p.modifyDataReaderId(kReader);
    });
    Add("HEARTBEAT", {"INFO_DST", "HEARTBEAT"}, [&](uint32_t& pos) {
        p.EncapsulateINFODSTMessage(pos, kRemote);
        p.EncapsulateHeartBeatMessage(pos, kWriter, {0, 1}, {0, 5}, 5);
        return p.modifyHeartBeatReaderId(kReader);
    });
    Add("empty ACKNACK", {"INFO_DST", "ACKNACK"}, [&](uint32_t& pos) {
        p.EncapsulateINFODSTMessage(pos, kRemote);
        SequenceNumberSet set;
        set.bitmapBase = {0, 6};
        return p.EncapsulateAckNackMessage(pos, kWriter, kReader, set, 6, true);
    });
    Add("ACKNACK", {"INFO_DST", "ACKNACK"}, [&](uint32_t& pos) {
        p.EncapsulateINFODSTMessage(pos, kRemote);
        SequenceNumberSet set;
        // Bits count from the high end of each word: 0xA0000000 sets bits 0 and 2, sequence
        // numbers 2 and 4, and 0x80000000 in the second word sets bit 32, sequence number 34; 40
        // bits need both words.
        set.bitmapBase = {0, 2};
        set.numBits = 40;
        set.bitmap[0] = 0xA0000000u;
        set.bitmap[1] = 0x80000000u;
        return p.EncapsulateAckNackMessage(pos, kWriter, kReader, set, 2, false);
    });
    Add("NACK_FRAG", {"INFO_DST", "NACK_FRAG"}, [&](uint32_t& pos) {
        p.EncapsulateINFODSTMessage(pos, kRemote);
        FragmentNumberSet set;
        // Fragments 3 to 5 of sample {0, 3}; 0xA0000000 with numBits 3 marks fragments 3 and 5.
        set.bitmapBase = 3;
        set.numBits = 3;
        set.bitmap[0] = 0xA0000000u;
        return p.EncapsulateNackFragMessage(pos, kWriter, kReader, {0, 3}, set, 3);
    });
    ASSERT_EQ(messages.size(), captures.size());

    char directoryTemplate[] = "/tmp/corvane-tshark-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so directoryTemplate then holds the created folder's
    // path.
    ASSERT_NE(mkdtemp(directoryTemplate), nullptr);
    const std::string folder = directoryTemplate;
    const std::string pcap = folder + "/messages.pcap";
    const std::string decoded = folder + "/decoded.txt";
    WritePcap(pcap, messages);
    // -n turns off name resolution and -V prints every protocol tree in full; stderr is discarded,
    // so only the exit status reports a failed read.
    const std::string command = "tshark -n -r " + pcap + " -V > " + decoded + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    std::ifstream in(decoded);
    std::vector<std::string> frames;
    for (std::string line; std::getline(in, line);) {
        // Each packet's detail begins with a line starting "Frame "; lines before the first are
        // dropped and each later line joins the current packet.
        if (line.rfind("Frame ", 0) == 0) {
            frames.emplace_back();
        }
        if (!frames.empty()) {
            frames.back() += line + "\n";
        }
    }
    // One packet per message, in the order written, so frames[i] is checked against captures[i].
    ASSERT_EQ(frames.size(), captures.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(captures[i].name);
        const std::string& text = frames[i];
        EXPECT_NE(text.find("Real-Time Publish-Subscribe Wire Protocol"), std::string::npos) << text;
        EXPECT_EQ(text.find("Malformed"), std::string::npos) << text;
        EXPECT_EQ(text.find("Expert Info (Error"), std::string::npos) << text;
        for (const char* submessage : captures[i].submessages) {
            EXPECT_NE(text.find(std::string("submessageId: ") + submessage), std::string::npos)
                << submessage << "\n" << text;
        }
    }
    // Reached only when no ASSERT above ended the test, so a failed run leaves the capture and its
    // decoded text in the folder.
    std::remove(decoded.c_str());
    std::remove(pcap.c_str());
    rmdir(folder.c_str());
}

} // namespace
} // namespace corvane
