#pragma once

#include "VarnockContext.h"

#include <string>
#include <vector>

namespace corvane {

// Runs Varnock on its command-line arguments (the program name left out):
// checks them, prepares the demonstration project of the chosen tool chain
// and prints the closing lines. The exit code: 0 when the project was
// prepared; 1 when the arguments were refused or the preparation failed,
// after a message saying why, and without the closing lines.
int RunVarnock(const std::vector<std::string>& args, const VarnockContext& context);

// The last path component of the IDL argument, with '\' taken as '/'.
std::string GetIdlFileName(const std::string& argument);

// The tool-chain tag a key selects ("vs2008" ... "vs2017", "QT5.7", "VX6.8");
// letter case is ignored and an unknown key selects "vs2017".
std::string ToolChainTag(const std::string& key);

// Appends the names of the folders (and links to folders) in folder.
void GetSubDirectories(std::string folder, std::vector<std::string>& names);

} // namespace corvane
