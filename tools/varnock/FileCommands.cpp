#include "FileCommands.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace corvane {

namespace {

void Report(const VarnockContext& context, const std::string& what, const fs::path& path,
            const std::error_code& error)
{
    context.err << "varnock: " << what << " " << path.string() << ": " << error.message() << "\n";
}

} // namespace

bool CanEnterFolder(const std::string& folderName, const VarnockContext& context)
{
    std::error_code error;
    if (fs::is_directory(context.At(folderName), error))
        return true;
    Report(context, "cannot enter folder", context.At(folderName),
           error ? error : std::make_error_code(std::errc::not_a_directory));
    return false;
}

bool RemoveFolder(const fs::path& folder, const VarnockContext& context)
{
    std::error_code error;
    const fs::file_status status = fs::symlink_status(folder, error);
    if (status.type() == fs::file_type::not_found) {
        Report(context, "cannot remove folder", folder, std::make_error_code(std::errc::no_such_file_or_directory));
        return false;
    }
    if (fs::is_symlink(status)) {
        // Only the link goes; the folder it points to is none of ours.
        if (!fs::remove(folder, error)) {
            Report(context, "cannot remove link", folder, error);
            return false;
        }
        return true;
    }
    if (!fs::is_directory(status)) {
        Report(context, "cannot remove folder", folder, std::make_error_code(std::errc::not_a_directory));
        return false;
    }
    // remove_all does not follow the links it meets inside the tree.
    fs::remove_all(folder, error);
    if (error) {
        Report(context, "cannot remove folder", folder, error);
        return false;
    }
    return true;
}

int CopyFolderTree(const std::string& fromName, const std::string& toName,
                   const std::string& logName, const VarnockContext& context)
{
    const fs::path from = context.At(fromName);
    const fs::path to = context.At(toName);
    std::string log;
    int copied = 0;

    std::error_code error;
    fs::recursive_directory_iterator it(from, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        std::error_code entryError;
        const fs::file_status status = it->symlink_status(entryError);
        if (entryError || fs::is_directory(status))
            continue;  // folders are made when a file needs them, as xcopy /s does
        if (!fs::is_regular_file(status) && !fs::is_symlink(status))
            continue;
        const fs::path relative = it->path().lexically_relative(from);
        const fs::path target = to / relative;
        fs::create_directories(target.parent_path(), entryError);
        if (!entryError) {
            if (fs::is_symlink(status)) {
                if (fs::exists(fs::symlink_status(target)))
                    fs::remove(target, entryError);
                if (!entryError)
                    fs::copy_symlink(it->path(), target, entryError);
            } else {
                fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, entryError);
            }
        }
        if (entryError) {
            Report(context, "cannot copy", it->path(), entryError);
            continue;
        }
        log += (fs::path(fromName) / relative).generic_string() + "\n";
        ++copied;
    }
    if (error)
        Report(context, "cannot copy folder", from, error);

    log += std::to_string(copied) + " File(s) copied\n";
    std::ofstream logFile(context.At(logName), std::ios::binary | std::ios::trunc);
    logFile << log;
    if (!logFile.flush())
        Report(context, "cannot write", context.At(logName), std::make_error_code(std::errc::io_error));
    return copied;
}

bool CopyOneFile(const std::string& fromName, const std::string& toName,
                 const VarnockContext& context)
{
    std::error_code error;
    fs::copy_file(context.At(fromName), context.At(toName), fs::copy_options::overwrite_existing, error);
    if (error) {
        Report(context, "cannot copy", context.At(fromName), error);
        return false;
    }
    return true;
}

bool RunInFolder(const std::string& folderName, const std::string& program,
                 const std::string& argument, const VarnockContext& context)
{
    if (!CanEnterFolder(folderName, context))
        return false;
    const fs::path folder = context.At(folderName);

    // Everything the child needs is prepared before fork: between fork and
    // exec it only calls chdir, exec and _exit.
    const std::string folderText = folder.string();
    const std::string localProgram = "./" + program;
    std::string programArg = program;
    std::string argumentArg = argument;
    char* const argv[] = {programArg.data(), argumentArg.data(), nullptr};

    // Our buffered output must not appear after the generator's.
    context.out.flush();
    context.err.flush();
    std::fflush(nullptr);

    // The child reports a failed chdir or exec through this pipe; a
    // successful exec closes it unwritten.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        Report(context, "cannot start " + program + " in", folder, std::error_code(errno, std::generic_category()));
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        const int forkError = errno;
        close(report[0]);
        close(report[1]);
        Report(context, "cannot start " + program + " in", folder, std::error_code(forkError, std::generic_category()));
        return false;
    }
    if (child == 0) {
        close(report[0]);
        if (chdir(folderText.c_str()) == 0) {
            // The command interpreter looked in the current folder first,
            // then along PATH.
            execv(localProgram.c_str(), argv);
            if (errno == ENOENT)
                execvp(program.c_str(), argv);
        }
        const int childError = errno;
        ssize_t ignored = write(report[1], &childError, sizeof childError);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int childError = 0;
    ssize_t got;
    do {
        got = read(report[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    close(report[0]);

    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof childError)) {
        Report(context, "cannot start " + program + " in", folder, std::error_code(childError, std::generic_category()));
        return false;
    }
    return true;
}

void DeleteFiles(const std::string& folderName, const std::vector<std::string>& names,
                 const VarnockContext& context)
{
    const fs::path folder = context.At(folderName);
    for (const std::string& name : names) {
        const fs::path file = folder / name;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(file, error);
        if (status.type() == fs::file_type::not_found) {
            Report(context, "cannot delete", file, std::make_error_code(std::errc::no_such_file_or_directory));
            continue;
        }
        if (fs::is_directory(status)) {
            Report(context, "cannot delete", file, std::make_error_code(std::errc::is_a_directory));
            continue;
        }
        if (!fs::remove(file, error))
            Report(context, "cannot delete", file, error);
    }
}

} // namespace corvane
