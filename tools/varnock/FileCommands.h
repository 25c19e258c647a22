#pragma once

// The file operations of project preparation. On Windows these are commands
// of the command interpreter (rmdir, xcopy, copy, del, cd && tool); here
// they are filesystem calls with the same effects, and the generator is
// started directly with an argument vector. No text from the command line
// ever reaches a shell, so an IDL file name can only name a file.

#include "VarnockContext.h"

#include <filesystem>
#include <string>
#include <vector>

namespace corvane {

// cd <folder>: true when the folder is there to work in; reports otherwise.
bool CanEnterFolder(const std::string& folderName, const VarnockContext& context);

// rmdir /s /q: removes a folder tree. A symbolic link is removed as a link,
// never followed. Anything else (a plain file, nothing at all) is left alone
// and reported, as rmdir refuses it. True when the folder is gone.
bool RemoveFolder(const std::filesystem::path& folder, const VarnockContext& context);

// One file of a template: where it is read from (possibly through links)
// and where its copy goes, relative to the template folder.
struct TemplateFile {
    std::filesystem::path source;
    std::filesystem::path relative;
};

// The files xcopy /s would copy from the template folder `fromName`: every
// regular file below it, reading through symbolic links to files and folders
// as xcopy does. A link that leaves the template, cannot be followed, or
// leads back into a folder that holds it (a loop) makes the template unsafe
// to copy, and a missing template leaves nothing to copy: either is reported
// and the result is false.
bool ListTemplateFiles(const std::string& fromName, std::vector<TemplateFile>& files,
                       const VarnockContext& context);

// xcopy <from>\*.* <to>\ /s/y > <log>: copies the listed files into `to` as
// regular files, creating folders as files need them and overwriting
// existing files. The log lists each copied file (its path as given in
// `fromName`) and ends with "N File(s) copied". Returns the number of files
// copied.
int CopyTemplateFiles(const std::string& fromName, const std::vector<TemplateFile>& files,
                      const std::string& toName, const std::string& logName, const VarnockContext& context);

// copy <from> <to>: one file, overwriting the target. A failure is reported
// naming what is missing: the file, or the folder it was to go into.
bool CopyOneFile(const std::string& fromName, const std::string& toName,
                 const VarnockContext& context);

// cd <folder> && <program> <argument>: starts the program found in the
// folder (else on PATH) with the folder as its working directory and the
// argument, a file name, as its one argument ("./" before it when it starts
// with '-'), and waits for it. True when it ended with exit status 0; a
// program that could not be started, failed or was killed is reported and
// gives false.
bool RunInFolder(const std::string& folderName, const std::string& program,
                 const std::string& argument, const VarnockContext& context);

// del <names...> in <folder>: removes each named file on its own; a missing
// one is reported and does not stop the others. Folders are not removed.
void DeleteFiles(const std::string& folderName, const std::vector<std::string>& names,
                 const VarnockContext& context);

} // namespace corvane
