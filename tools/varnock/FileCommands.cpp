/*
 * Carries out the file steps of project preparation with std::filesystem and POSIX calls, and
 * writes failures to context.err as "varnock:" lines instead of throwing. Names given by the
 * caller become paths through context.At. A template is copied in two steps. ListTemplateFiles
 * first builds the list through a TemplateWalk, which reads through links but refuses the whole
 * template on a link that leaves it, a loop, or too many folders, files or levels.
 * CopyTemplateFiles then copies only that list and writes the log. RunInFolder forks and execs the
 * generator, and learns of a failed chdir or exec through a close-on-exec pipe.
 */
#include "FileCommands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace corvane {

namespace {

// Writes one line in the form "varnock: <what> <path>: <message>", with the message taken from the
// error code.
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
    // A path that exists but is no folder sets no error in is_directory, so not_a_directory is
    // supplied to give the message a cause.
    Report(context, "cannot enter folder", context.At(folderName),
           error ? error : std::make_error_code(std::errc::not_a_directory));
    return false;
}

bool RemoveFolder(const fs::path& folder, const VarnockContext& context)
{
    std::error_code error;
    // symlink_status examines a link itself rather than its target, so a link to a folder takes
    // the link branch below.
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

namespace {

// A template is a few folders of project files; far more than this can only
// come from links that fan out. Folders are counted as they are entered, a
// folder reached through several links once for each: links that lead on to
// the next folder, a few in every folder, make a tree that grows
// exponentially with its depth without holding a single file.
constexpr size_t kMaxTemplateFiles = 100000;
constexpr size_t kMaxTemplateFolders = 10000;
constexpr size_t kMaxTemplateDepth = 64;

// True when the elements of root are a prefix of the elements of path. Elements are compared, not
// characters: root /t/a does not hold /t/ab/x, because "a" and "ab" differ. Both paths are
// canonical, so ".." cannot slip past.
bool IsWithin(const fs::path& root, const fs::path& path)
{
    return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

void RefuseTemplate(const VarnockContext& context, const fs::path& path, const std::string& why)
{
    context.err << "varnock: template entry " << path.string() << " " << why
                << "; the template is not copied and nothing is prepared\n";
}

// Depth-first walk over one template. m_open is the stack of real folders now being listed and
// catches loops; m_folders only grows, so a folder reached again through another link counts
// again.
class TemplateWalk {
public:
    TemplateWalk(fs::path from, fs::path root, std::vector<TemplateFile>& files, const VarnockContext& context)
        : m_template(std::move(from)), m_root(std::move(root)), m_files(files), m_context(context)
    {
    }

    // Lists the files below folder (whose real path is realFolder) under
    // relative; false once something refuses the template.
    bool Walk(const fs::path& folder, const fs::path& realFolder, const fs::path& relative)
    {
        // Each entry is counted, and folderEntered is called, before the limit is checked, so the
        // entry that gets refused is counted too.
        ++m_folders;
        if (m_context.folderEntered)
            m_context.folderEntered();
        if (m_folders > kMaxTemplateFolders) {
            m_context.err << "varnock: template " << m_template.string() << " leads to more than "
                          << kMaxTemplateFolders
                          << " folders (links that fan out?); the template is not copied and nothing is prepared\n";
            return false;
        }
        // m_open holds one real path per open level, with the template itself first. Entering a
        // folder when 64 are already open is refused.
        if (m_open.size() >= kMaxTemplateDepth) {
            RefuseTemplate(m_context, folder, "lies too deep below the template");
            return false;
        }
        m_open.push_back(realFolder);
        std::error_code error;
        // A folder that cannot be listed ends the loop; it is reported below and the walk goes on,
        // keeping the files already found in it.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            // A refusal returns at once without popping m_open; the walk is abandoned, so the
            // stack is not used again.
            if (!Entry(it->path(), relative / it->path().filename())) {
                return false;
            }
        }
        m_open.pop_back();
        if (error) {
            Report(m_context, "cannot copy folder", folder, error);
        }
        return true;
    }

private:
    bool Entry(const fs::path& path, const fs::path& relative)
    {
        std::error_code error;
        fs::file_status status = fs::symlink_status(path, error);
        // An entry that vanished or cannot be examined is skipped without a report.
        if (error) {
            return true;
        }
        fs::path real = path;
        if (fs::is_symlink(status)) {
            // canonical resolves every link on the way, so the result can be checked against the
            // real template root.
            real = fs::canonical(path, error);
            if (error) {
                RefuseTemplate(m_context, path, "is a link that cannot be followed (" + error.message() + ")");
                return false;
            }
            if (!IsWithin(m_root, real)) {
                RefuseTemplate(m_context, path, "is a link to " + real.string() + ", outside the template");
                return false;
            }
            // After the link is resolved, the target's own status decides whether the entry is a
            // file or a folder.
            status = fs::status(real, error);
        }
        if (fs::is_directory(status)) {
            // Folders reached directly are made canonical too, so m_open holds only real paths. A
            // link root/a/up pointing to root resolves to root, which is already in m_open, and is
            // refused.
            real = fs::canonical(path, error);
            if (error) {
                return true;
            }
            if (std::find(m_open.begin(), m_open.end(), real) != m_open.end()) {
                RefuseTemplate(m_context, path, "leads back into a folder that holds it");
                return false;
            }
            // The recursion lists path, not real, so entries are read through the link while
            // relative follows the names inside the template.
            return Walk(path, real, relative);
        }
        if (!fs::is_regular_file(status)) {
            return true;  // xcopy copies files and folders only
        }
        if (m_files.size() >= kMaxTemplateFiles) {
            RefuseTemplate(m_context, path, "is one file too many for a template");
            return false;
        }
        m_files.push_back({path, relative});
        return true;
    }

    const fs::path m_template;  // as named
    const fs::path m_root;      // its real path
    std::vector<TemplateFile>& m_files;
    const VarnockContext& m_context;
    std::vector<fs::path> m_open;  // real paths of the folders being listed
    size_t m_folders = 0;          // entered so far
};

} // namespace

bool ListTemplateFiles(const std::string& fromName, std::vector<TemplateFile>& files,
                       const VarnockContext& context)
{
    // files is emptied at the start and again on failure, so a caller never gets a partial list.
    files.clear();
    const fs::path from = context.At(fromName);
    std::error_code error;
    // canonical fails when the template is missing, and this is reported as a missing template.
    const fs::path root = fs::canonical(from, error);
    if (error) {
        Report(context, "missing template folder", from, error);
        return false;
    }
    // canonical also succeeds for a plain file, so the folder check is still needed.
    if (!fs::is_directory(root, error)) {
        Report(context, "template folder", from, error ? error : std::make_error_code(std::errc::not_a_directory));
        return false;
    }
    // The walk starts at the template as named, with its real path as the first open folder and an
    // empty relative path.
    if (!TemplateWalk(from, root, files, context).Walk(from, root, fs::path())) {
        files.clear();
        return false;
    }
    return true;
}

int CopyTemplateFiles(const std::string& fromName, const std::vector<TemplateFile>& files,
                      const std::string& toName, const std::string& logName, const VarnockContext& context)
{
    const fs::path to = context.At(toName);
    std::string log;
    int copied = 0;
    for (const TemplateFile& file : files) {
        const fs::path target = to / file.relative;
        std::error_code error;
        // Run once per file; folders that already exist are no error.
        fs::create_directories(target.parent_path(), error);
        if (!error) {
            // A link left in the output by an earlier step is replaced, not
            // written through.
            if (fs::is_symlink(fs::symlink_status(target, error)))
                fs::remove(target, error);
            fs::copy_file(file.source, target, fs::copy_options::overwrite_existing, error);
        }
        // A file that fails is reported and skipped: it is not counted and not logged. The caller
        // detects this by comparing the count with files.size().
        if (error) {
            Report(context, "cannot copy", file.source, error);
            continue;
        }
        // The log names each file by fromName as the caller gave it plus its relative path, with
        // forward slashes.
        log += (fs::path(fromName) / file.relative).generic_string() + "\n";
        ++copied;
    }

    // For example, 3 of 4 files copied ends the log with "3 File(s) copied".
    log += std::to_string(copied) + " File(s) copied\n";
    // The log is written once, after all copies, and replaces any earlier log. Failing to write it
    // is only reported and does not change the count returned.
    std::ofstream logFile(context.At(logName), std::ios::binary | std::ios::trunc);
    logFile << log;
    if (!logFile.flush())
        Report(context, "cannot write", context.At(logName), std::make_error_code(std::errc::io_error));
    return copied;
}

bool CopyOneFile(const std::string& fromName, const std::string& toName,
                 const VarnockContext& context)
{
    const fs::path from = context.At(fromName);
    const fs::path to = context.At(toName);
    std::error_code error;
    // The source is checked first, so a missing file is reported as such rather than as a copy
    // error.
    if (!fs::exists(from, error)) {
        Report(context, "cannot copy", from, std::make_error_code(std::errc::no_such_file_or_directory));
        return false;
    }
    // Unlike CopyTemplateFiles, no folder is created: a missing target folder is a failure.
    if (!fs::is_directory(to.parent_path(), error)) {
        Report(context, "cannot copy " + from.string() + " into missing folder", to.parent_path(),
               std::make_error_code(std::errc::no_such_file_or_directory));
        return false;
    }
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) {
        Report(context, "cannot copy " + from.string() + " to", to, error);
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
    // A name that starts with '-' would read as one of the program's options;
    // as a path in the current folder it names the same file and cannot.
    std::string argumentArg = argument.compare(0, 1, "-") == 0 ? "./" + argument : argument;
    // argv[0] is the program name as given; execv and execvp take a null-terminated vector.
    char* const argv[] = {programArg.data(), argumentArg.data(), nullptr};

    // Our buffered output must not appear after the generator's.
    context.out.flush();
    context.err.flush();
    // fflush(nullptr) also flushes every C stdio output stream, which the C++ streams above do not
    // cover.
    std::fflush(nullptr);

    // The child reports a failed chdir or exec through this pipe; a
    // successful exec closes it unwritten.
    int report[2];
    // With O_CLOEXEC the child's write end closes on a successful exec, so the parent's read sees
    // end of file.
    if (pipe2(report, O_CLOEXEC) != 0) {
        Report(context, "cannot start " + program + " in", folder, std::error_code(errno, std::generic_category()));
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        // errno is saved before close, which may overwrite it.
        const int forkError = errno;
        close(report[0]);
        close(report[1]);
        Report(context, "cannot start " + program + " in", folder, std::error_code(forkError, std::generic_category()));
        return false;
    }
    if (child == 0) {
        // The child keeps only the write end of the pipe.
        close(report[0]);
        if (chdir(folderText.c_str()) == 0) {
            // The command interpreter looked in the current folder first,
            // then along PATH.
            execv(localProgram.c_str(), argv);
            // PATH is searched only when the program is not in the folder. Other errors, such as
            // missing permission, are reported rather than hidden by a second attempt.
            if (errno == ENOENT)
                execvp(program.c_str(), argv);
        }
        const int childError = errno;
        ssize_t ignored = write(report[1], &childError, sizeof childError);
        (void)ignored;
        // _exit skips the atexit handlers and stdio flushing that the child shares with the
        // parent.
        _exit(127);
    }
    // The parent must close its write end; otherwise read would wait forever after a successful
    // exec.
    close(report[1]);
    int childError = 0;
    ssize_t got;
    do {
        // A read of 0 bytes (end of file) means exec succeeded; a read cut short by a signal is
        // retried.
        got = read(report[0], &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    close(report[0]);

    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // The start failure is reported only after waitpid, so the failed child is reaped in every
    // case.
    if (got == static_cast<ssize_t>(sizeof childError)) {
        Report(context, "cannot start " + program + " in", folder, std::error_code(childError, std::generic_category()));
        return false;
    }
    if (waited != child) {
        Report(context, "cannot wait for " + program + " in", folder, std::error_code(errno, std::generic_category()));
        return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    context.err << "varnock: " << program << " failed in " << folder.string() << ": "
                << (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                      : "ended by signal " + std::to_string(WTERMSIG(status)))
                << "\n";
    return false;
}

void DeleteFiles(const std::string& folderName, const std::vector<std::string>& names,
                 const VarnockContext& context)
{
    const fs::path folder = context.At(folderName);
    for (const std::string& name : names) {
        const fs::path file = folder / name;
        std::error_code error;
        // symlink_status makes a link go as a link. A link to a folder does not count as a folder
        // here and is removed.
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
