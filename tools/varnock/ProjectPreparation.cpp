#include "ProjectPreparation.h"

#include "FileCommands.h"
#include "platform/Utility.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace corvane {

namespace {

const char kPlaceholder[] = "MyData";
const char* const kSubProjects[] = {"Pub", "Sub"};

// The IDL file lies in the working directory.
bool IsIdlFile(const std::string& idlFileName, const VarnockContext& context)
{
    const fs::path path = context.At(idlFileName);
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::is_regular_file(status))
        return true;
    if (fs::exists(status))
        context.err << "varnock: IDL file " << path.string() << " is not a file\n";
    else
        context.err << "varnock: missing IDL file " << path.string() << ": No such file or directory\n";
    return false;
}

// Files the template carries for the generator, removed once it has run.
std::vector<std::string> GeneratorFiles(const std::string& idlFileName)
{
    return {"c1.dll", "cl.exe", "cl.exe.config", "mspdb80.dll", "CorvaneGen.exe", idlFileName};
}

// cd <folder> && rmdir /s/q 2052 && del <generator files>: the deletes run
// only when the folder 2052 could be removed.
void RemoveGeneratorFiles(const std::string& folder, const std::string& idlFileName,
                          const VarnockContext& context)
{
    if (!CanEnterFolder(folder, context))
        return;
    if (!RemoveFolder(context.At(folder + "/2052"), context))
        return;
    DeleteFiles(folder, GeneratorFiles(idlFileName), context);
}

// The IDL file name up to its first '.' at index 1 or later.
std::string IdlName(const std::string& idlFileName)
{
    const std::vector<std::string> pieces = Split(idlFileName, '.', 2);
    return pieces.empty() ? std::string() : pieces.front();
}

// Patches the Pub and the Sub file of one patch row. A file the row names
// must be there: the template carries it, and a patch never creates one.
bool PatchPair(const std::string& folder, const std::string& pubFile, const std::string& subFile,
               const std::string& searchText, const std::string& replacement,
               const VarnockContext& context)
{
    for (const std::string& file : {pubFile, subFile}) {
        const std::string path = context.At(folder + file).string();
        std::error_code error;
        if (!fs::exists(fs::symlink_status(path, error))) {
            context.err << "varnock: missing project file " << path << ", which the template should hold\n";
            return false;
        }
        if (!ReplaceInFile(path, searchText, replacement)) {
            context.err << "varnock: cannot rewrite " << path << "; it is left as it was\n";
            return false;
        }
    }
    return true;
}

bool PatchSources(const std::string& folder, const std::string& idlFileName,
                  const VarnockContext& context)
{
    const std::string structName = GetStructName(context.At(idlFileName).string());
    // Without a struct there is nothing to put in place of the placeholder;
    // replacing it by nothing would only break the sources.
    if (structName.empty() || structName == kPlaceholder)
        return true;
    return PatchPair(folder, "/Pub/pub.cpp", "/Sub/sub.cpp", kPlaceholder, structName, context);
}

// The preparation shared by every tool chain whose project files name the IDL.
int InitProjectWithProjectFiles(const std::string& tag, const std::string& projectExtension,
                                const std::string& idlFileName, const VarnockContext& context)
{
    const std::string folder = "PubSub_" + tag;
    if (SetupResource(tag, idlFileName, context) != 0)
        return 1;
    const std::string idlName = IdlName(idlFileName);
    context.out << "Start init project set ..; \n";
    if (idlName != kPlaceholder &&
        !PatchPair(folder, "/Pub/Pub" + projectExtension, "/Sub/Sub" + projectExtension, kPlaceholder, idlName,
                   context))
        return 1;
    return PatchSources(folder, idlFileName, context) ? 0 : 1;
}

// Searching again from the start of the line after a replacement also
// replaces occurrences that the replacement forms with the text before it.
// That never ends when the replacement holds the search text, and can grow
// a line without end for some other pairs, so in those cases the search goes
// on after the inserted text instead.
const int kRestartsPerLine = 4096;

void ReplaceInLine(std::string& line, const std::string& searchText, const std::string& replacement)
{
    bool searchOn = replacement.find(searchText) != std::string::npos;
    int restarts = 0;
    std::string::size_type found = line.find(searchText);
    while (found != std::string::npos) {
        line.replace(found, searchText.size(), replacement);
        if (!searchOn && ++restarts > kRestartsPerLine)
            searchOn = true;
        found = line.find(searchText, searchOn ? found + replacement.size() : 0);
    }
}

// Writes content to a temporary file in the folder of path and renames it
// over path once it is written whole, so that a failed write (a full disk, a
// size limit) leaves the old file, and a link at path is replaced rather than
// written through. The file keeps its permissions; a new one gets those the
// umask allows.
bool ReplaceFileContent(const std::string& path, const std::string& content)
{
    const fs::path target(path);
    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    const int file = mkstemp(temporary.data());
    if (file < 0)
        return false;
    struct stat status;
    mode_t mode = 0;
    if (stat(path.c_str(), &status) == 0) {
        mode = status.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    bool written = fchmod(file, mode) == 0;
    for (size_t done = 0; written && done < content.size();) {
        const ssize_t count = write(file, content.data() + done, content.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        done += written ? static_cast<size_t>(count) : 0;
    }
    written = close(file) == 0 && written;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

int SetupResource(std::string tag, std::string idlFileName, const VarnockContext& context)
{
    const std::string folder = "PubSub_" + tag;
    const std::string resource = "resource/resource_" + tag;

    // What the preparation needs is checked before anything is removed or
    // written.
    std::vector<TemplateFile> files;
    if (!ListTemplateFiles(resource, files, context))
        return 1;
    for (const char* sub : kSubProjects) {
        std::error_code error;
        if (!fs::is_directory(context.At(resource + "/" + sub), error)) {
            context.err << "varnock: template folder " << context.At(resource).string()
                        << " has no sub-project folder " << sub << "\n";
            return 1;
        }
    }
    if (!IsIdlFile(idlFileName, context))
        return 1;

    std::error_code error;
    if (fs::exists(fs::symlink_status(context.At(folder), error)) && !RemoveFolder(context.At(folder), context))
        return 1;

    context.out << "start init resource.. \n";
    if (CopyTemplateFiles(resource, files, folder, "log.txt", context) != static_cast<int>(files.size()))
        return 1;
    for (const char* sub : kSubProjects) {
        if (!CopyOneFile(idlFileName, folder + "/" + sub + "/" + idlFileName, context))
            return 1;
    }

    for (const char* sub : kSubProjects) {
        context.out << "Start Create " << sub << " TypeFiles ..; \n";
        if (!RunInFolder(folder + "/" + sub, "CorvaneGen.exe", idlFileName, context))
            return 1;
    }

    // Files left behind are reported but spoil nothing.
    context.out << "Start Delete cl ..; \n";
    for (const char* sub : kSubProjects)
        RemoveGeneratorFiles(folder + "/" + sub, idlFileName, context);

    context.Sleep(1000);
    return 0;
}

int InitProject_vs2008(std::string idlFileName, std::string, std::string, const VarnockContext& context)
{
    return InitProjectWithProjectFiles("vs2008", ".vcproj", idlFileName, context);
}

int InitProject_vs2010(std::string idlFileName, std::string, std::string, const VarnockContext& context)
{
    return InitProjectWithProjectFiles("vs2010", ".vcxproj", idlFileName, context);
}

int InitProject_vs2013(std::string idlFileName, std::string, std::string, const VarnockContext& context)
{
    return InitProjectWithProjectFiles("vs2013", ".vcxproj", idlFileName, context);
}

int InitProject_vs2015(std::string idlFileName, std::string, std::string, const VarnockContext& context)
{
    return InitProjectWithProjectFiles("vs2015", ".vcxproj", idlFileName, context);
}

int InitProject_vs2017(std::string idlFileName, std::string, std::string, const VarnockContext& context)
{
    return InitProjectWithProjectFiles("vs2017", ".vcxproj", idlFileName, context);
}

int InitProject_QT5_7(std::string idlFileName, std::string, std::string, const VarnockContext& context)
{
    return InitProjectWithProjectFiles("QT5.7", ".pro", idlFileName, context);
}

int InitProject_VX6_8(std::string idlFileName, std::string configuration, std::string,
                      const VarnockContext& context)
{
    const std::string folder = "PubSub_VX6.8";
    if (SetupResource("VX6.8", idlFileName, context) != 0)
        return 1;
    if (!configuration.empty()) {
        const std::string indexes = "/.metadata/.plugins/org.eclipse.core.resources/.projects/";
        if (!PatchPair(folder, indexes + "Pub/.indexes/properties.index", indexes + "Sub/.indexes/properties.index",
                       "false", "true", context) ||
            !PatchPair(folder, "/Pub/.wrproject", "/Sub/.wrproject", "Corvane_", "Corvaned_", context))
            return 1;
    }
    context.out << "Start init project set ..; \n";
    return PatchSources(folder, idlFileName, context) ? 0 : 1;
}

namespace {

bool IsIdentifierChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// The name declared after the keyword "struct" on line (a comment cut off),
// whatever precedes the keyword: indentation, annotations, typedef. Empty
// when the line declares no struct's name.
std::string DeclaredStructName(std::string line)
{
    line = line.substr(0, line.find("//"));
    const std::string keyword = "struct";
    for (std::string::size_type at = line.find(keyword); at != std::string::npos;
         at = line.find(keyword, at + keyword.size())) {
        const std::string::size_type end = at + keyword.size();
        // A word of its own, not a part of "structs" or "mystruct".
        if ((at > 0 && IsIdentifierChar(line[at - 1])) || (end < line.size() && IsIdentifierChar(line[end])))
            continue;
        std::string::size_type first = line.find_first_not_of(" \t", end);
        std::string::size_type last = first;
        while (last != std::string::npos && last < line.size() && IsIdentifierChar(line[last]))
            ++last;
        if (first != std::string::npos && last > first)
            return line.substr(first, last - first);
    }
    return std::string();
}

} // namespace

std::string GetStructName(std::string idlFileName)
{
    std::ifstream idl(idlFileName);
    std::string line;
    while (std::getline(idl, line)) {
        const std::string name = DeclaredStructName(line);
        if (!name.empty())
            return name;
    }
    return std::string();
}

bool ReplaceInFile(std::string path, std::string searchText, std::string replacement)
{
    std::string content;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in.is_open()) {
            // A file that is there but cannot be read keeps its content.
            std::error_code error;
            if (fs::exists(fs::symlink_status(path, error)))
                return false;
        } else {
            std::string line;
            while (std::getline(in, line)) {
                // A line keeps its '\r', so a CRLF file stays CRLF.
                if (!searchText.empty())
                    ReplaceInLine(line, searchText, replacement);
                content += line;
                content += '\n';
            }
            if (in.bad())
                return false;
        }
    }
    return ReplaceFileContent(path, content);
}

} // namespace corvane
