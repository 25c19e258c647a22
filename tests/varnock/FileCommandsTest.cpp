#include "FileCommands.h"

#include "varnock/VarnockFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace testing_varnock {
namespace {

class FileCommandsTest : public VarnockFixture {};

// A failed copy names what is actually missing: the file, or the folder the
// copy was to go into.
TEST_F(FileCommandsTest, CopyOneFileNamesWhatIsMissing)
{
    WriteFile(m_dir / "Shapes.idl", "struct Shape {\n};\n");
    fs::create_directories(m_dir / "Out/Pub");
    const struct {
        const char* from;
        const char* to;
        bool copied;
        std::string message;
    } cases[] = {
        {"Shapes.idl", "Out/Pub/Shapes.idl", true, ""},
        {"Missing.idl", "Out/Pub/Missing.idl", false,
         "varnock: cannot copy " + (m_dir / "Missing.idl").string() + ": No such file or directory\n"},
        {"Shapes.idl", "Out/Sub/Shapes.idl", false,
         "varnock: cannot copy " + (m_dir / "Shapes.idl").string() + " into missing folder " +
             (m_dir / "Out/Sub").string() + ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        m_err.str("");
        EXPECT_EQ(CopyOneFile(c.from, c.to, Context()), c.copied) << c.to;
        EXPECT_EQ(m_err.str(), c.message);
    }
    EXPECT_EQ(ReadFile(m_dir / "Out/Pub/Shapes.idl"), "struct Shape {\n};\n");
}

} // namespace
} // namespace testing_varnock
} // namespace corvane
