#pragma once

namespace corvane {

// Record types of DDSLogManagementFactory::WriteDDSLog. A base value selects
// the buffer and the files of a participant's log; the flags are added to it.
struct DDSLogType {
    static constexpr int Match = 0x1040;
    static constexpr int DomainRelease = 0x1050;
    static constexpr int Recv = 0x1060;
    static constexpr int Write = 0x1070;
    static constexpr int Error = 0x1080;
    static constexpr int Info = 0x1090;

    // The record's bytes are written as hexadecimal ("%02X " each).
    static constexpr int HexDump = 1;
    // The record line ends with a line end.
    static constexpr int AppendNewline = 2;
};

} // namespace corvane
