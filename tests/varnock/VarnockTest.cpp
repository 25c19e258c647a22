#include "Varnock.h"

#include "varnock/VarnockFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace corvane {
namespace testing_varnock {
namespace {

// Messages are compared byte for byte, so the space before each newline is part of the expected
// text.
const std::string kErrorArguments = "ERROR(0):please input idl and vs version \n";
const std::string kErrorConfiguration = "ERROR(3):Please enter the correct Active solution configuration \n";
const std::string kErrorKey = "ERROR(2):Please enter the correct vs version \n";
// The banner bytes are compared as they stand; it appears only at the end of a run that finished.
const std::string kBanner = "**** Demo \xB4\xB4\xBD\xA8\xCD\xEA\xB3\xC9 \xA3\xA1****\n";
// Progress lines a finished run prints in this order, before "End ..; " and the banner;
// MissingGeneratorIsReported shows that a run stopped at one step prints none of the later lines.
const std::string kProgress =
    "start init resource.. \n"
    "Start Create Pub TypeFiles ..; \n"
    "Start Create Sub TypeFiles ..; \n"
    "Start Delete cl ..; \n"
    "Start init project set ..; \n";

// True when dir has no entries at all; a refused run must leave neither log.txt nor an output
// folder.
bool DirectoryIsEmpty(const fs::path& dir)
{
    return fs::directory_iterator(dir) == fs::directory_iterator();
}

// Every file or folder below dir whose name contains text.
std::vector<std::string> FindNamesContaining(const fs::path& dir, const std::string& text)
{
    std::vector<std::string> found;
    // recursive_directory_iterator with default options does not follow directory links, and only
    // the last component of each path is matched.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.path().filename().string().find(text) != std::string::npos)
            found.push_back(entry.path().string());
    }
    return found;
}

// Uses the fixture only for its empty directory and captured streams; no template is built.
class VarnockCommandLineTest : public VarnockFixture {};

TEST_F(VarnockCommandLineTest, RefusedArgumentsPrintTheirMessagePauseAndCreateNothing)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The cases fix the order of the checks: argument count first, then the third argument (only
    // "-Debug" passes), then the key, then whether a file name remains. For example, {"",
    // "vs20170"} fails on the key, while {"", "vs2017"} passes the key and fails on the empty
    // name.
    const Case cases[] = {
        {{}, kErrorArguments},
        {{"Shapes.idl"}, kErrorArguments},
        {{"Shapes.idl", "vs2017", "-Debug", "extra"}, kErrorArguments},
        {{"Shapes.idl", "vs2017", "-debug"}, kErrorConfiguration},
        {{"Shapes.idl", "vs2017", "Debug"}, kErrorConfiguration},
        {{"Shapes.idl", "vs2017", ""}, kErrorConfiguration},
        // The configuration is checked before the key, the key before the name.
        {{"Shapes.idl", "vs20170", "-debug"}, kErrorConfiguration},
        {{"Shapes.idl", "vs20170"}, kErrorKey},
        {{"Shapes.idl", ""}, kErrorKey},
        {{"Shapes.idl", "vs"}, kErrorKey},
        {{"", "vs20170"}, kErrorKey},
        // No file name left to work on.
        {{"", "vs2017"}, kErrorArguments},
        {{".", "4"}, kErrorArguments},
        {{"..", "4"}, kErrorArguments},
        {{"dir/", "4"}, kErrorArguments},
        {{"dir\\", "4"}, kErrorArguments},
        {{"a\\..", "4"}, kErrorArguments},
        {{"/", "4"}, kErrorArguments},
    };
    // The streams and recorded pauses are cleared for each case so every case is checked on its
    // own output.
    for (const Case& c : cases) {
        m_out.str("");
        m_sleeps.clear();
        // Each refusal returns 1 and pauses once for 5000 ms through the context's sleep callback,
        // which the fixture records instead of sleeping.
        EXPECT_EQ(RunVarnock(c.args, Context()), 1);
        // Each argument is quoted in the failure text so an empty argument shows as ''.
        std::string shown;
        for (const std::string& arg : c.args)
            shown += "'" + arg + "' ";
        EXPECT_EQ(Out(), c.message) << shown;
        EXPECT_EQ(m_sleeps, std::vector<int>{5000}) << shown;
        EXPECT_TRUE(DirectoryIsEmpty(m_dir)) << shown;
    }
}

TEST(VarnockKeyTest, KeysSelectTheirToolChain)
{
    struct Case {
        const char* key;
        const char* tag;
    };
    // Keys 0 to 4 and the named keys match regardless of case; any other key, such as "7",
    // "vs2020" or "x", falls back to vs2017. The QT and VX tags keep their upper case whatever
    // case the key used.
    const Case cases[] = {
        {"0", "vs2008"},  {"vs2008", "vs2008"}, {"1", "vs2010"},  {"vs2010", "vs2010"},
        {"2", "vs2013"},  {"VS2013", "vs2013"}, {"Vs2013", "vs2013"}, {"3", "vs2015"},
        {"vs2015", "vs2015"}, {"4", "vs2017"}, {"vs2017", "vs2017"}, {"qt5.7", "QT5.7"},
        {"QT5.7", "QT5.7"}, {"vx6.8", "VX6.8"}, {"Vx6.8", "VX6.8"}, {"7", "vs2017"},
        {"vs2020", "vs2017"}, {"vs201", "vs2017"}, {"x", "vs2017"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToolChainTag(c.key), c.tag) << c.key;
}

TEST(VarnockIdlNameTest, LastPathComponentIsTaken)
{
    struct Case {
        const char* argument;
        const char* name;
    };
    // Both '/' and '\\' end a component and the text after the last one is kept, so a trailing
    // separator gives an empty name; ';', '$', parentheses and spaces pass through unchanged.
    const Case cases[] = {
        {"Shapes.idl", "Shapes.idl"},
        {"C:\\work\\demo\\Shapes.idl", "Shapes.idl"},
        {"sub\\Shapes.idl", "Shapes.idl"},
        {"/abs/path/Shapes.idl", "Shapes.idl"},
        {"/Shapes.idl", "Shapes.idl"},
        {"a//b.idl", "b.idl"},
        {"a\\/b.idl", "b.idl"},
        {"dir/", ""},
        {"", ""},
        {"//", ""},
        {"a;b $(x).idl", "a;b $(x).idl"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetIdlFileName(c.argument), c.name) << c.argument;
}

class VarnockRunTest : public VarnockFixture {
protected:
    // Pub and Sub each get a project file named after the sub-project and a lowercase source file,
    // both using the placeholder MyData; the project file has CRLF lines and no final line end, so
    // tests can see how patching treats line ends.
    void MakeVsTemplate(const std::string& tag, const std::string& projectExtension)
    {
        for (const std::string sub : {"Pub", "Sub"}) {
            const std::string lower = sub == "Pub" ? "pub" : "sub";
            MakeSubProject(tag, sub,
                           {{sub + projectExtension,
                             "<Project>\r\n  <Name>MyData</Name>\r\n  <Idl>MyData.idl</Idl>\r\n</Project>"},
                            {lower + ".cpp", "#include \"MyData.h\"\nMyData sample; // MyData\n"}});
        }
    }

    // A module, a comment and one struct: the file name (Shapes) patches the project files and the
    // struct name (Shape) patches the sources.
    void WriteShapesIdl(const std::string& name = "Shapes.idl")
    {
        WriteFile(m_dir / name, "module Demo {\n// a comment\nstruct Shape {\n  long x;\n};\n};\n");
    }
};

TEST_F(VarnockRunTest, Vs2017BuildsThePatchedProject)
{
    MakeVsTemplate("vs2017", ".vcxproj");
    WriteShapesIdl();

    // The key may be the tag itself; without a third argument the Debug settings are left alone.
    EXPECT_EQ(RunVarnock({"Shapes.idl", "vs2017"}, Context()), 0);

    EXPECT_EQ(Out(), kProgress + "End ..; \n" + kBanner);
    // A finished run pauses twice for 1000 ms, unlike the single 5000 ms pause of a refusal.
    EXPECT_EQ(m_sleeps, (std::vector<int>{1000, 1000}));
    // The output folder is PubSub_ plus the tag, in the working directory.
    const fs::path out = m_dir / "PubSub_vs2017";
    for (const std::string sub : {"Pub", "Sub"}) {
        const fs::path folder = out / sub;
        const std::string lower = sub == "Pub" ? "pub" : "sub";
        // The generator ran in the sub-project on the IDL copy.
        EXPECT_EQ(ReadFile(folder / "generator_args.txt"), "1\nShapes.idl\n" + folder.string() + "\n");
        EXPECT_EQ(ReadFile(folder / "Shapes.h"), "generated\n");
        // symlink_status also catches a dangling link left behind, which exists() would miss.
        for (const char* gone : {"2052", "c1.dll", "cl.exe", "cl.exe.config", "mspdb80.dll", "CorvaneGen.exe",
                                 "Shapes.idl"})
            EXPECT_FALSE(fs::exists(fs::symlink_status(folder / gone))) << folder / gone;
        // CRLF lines stay CRLF; the last line gains its line end.
        EXPECT_EQ(ReadFile(folder / (sub + ".vcxproj")),
                  "<Project>\r\n  <Name>Shapes</Name>\r\n  <Idl>Shapes.idl</Idl>\r\n</Project>\n");
        // In sources the placeholder becomes the struct name, not the file name.
        EXPECT_EQ(ReadFile(folder / (lower + ".cpp")), "#include \"Shape.h\"\nShape sample; // Shape\n");
    }
    // The template is untouched and the IDL file stays where it was.
    EXPECT_TRUE(fs::exists(m_dir / "resource/resource_vs2017/Pub/CorvaneGen.exe"));
    EXPECT_TRUE(fs::exists(m_dir / "Shapes.idl"));

    // log.txt lists each copied template file by its path from the working directory, one per
    // line.
    const std::string log = ReadFile(m_dir / "log.txt");
    EXPECT_NE(log.find("resource/resource_vs2017/Pub/Pub.vcxproj\n"), std::string::npos) << log;
    EXPECT_NE(log.find("resource/resource_vs2017/Sub/2052/clui.dll\n"), std::string::npos) << log;
    // rfind from size() - 2 skips the final newline and finds the one before the last line. 16 is
    // 8 files in each sub-project: the generator, four tool files, clui.dll, the project file and
    // the source file.
    EXPECT_EQ(log.substr(log.rfind('\n', log.size() - 2) + 1), "16 File(s) copied\n");
    EXPECT_EQ(m_err.str(), "");
}

TEST_F(VarnockRunTest, IdlPathTakesTheFileFromTheWorkingDirectory)
{
    MakeVsTemplate("vs2013", ".vcxproj");
    WriteShapesIdl();
    // A different file at the given path; the run must take Shapes.idl from the working directory,
    // so the sources end up with Shape, not Other.
    WriteFile(m_dir / "sub" / "Shapes.idl", "struct Other {\n};\n");

    // The key matches regardless of case, and only the name after the last backslash is used.
    RunVarnock({"sub\\Shapes.idl", "VS2013"}, Context());

    EXPECT_EQ(ReadFile(m_dir / "PubSub_vs2013/Pub/pub.cpp"), "#include \"Shape.h\"\nShape sample; // Shape\n");
}

TEST_F(VarnockRunTest, EachKeyUsesItsTemplateAndProjectFiles)
{
    struct Case {
        const char* key;
        const char* tag;
        const char* extension;
    };
    // Each template carries its own project extension; vs2099 is unknown and falls back to vs2017.
    const Case cases[] = {
        {"0", "vs2008", ".vcproj"}, {"vs2010", "vs2010", ".vcxproj"}, {"3", "vs2015", ".vcxproj"},
        {"qt5.7", "QT5.7", ".pro"}, {"vs2099", "vs2017", ".vcxproj"},
    };
    // Each case writes a different tag folder, so the templates built in earlier cases do not get
    // in its way.
    for (const Case& c : cases) {
        MakeVsTemplate(c.tag, c.extension);
        WriteShapesIdl();
        RunVarnock({"Shapes.idl", c.key}, Context());
        const fs::path out = m_dir / (std::string("PubSub_") + c.tag);
        EXPECT_EQ(ReadFile(out / "Pub" / (std::string("Pub") + c.extension)),
                  "<Project>\r\n  <Name>Shapes</Name>\r\n  <Idl>Shapes.idl</Idl>\r\n</Project>\n")
            << c.key;
        EXPECT_EQ(ReadFile(out / "Sub/sub.cpp"), "#include \"Shape.h\"\nShape sample; // Shape\n") << c.key;
    }
}

TEST_F(VarnockRunTest, NamesThatNeedNoOrOddPatches)
{
    struct Case {
        const char* idlFile;
        const char* idlContent;
        const char* project;     // Pub.vcxproj afterwards
        const char* sourceName;  // what MyData becomes in pub.cpp
    };
    const Case cases[] = {
        // The placeholder itself: nothing is patched, the last line end stays missing.
        {"MyData.idl", "struct MyData {\n};\n",
         "<Project>\r\n  <Name>MyData</Name>\r\n  <Idl>MyData.idl</Idl>\r\n</Project>", "MyData"},
        // Replacements that hold the placeholder still finish.
        {"MyDataX.idl", "struct MyDataType {\n};\n",
         "<Project>\r\n  <Name>MyDataX</Name>\r\n  <Idl>MyDataX.idl</Idl>\r\n</Project>\n", "MyDataType"},
        // Without a struct the sources keep their placeholder.
        {"Empty.idl", "module M {\n};\n",
         "<Project>\r\n  <Name>Empty</Name>\r\n  <Idl>Empty.idl</Idl>\r\n</Project>\n", "MyData"},
    };
    // One template serves every case: each run copies it into PubSub_vs2017 anew, replacing the
    // earlier output, so no case sees another's patches.
    MakeVsTemplate("vs2017", ".vcxproj");
    for (const Case& c : cases) {
        WriteFile(m_dir / c.idlFile, c.idlContent);
        // Key "4" selects vs2017.
        RunVarnock({c.idlFile, "4"}, Context());

        const fs::path pub = m_dir / "PubSub_vs2017/Pub";
        EXPECT_EQ(ReadFile(pub / "Pub.vcxproj"), c.project) << c.idlFile;
        const std::string name = c.sourceName;
        EXPECT_EQ(ReadFile(pub / "pub.cpp"), "#include \"" + name + ".h\"\n" + name + " sample; // " + name + "\n")
            << c.idlFile;
    }
}

TEST_F(VarnockRunTest, Vx68PatchesTheDebugSettingsOnlyWithDebug)
{
    // This index path below the template root is copied along with the sub-projects and is found
    // at the same place in the output folder.
    const std::string index = ".metadata/.plugins/org.eclipse.core.resources/.projects/";
    auto makeTemplate = [&] {
        for (const std::string sub : {"Pub", "Sub"}) {
            const std::string lower = sub == "Pub" ? "pub" : "sub";
            MakeSubProject("VX6.8", sub,
                           {{".wrproject", "<lib>Corvane_x</lib>\n"}, {lower + ".cpp", "MyData d;\n"}});
            // Adjacent false values on one line show that every occurrence is replaced, not only
            // the first on a line.
            WriteFile(m_dir / "resource/resource_VX6.8" / index / sub / ".indexes/properties.index",
                      "a=false\nb=falsefalse\n");
        }
    };
    WriteShapesIdl();

    struct Case {
        std::vector<std::string> args;
        std::string properties;
        std::string wrproject;
    };
    // Without -Debug the settings stay as shipped; with -Debug every false becomes true and
    // Corvane_x becomes Corvaned_x.
    const Case cases[] = {
        {{"Shapes.idl", "vx6.8"}, "a=false\nb=falsefalse\n", "<lib>Corvane_x</lib>\n"},
        {{"Shapes.idl", "VX6.8", "-Debug"}, "a=true\nb=truetrue\n", "<lib>Corvaned_x</lib>\n"},
    };
    for (const Case& c : cases) {
        // Rewrites the template files so each case starts from the shipped content.
        makeTemplate();
        m_out.str("");
        RunVarnock(c.args, Context());
        EXPECT_EQ(Out(), kProgress + "End ..; \n" + kBanner);
        const fs::path out = m_dir / "PubSub_VX6.8";
        for (const std::string sub : {"Pub", "Sub"}) {
            const std::string lower = sub == "Pub" ? "pub" : "sub";
            // The argument count tells the two cases apart in failure output.
            EXPECT_EQ(ReadFile(out / index / sub / ".indexes/properties.index"), c.properties) << c.args.size();
            EXPECT_EQ(ReadFile(out / sub / ".wrproject"), c.wrproject) << c.args.size();
            EXPECT_EQ(ReadFile(out / sub / (lower + ".cpp")), "Shape d;\n");
        }
    }
}

// A run that cannot prepare the project ends with 1, says what is missing or
// failed, and prints neither the closing line nor the banner.
TEST_F(VarnockRunTest, PreparationThatCannotFinishEndsWithOneAndNamesWhatIsMissing)
{
    const fs::path resource = m_dir / "resource/resource_vs2017";
    const fs::path out = m_dir / "PubSub_vs2017";
    // Each case starts from a complete working directory that already holds earlier output in
    // PubSub_vs2017, then removes or replaces one piece.
    const struct {
        const char* what;
        std::function<void()> spoil;  // applied to a complete working directory
        std::string message;
        bool earlierOutputKept;  // refused before anything was removed
    } cases[] = {
        {"no template folder", [&] { fs::remove_all(m_dir / "resource"); },
         "varnock: missing template folder " + resource.string() + ": No such file or directory\n", true},
        {"no IDL file", [&] { fs::remove(m_dir / "Shapes.idl"); },
         "varnock: missing IDL file " + (m_dir / "Shapes.idl").string() + ": No such file or directory\n", true},
        {"a template without its Sub folder", [&] { fs::remove_all(resource / "Sub"); },
         "varnock: template folder " + resource.string() + " has no sub-project folder Sub\n", true},
        {"a generator that fails",
         [&] {
             // Both generators exit with 3; the expected message names the Pub output folder and
             // the exit status.
             for (const char* sub : {"Pub", "Sub"})
                 WriteFile(resource / sub / "CorvaneGen.exe", "#!/bin/sh\nexit 3\n");
         },
         "varnock: CorvaneGen.exe failed in " + (out / "Pub").string() + ": exit status 3\n", false},
        {"a project file the template lacks", [&] { fs::remove(resource / "Pub/Pub.vcxproj"); },
         "varnock: missing project file " + (out / "Pub/Pub.vcxproj").string() +
             ", which the template should hold\n",
         false},
        {"a source file the template lacks", [&] { fs::remove(resource / "Sub/sub.cpp"); },
         "varnock: missing project file " + (out / "Sub/sub.cpp").string() + ", which the template should hold\n",
         false},
    };
    // Clears what m_dir holds but keeps m_dir, since the fixture removes it only in TearDown.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(m_dir))
            fs::remove_all(entry.path(), ignored);
        MakeVsTemplate("vs2017", ".vcxproj");
        WriteShapesIdl();
        WriteFile(out / "old.txt", "earlier output\n");
        c.spoil();
        m_out.str("");
        m_err.str("");

        EXPECT_EQ(RunVarnock({"Shapes.idl", "vs2017"}, Context()), 1);

        // A failed run prints neither the closing progress line nor the banner.
        EXPECT_EQ(Out().find("End ..;"), std::string::npos) << Out();
        EXPECT_EQ(Out().find(kBanner), std::string::npos) << Out();
        const std::string err = m_err.str();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        const std::string closing = "varnock: the project PubSub_vs2017 was not prepared\n";
        // The closing line must be the very last text on the error stream: its rfind position
        // equals the stream size minus its length.
        EXPECT_EQ(err.size() - closing.size(), err.rfind(closing)) << err;
        // A missing template, IDL file or Sub folder stops the run before the old output is
        // removed; a generator or patch failure comes after the output folder was replaced.
        EXPECT_EQ(fs::exists(out / "old.txt"), c.earlierOutputKept);
    }
    // A patch never creates the file it misses.
    EXPECT_FALSE(fs::exists(out / "Sub/sub.cpp"));
}

TEST_F(VarnockRunTest, RerunReplacesTheOutputFolder)
{
    MakeVsTemplate("vs2017", ".vcxproj");
    WriteShapesIdl();
    RunVarnock({"Shapes.idl", "4"}, Context());
    // The marker is added after the first run and must be gone after the second, so the run
    // removes the whole folder rather than copying over it.
    WriteFile(m_dir / "PubSub_vs2017/marker.txt", "old\n");

    RunVarnock({"Shapes.idl", "4"}, Context());

    EXPECT_FALSE(fs::exists(m_dir / "PubSub_vs2017/marker.txt"));
    EXPECT_EQ(ReadFile(m_dir / "PubSub_vs2017/Pub/pub.cpp"), "#include \"Shape.h\"\nShape sample; // Shape\n");
}

TEST_F(VarnockRunTest, OutputFolderLinkIsRemovedNotFollowed)
{
    MakeVsTemplate("vs2017", ".vcxproj");
    WriteShapesIdl();
    WriteFile(m_dir / "elsewhere/keep.txt", "keep\n");
    // The output folder name is a link to a folder holding one file; the run must remove the link
    // itself and make a real folder.
    fs::create_directory_symlink(m_dir / "elsewhere", m_dir / "PubSub_vs2017");

    RunVarnock({"Shapes.idl", "4"}, Context());

    EXPECT_EQ(ReadFile(m_dir / "elsewhere/keep.txt"), "keep\n");
    // Exactly one entry shows nothing was copied into the link's target.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "elsewhere"), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::is_symlink(m_dir / "PubSub_vs2017"));
    EXPECT_TRUE(fs::exists(m_dir / "PubSub_vs2017/Pub/Shapes.h"));
}

TEST_F(VarnockRunTest, TemplateLinksInsideTheTemplateAreCopiedAsFiles)
{
    MakeVsTemplate("vs2017", ".vcxproj");
    WriteShapesIdl();
    const fs::path resource = m_dir / "resource/resource_vs2017";
    // pub.cpp shared through a relative link; Sub an absolute link to a
    // folder elsewhere in the template.
    fs::rename(resource / "Pub/pub.cpp", resource / "pub.cpp");
    // A relative file link inside Pub to a file elsewhere in the template.
    fs::create_symlink("../pub.cpp", resource / "Pub/pub.cpp");
    fs::rename(resource / "Sub", resource / "SubFiles");
    // An absolute folder link that still points inside the template.
    fs::create_directory_symlink(resource / "SubFiles", resource / "Sub");

    RunVarnock({"Shapes.idl", "vs2017"}, Context());

    const fs::path out = m_dir / "PubSub_vs2017";
    // Both links arrive as copies of what they point to, so the generator and the patches change
    // copies and the template's files stay as they were.
    EXPECT_FALSE(fs::is_symlink(out / "Pub/pub.cpp"));
    EXPECT_EQ(ReadFile(out / "Pub/pub.cpp"), "#include \"Shape.h\"\nShape sample; // Shape\n");
    EXPECT_FALSE(fs::is_symlink(out / "Sub"));
    EXPECT_EQ(ReadFile(out / "Sub/Shapes.h"), "generated\n");
    EXPECT_EQ(ReadFile(out / "Sub/sub.cpp"), "#include \"Shape.h\"\nShape sample; // Shape\n");
    // The template is as it was.
    EXPECT_EQ(ReadFile(resource / "pub.cpp"), "#include \"MyData.h\"\nMyData sample; // MyData\n");
    EXPECT_EQ(ReadFile(resource / "SubFiles/sub.cpp"), "#include \"MyData.h\"\nMyData sample; // MyData\n");
    EXPECT_TRUE(fs::exists(resource / "SubFiles/CorvaneGen.exe"));
    EXPECT_FALSE(fs::exists(resource / "SubFiles/Shapes.h"));
}

TEST_F(VarnockRunTest, TemplateLinksLeavingTheTemplateOrLoopingStopThePreparation)
{
    // Four link shapes that must stop the run: absolute links to a file or a folder outside the
    // template, a link from Pub to its parent folder that makes a loop, and a link whose target
    // does not exist.
    const struct {
        const char* name;
        const char* link;    // below the template
        const char* target;  // relative to the working directory when absolute, else to the link's folder
        bool absolute;
        bool folder;
    } cases[] = {
        {"FileOutside", "Pub/pub.cpp", "outside.cpp", true, false},
        {"FolderOutside", "Sub", "elsewhere", true, true},
        {"Loop", "Pub/again", "..", false, true},
        {"Dangling", "Pub/Pub.vcxproj", "missing.vcxproj", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // Removes only what the previous case made, so m_dir itself stays.
        for (const char* made : {"resource", "PubSub_vs2017", "outside.cpp", "elsewhere", "log.txt"})
            fs::remove_all(m_dir / made, ignored);
        m_err.str("");
        MakeVsTemplate("vs2017", ".vcxproj");
        WriteShapesIdl();
        WriteFile(m_dir / "outside.cpp", "MyData outside;\n");
        // A file named like the generator outside the template; a run that followed the outside
        // link would change this folder or add to it.
        WriteFile(m_dir / "elsewhere/CorvaneGen.exe", "not a template\n");
        WriteFile(m_dir / "PubSub_vs2017/old.txt", "earlier output\n");
        const fs::path link = m_dir / "resource/resource_vs2017" / c.link;
        // The template file or folder is replaced by the link.
        fs::remove_all(link);
        const fs::path target = c.absolute ? m_dir / c.target : fs::path(c.target);
        if (c.folder)
            fs::create_directory_symlink(target, link);
        else
            fs::create_symlink(target, link);

        EXPECT_EQ(RunVarnock({"Shapes.idl", "vs2017"}, Context()), 1);

        // The error names the offending link by its full path.
        EXPECT_NE(m_err.str().find(link.string()), std::string::npos) << m_err.str();
        EXPECT_EQ(ReadFile(m_dir / "outside.cpp"), "MyData outside;\n");
        EXPECT_EQ(ReadFile(m_dir / "elsewhere/CorvaneGen.exe"), "not a template\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "elsewhere"), fs::directory_iterator()), 1);
        // The template, link included, is left as it was.
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_TRUE(fs::exists(m_dir / "resource/resource_vs2017/Pub/CorvaneGen.exe"));
        // Nothing was prepared: the earlier output is as it was.
        EXPECT_EQ(ReadFile(m_dir / "PubSub_vs2017/old.txt"), "earlier output\n");
        EXPECT_FALSE(fs::exists(m_dir / "PubSub_vs2017/Pub"));
    }
}

TEST_F(VarnockRunTest, ShellMetacharactersInTheIdlNameRunNothingElse)
{
    // Each name holds characters a shell would read as commands, separators, quotes or patterns;
    // the generator must still get the name as its single argument.
    const std::string names[] = {
        "a;touch HACKED;.idl",
        "$(touch HACKED).idl",
        "`touch HACKED`.idl",
        "x & touch HACKED & y.idl",
        "it's \"quoted\" | touch HACKED.idl",
        "with spaces *.idl",
    };
    MakeVsTemplate("vs2017", ".vcxproj");
    for (const std::string& name : names) {
        WriteFile(m_dir / name, "struct Shape {\n};\n");
        RunVarnock({name, "4"}, Context());

        const fs::path pub = m_dir / "PubSub_vs2017/Pub";
        // The first argument is the name byte for byte and the argument count stays 1.
        EXPECT_EQ(ReadFile(pub / "generator_args.txt"), "1\n" + name + "\n" + pub.string() + "\n") << name;
        EXPECT_FALSE(fs::exists(pub / name)) << name;
        // The file whose name holds the metacharacters and the generator output
        // are the only files with those words; nothing was run to create others.
        for (const std::string& found : FindNamesContaining(m_dir, "HACKED")) {
            const std::string file = fs::path(found).filename().string();
            EXPECT_TRUE(file == name || file == name.substr(0, name.size() - 4) + ".h") << found;
        }
        // Removing the IDL file keeps it out of the next name's search.
        fs::remove(m_dir / name);
    }
    // A touch run by a shell would create HACKED in the process's current directory, which is not
    // m_dir.
    EXPECT_FALSE(fs::exists(fs::current_path() / "HACKED"));
}

// The generator must see an IDL file whose name starts with '-' as a file,
// never as one of its options: the name reaches it as a path in its folder.
TEST_F(VarnockRunTest, IdlNamesStartingWithADashReachTheGeneratorAsFiles)
{
    MakeVsTemplate("vs2017", ".vcxproj");
    // "-" has no .idl suffix and is still accepted as a file name.
    for (const std::string name : {"-n.idl", "--help.idl", "-", "-.idl"}) {
        WriteFile(m_dir / name, "struct Shape {\n};\n");
        RunVarnock({name, "4"}, Context());

        const fs::path pub = m_dir / "PubSub_vs2017/Pub";
        // The "./" prefix is the only change to the name, and the argument count stays 1.
        EXPECT_EQ(ReadFile(pub / "generator_args.txt"), "1\n./" + name + "\n" + pub.string() + "\n") << name;
        // The copy of the IDL file is deleted after the generator has run.
        EXPECT_FALSE(fs::exists(pub / name)) << name;
        fs::remove(m_dir / name);
    }
}

// Links inside the template that each lead to the next folder, four in every
// folder, make a tree of over a million folders without any loop. The walk
// must give up early and say which template it refused. The test counts the
// folders the walk enters and stops it itself, far beyond the walk's own
// limit, so that a walk that does not stop fails instead of running on.
TEST_F(VarnockRunTest, TemplateWhoseLinksFanOutIsRefusedQuickly)
{
    MakeVsTemplate("vs2017", ".vcxproj");
    WriteShapesIdl();
    WriteFile(m_dir / "PubSub_vs2017/old.txt", "earlier output\n");
    // fan lies inside Pub, so the template walk reaches it while it scans the template.
    const fs::path fan = m_dir / "resource/resource_vs2017/Pub/fan";
    // Levels d0 to d10; each of d0 to d9 holds four links to the next level, so d10 is reached
    // along 4^10 = 1048576 paths.
    const int depth = 10;
    for (int level = 0; level <= depth; ++level)
        fs::create_directories(fan / ("d" + std::to_string(level)));
    for (int level = 0; level < depth; ++level) {
        for (const char* link : {"a", "b", "c", "d"})
            fs::create_directory_symlink("../d" + std::to_string(level + 1), fan / ("d" + std::to_string(level)) / link);
    }

    // Thrown from the hook to stop a walk that passes kStopAt folders.
    struct WalkRanOn {};
    constexpr size_t kStopAt = 100000;
    size_t entered = 0;
    VarnockContext context = Context();
    // folderEntered is called for each folder the walk enters.
    context.folderEntered = [&entered] {
        if (++entered > kStopAt)
            throw WalkRanOn{};
    };
    // If the walk stops by itself, RunVarnock returns normally and WalkRanOn is never thrown.
    try {
        RunVarnock({"Shapes.idl", "4"}, context);
    } catch (const WalkRanOn&) {
        FAIL() << "the walk entered " << kStopAt << " folders and went on";
    }
    // The walk's own limit, and the one folder that passed it.
    EXPECT_EQ(entered, 10001u);
    const std::string message = m_err.str();
    // The message names the refused template folder, followed by a space, and mentions folders.
    EXPECT_NE(message.find("template " + (m_dir / "resource/resource_vs2017").string() + " "), std::string::npos)
        << message;
    EXPECT_NE(message.find("folders"), std::string::npos) << message;
    // Nothing was prepared: the earlier output is as it was.
    EXPECT_EQ(ReadFile(m_dir / "PubSub_vs2017/old.txt"), "earlier output\n");
    EXPECT_FALSE(fs::exists(m_dir / "PubSub_vs2017/Pub"));
}

TEST_F(VarnockRunTest, GeneratorFilesStayWhenFolder2052IsMissing)
{
    // The command chain "rmdir 2052 && del ..." deletes nothing without 2052.
    MakeSubProject("vs2017", "Pub", {{"Pub.vcxproj", "MyData\n"}}, false);
    MakeSubProject("vs2017", "Sub", {{"Sub.vcxproj", "MyData\n"}}, true);
    WriteShapesIdl();

    RunVarnock({"Shapes.idl", "4"}, Context());

    const fs::path out = m_dir / "PubSub_vs2017";
    EXPECT_TRUE(fs::exists(out / "Pub/CorvaneGen.exe"));
    EXPECT_TRUE(fs::exists(out / "Pub/Shapes.idl"));
    EXPECT_FALSE(fs::exists(out / "Sub/CorvaneGen.exe"));
    EXPECT_FALSE(fs::exists(out / "Sub/Shapes.idl"));
}

TEST_F(VarnockRunTest, GeneratorIsFoundOnPathWhenTheTemplateLacksIt)
{
    MakeSubProject("vs2017", "Pub", {{"Pub.vcxproj", "MyData\n"}}, true, false);
    MakeSubProject("vs2017", "Sub", {{"Sub.vcxproj", "MyData\n"}}, true, false);
    WriteShapesIdl();
    // The template carries no generator, so the run must find it through PATH, which holds just
    // this bin folder.
    WriteFile(m_dir / "bin/CorvaneGen.exe", kFakeGenerator);
    // owner_all lets the test user run the script.
    fs::permissions(m_dir / "bin/CorvaneGen.exe", fs::perms::owner_all);
    const char* oldPath = std::getenv("PATH");
    // The old PATH, or an empty one if it was unset, is saved to be put back right after the run.
    const std::string savedPath = oldPath != nullptr ? oldPath : "";
    setenv("PATH", (m_dir / "bin").c_str(), 1);

    RunVarnock({"Shapes.idl", "4"}, Context());

    setenv("PATH", savedPath.c_str(), 1);
    EXPECT_EQ(ReadFile(m_dir / "PubSub_vs2017/Pub/Shapes.h"), "generated\n");
    EXPECT_EQ(ReadFile(m_dir / "PubSub_vs2017/Sub/Shapes.h"), "generated\n");
}

TEST_F(VarnockRunTest, MissingGeneratorIsReported)
{
    MakeSubProject("vs2017", "Pub", {{"Pub.vcxproj", "MyData\n"}}, true, false);
    MakeSubProject("vs2017", "Sub", {{"Sub.vcxproj", "MyData\n"}}, true, false);
    WriteShapesIdl();
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath != nullptr ? oldPath : "";
    // PATH names a folder that does not exist, so no generator can be found.
    setenv("PATH", (m_dir / "nowhere").c_str(), 1);

    EXPECT_EQ(RunVarnock({"Shapes.idl", "4"}, Context()), 1);

    setenv("PATH", savedPath.c_str(), 1);
    // Output stops once the Pub step has begun; no later progress line, closing line or banner
    // follows.
    EXPECT_EQ(Out(), "start init resource.. \nStart Create Pub TypeFiles ..; \n");
    EXPECT_NE(m_err.str().find("cannot start CorvaneGen.exe in " + (m_dir / "PubSub_vs2017/Pub").string() +
                               ": No such file or directory"),
              std::string::npos)
        << m_err.str();
    // Nothing is patched in a project whose type files are missing.
    EXPECT_EQ(ReadFile(m_dir / "PubSub_vs2017/Pub/Pub.vcxproj"), "MyData\n");
}

TEST_F(VarnockRunTest, GetSubDirectoriesListsFoldersOnly)
{
    fs::create_directories(m_dir / "one");
    fs::create_directories(m_dir / "two/inner");
    WriteFile(m_dir / "file.txt", "x");
    // The name already in the vector shows that GetSubDirectories appends to the list.
    std::vector<std::string> names{"kept"};

    // Only direct sub-folders are listed, by name: file.txt and two/inner are absent.
    GetSubDirectories(m_dir.string(), names);

    // The first entry is left out of the sort because the order in which folders are listed is not
    // fixed.
    std::sort(names.begin() + 1, names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "one", "two"}));
}

} // namespace
} // namespace testing_varnock
} // namespace corvane
