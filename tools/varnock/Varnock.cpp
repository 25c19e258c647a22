/*
 * Turns Varnock's command line into one project-preparation call. RunVarnock checks the argument
 * count, the optional configuration and the key length, and reduces the IDL argument to its file
 * name. It then picks a row of kToolChains by key and calls that row's initializer with the
 * context. Refusals go through Refuse, which prints a message and pauses. GetSubDirectories is a
 * separate folder-listing helper.
 */
#include "Varnock.h"

#include "ProjectPreparation.h"
#include "platform/Utility.h"

#include <filesystem>
#include <system_error>

namespace corvane {

namespace {

const char kErrorArguments[] = "ERROR(0):please input idl and vs version \n";
const char kErrorConfiguration[] = "ERROR(3):Please enter the correct Active solution configuration \n";
const char kErrorKey[] = "ERROR(2):Please enter the correct vs version \n";
const char kEnd[] = "End ..; \n";
// "**** Demo 创建完成 ！****" in GBK.
const char kBanner[] = "**** Demo \xB4\xB4\xBD\xA8\xCD\xEA\xB3\xC9 \xA3\xA1****\n";

using InitProjectFunction = int (*)(std::string, std::string, std::string, const VarnockContext&);

// One selectable tool chain: the keys that choose it, the tag used in messages and the function
// that prepares its project.
struct ToolChain {
    const char* digitKey;
    const char* nameKey;
    const char* tag;
    InitProjectFunction initProject;
};

// Only the Visual Studio rows have digit keys; the last two rows are chosen by name only.
const ToolChain kToolChains[] = {
    {"0", "vs2008", "vs2008", InitProject_vs2008},
    {"1", "vs2010", "vs2010", InitProject_vs2010},
    {"2", "vs2013", "vs2013", InitProject_vs2013},
    {"3", "vs2015", "vs2015", InitProject_vs2015},
    {"4", "vs2017", "vs2017", InitProject_vs2017},
    {nullptr, "qt5.7", "QT5.7", InitProject_QT5_7},
    {nullptr, "vx6.8", "VX6.8", InitProject_VX6_8},
};
// The row used for any key that no row matches.
const ToolChain& kDefaultToolChain = kToolChains[4];

std::string ToLowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

const ToolChain& SelectToolChain(const std::string& key)
{
    const std::string lower = ToLowerAscii(key);
    for (const ToolChain& toolChain : kToolChains) {
        // Keys are compared after lowering, so "VS2010" and "vs2010" both select the second row.
        if ((toolChain.digitKey != nullptr && lower == toolChain.digitKey) || lower == toolChain.nameKey)
            return toolChain;
    }
    return kDefaultToolChain;
}

// Arguments that start nothing. The pause keeps the message readable where
// the console window closes when the program ends, as on Windows for a
// program started from the desktop.
int Refuse(const char* message, const VarnockContext& context)
{
    context.out << message;
    context.out.flush();
    context.Sleep(5000);
    return 1;
}

} // namespace

std::string GetIdlFileName(const std::string& argument)
{
    std::string path = argument;
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    const std::vector<std::string> pieces = Split(path, '/', 1000000);
    if (pieces.empty())
        return std::string();
    std::string name = pieces.back();
    // Strips leading '/' from the last piece; if the piece is all '/', find_first_not_of gives
    // npos and the whole name is erased, leaving it empty.
    name.erase(0, name.find_first_not_of('/'));
    return name;
}

std::string ToolChainTag(const std::string& key)
{
    return SelectToolChain(key).tag;
}

int RunVarnock(const std::vector<std::string>& args, const VarnockContext& context)
{
    if (args.size() != 2 && args.size() != 3)
        return Refuse(kErrorArguments, context);
    std::string configuration;
    if (args.size() == 3) {
        // Only the exact string "-Debug" is accepted; without a third argument the configuration
        // stays empty.
        if (args[2] != "-Debug")
            return Refuse(kErrorConfiguration, context);
        configuration = args[2];
    }
    const std::string& key = args[1];
    // A length check only: 1 fits a digit, 5 fits "qt5.7" or "vx6.8", and 6 fits the "vsNNNN"
    // names. A key of valid length that matches no row, such as "9", gets the vs2017 row.
    if (key.size() != 1 && key.size() != 5 && key.size() != 6)
        return Refuse(kErrorKey, context);

    // An argument without a file name at its end ("", "dir/", "..") would
    // make every later step work on the folders around it.
    const std::string idlFileName = GetIdlFileName(args[0]);
    if (idlFileName.empty() || idlFileName == "." || idlFileName == "..")
        return Refuse(kErrorArguments, context);

    const ToolChain& toolChain = SelectToolChain(key);
    if (toolChain.initProject(idlFileName, configuration, std::string(), context) != 0) {
        // Flushing out first keeps earlier progress lines ahead of the error when both streams
        // share a console.
        context.out.flush();
        context.err << "varnock: the project PubSub_" << toolChain.tag << " was not prepared\n";
        context.err.flush();
        return 1;
    }

    context.Sleep(1000);
    context.out << kEnd << kBanner;
    context.out.flush();
    return 0;
}

void GetSubDirectories(std::string folder, std::vector<std::string>& names)
{
    std::error_code error;
    // Any error opening or advancing the iterator ends the walk quietly, keeping whatever names
    // were already appended.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        // is_directory follows links and gives false when the type cannot be read, so such entries
        // are skipped.
        if (it->is_directory(typeError))
            names.push_back(it->path().filename().string());
    }
}

} // namespace corvane
