#pragma once

// A temporary working directory for Varnock tests, with helpers to build a
// project template and a stand-in generator in it. Nothing is written
// outside this directory.

#include "VarnockContext.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace corvane {
namespace testing_varnock {

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.flush()) << path;
}

inline std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Stands in for the type-code generator: records its argument count, its
// first argument and its working directory, and writes <name>.h.
const char kFakeGenerator[] =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$#\" \"$1\" \"$(pwd -P)\" > generator_args.txt\n"
    "printf 'generated\\n' > \"${1%.idl}.h\"\n";

class VarnockFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "varnock_test_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = fs::canonical(pattern);
    }

    void TearDown() override
    {
        std::error_code error;
        fs::remove_all(m_dir, error);
    }

    VarnockContext Context()
    {
        return VarnockContext{m_out, m_err, [this](int ms) { m_sleeps.push_back(ms); }, m_dir, {}};
    }

    // A template sub-project as the tool chain ships it: the generator, the
    // compiler files, the folder 2052 and the files the patches name.
    void MakeSubProject(const std::string& tag, const std::string& sub,
                        const std::vector<std::pair<std::string, std::string>>& files,
                        bool withFolder2052 = true, bool withGenerator = true)
    {
        const fs::path folder = m_dir / "resource" / ("resource_" + tag) / sub;
        if (withGenerator) {
            WriteFile(folder / "CorvaneGen.exe", kFakeGenerator);
            fs::permissions(folder / "CorvaneGen.exe", fs::perms::owner_all | fs::perms::group_read |
                                                           fs::perms::group_exec | fs::perms::others_read |
                                                           fs::perms::others_exec);
        }
        for (const char* name : {"c1.dll", "cl.exe", "cl.exe.config", "mspdb80.dll"})
            WriteFile(folder / name, "tool\n");
        if (withFolder2052)
            WriteFile(folder / "2052" / "clui.dll", "resources\n");
        for (const auto& file : files)
            WriteFile(folder / file.first, file.second);
    }

    std::string Out() const { return m_out.str(); }

    fs::path m_dir;
    std::ostringstream m_out;
    std::ostringstream m_err;
    std::vector<int> m_sleeps;
};

} // namespace testing_varnock
} // namespace corvane
