// Loads arbitrary files as DDSLogConfig.xml. Besides surviving every file,
// it checks the nesting measure the loader relies on: for every file the
// loader lets through, the tree TinyXML builds must be no deeper than the
// measure said, or a deeper file could overflow the stack.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "log/DDSLogConfig.h"
#include "log/XmlNesting.h"
#include "support/ParsedDepth.h"

namespace {

using namespace corvane;

// The loader's limit.
constexpr int kMaxNesting = 256;

int g_file = -1;
std::string g_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The loader prints a notice for every file it cannot use.
    if (freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
    // An in-memory file, so that the loader reads a real file without disk.
    g_file = memfd_create("DDSLogConfig.xml", 0);
    if (g_file < 0) {
        std::abort();
    }
    g_path = "/proc/self/fd/" + std::to_string(g_file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (ftruncate(g_file, 0) != 0 || (size > 0 && pwrite(g_file, data, size, 0) != static_cast<ssize_t>(size))) {
        std::abort();
    }
    DDSLogConfig config;
    const int result = config.Read(g_path);
    if (result < -1 || result > 9 || config.m_SingleFileSize < 1 || config.m_FileSizeLimt < 1) {
        std::abort();
    }

    const std::string text = XmlParseText(std::string(reinterpret_cast<const char*>(data), size));
    const int measured = MaxElementNesting(text, kMaxNesting);
    if (measured <= kMaxNesting && corvane_test::ParsedDepth(text) > measured) {
        std::abort();
    }
    return 0;
}
