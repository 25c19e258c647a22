#include "ProjectPreparation.h"

#include "varnock/VarnockFixture.h"

#include <gtest/gtest.h>

#include <string>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvane {
namespace testing_varnock {
namespace {

class ProjectPreparationTest : public VarnockFixture {};

TEST_F(ProjectPreparationTest, GetStructNameTakesTheDeclaredNameOfTheFirstStruct)
{
    struct Case {
        std::string content;
        std::string expected;
    };
    const Case cases[] = {
        {"struct Shape {\n};\n", "Shape"},
        {"struct Shape{\n", "Shape"},
        {"struct  Shape {\n", "Shape"},
        {"struct\tShape {\n", "Shape"},
        {"struct Shape\r\n{\r\n};\r\n", "Shape"},
        {"module M {\nstruct Inner {\n};\n};\n", "Inner"},
        {"struct\nstruct B {\n", "B"},
        {"struct Last", "Last"},
        // Whatever precedes the keyword on its line: indentation inside a
        // module, annotations, typedef.
        {"module M {\n    struct Inner {\n", "Inner"},
        {"  struct Shape {\n", "Shape"},
        {"\tstruct Shape {\n", "Shape"},
        {"typedef struct Shape {\n", "Shape"},
        {"@final struct Greeting {\n", "Greeting"},
        {"@appendable @topic struct Greeting{\n", "Greeting"},
        {"module M {\n  @final\n  struct Greeting {\n", "Greeting"},
        // A word that only contains "struct" is no struct, nor is a comment.
        {"// structs follow\nstruct A {\n", "A"},
        {"// a struct of ours\nstruct A {\n", "A"},
        {"const long mystruct = 1;\nstruct A {\n", "A"},
        {"module M {\n};\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        WriteFile(m_dir / "T.idl", c.content);
        EXPECT_EQ(GetStructName((m_dir / "T.idl").string()), c.expected) << c.content;
    }
    EXPECT_EQ(GetStructName((m_dir / "missing.idl").string()), "");
}

TEST_F(ProjectPreparationTest, ReplaceInFileRewritesEveryLine)
{
    struct Case {
        std::string content;
        std::string search;
        std::string replacement;
        std::string expected;
    };
    const Case cases[] = {
        {"a MyData b MyData\nMyData\n", "MyData", "Shapes", "a Shapes b Shapes\nShapes\n"},
        // Occurrences the replacement forms with its surroundings go too.
        {"MyDaMyDatata\n", "MyData", "", "\n"},
        {"false falsefalse\n", "false", "true", "true truetrue\n"},
        // A replacement holding the search text is not searched again.
        {"x MyData y MyData\n", "MyData", "MyDataX", "x MyDataX y MyDataX\n"},
        {"MyData\n", "MyData", "MyDataType", "MyDataType\n"},
        {"last line", "MyData", "S", "last line\n"},
        {"a\r\nMyData\r\n", "MyData", "S", "a\r\nS\r\n"},
        {"\n\n", "MyData", "S", "\n\n"},
        {"", "MyData", "S", ""},
        {"MyData\n", "", "S", "MyData\n"},
    };
    const fs::path file = m_dir / "f.txt";
    for (const Case& c : cases) {
        WriteFile(file, c.content);
        EXPECT_TRUE(ReplaceInFile(file.string(), c.search, c.replacement));
        EXPECT_EQ(ReadFile(file), c.expected) << c.content << " / " << c.search << " / " << c.replacement;
    }
}

TEST_F(ProjectPreparationTest, ReplaceInFileFinishesWhenReplacementsKeepFormingMatches)
{
    // Searching from the line start would grow "aab" without end:
    // ab -> bbaa leaves a new "ab" in front each time.
    const fs::path file = m_dir / "f.txt";
    WriteFile(file, "aab\nab\n");

    EXPECT_TRUE(ReplaceInFile(file.string(), "ab", "bbaa"));

    const std::string content = ReadFile(file);
    EXPECT_LT(content.size(), 1u << 20);
    EXPECT_EQ(content.back(), '\n');
}

TEST_F(ProjectPreparationTest, ReplaceInFileCreatesAMissingFileEmpty)
{
    const fs::path file = m_dir / "new.vcxproj";
    EXPECT_TRUE(ReplaceInFile(file.string(), "MyData", "S"));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(ReadFile(file), "");
}

// What cannot be read keeps its content, and the patch is not reported done.
TEST_F(ProjectPreparationTest, ReplaceInFileKeepsWhatItCannotRead)
{
    // A dangling link cannot be read; it must not be written through.
    const fs::path link = m_dir / "link.vcxproj";
    fs::create_symlink(m_dir / "target.vcxproj", link);
    EXPECT_FALSE(ReplaceInFile(link.string(), "MyData", "S"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(m_dir / "target.vcxproj"));

    // A folder in the file's place stays a folder with its content.
    WriteFile(m_dir / "folder.vcxproj/inside.txt", "MyData\n");
    EXPECT_FALSE(ReplaceInFile((m_dir / "folder.vcxproj").string(), "MyData", "S"));
    EXPECT_EQ(ReadFile(m_dir / "folder.vcxproj/inside.txt"), "MyData\n");
}

TEST_F(ProjectPreparationTest, ReplaceInFileKeepsTheFileWhenTheWriteFails)
{
    const fs::path file = m_dir / "Pub.vcxproj";
    const std::string content = "<Name>MyData</Name>\n<Idl>MyData.idl</Idl>\n";
    WriteFile(file, content);
    // A child process whose files may not grow past 16 bytes: the rewrite
    // cannot be written whole.
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        _exit(ReplaceInFile(file.string(), "MyData", "ShapesAndMore") ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed write was reported as done";
    EXPECT_EQ(ReadFile(file), content);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1) << "a temporary file stayed";
}

TEST_F(ProjectPreparationTest, ReplaceInFileKeepsAFileWithoutReadPermission)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "file permissions do not stop root from reading";
    const fs::path locked = m_dir / "locked.vcxproj";
    WriteFile(locked, "MyData\n");
    fs::permissions(locked, fs::perms::owner_write);
    EXPECT_FALSE(ReplaceInFile(locked.string(), "MyData", "S"));
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadFile(locked), "MyData\n");
}

} // namespace
} // namespace testing_varnock
} // namespace corvane
