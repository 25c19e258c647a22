#pragma once

// Builds the output folder PubSub_<tag> of one tool chain from the template
// resource/resource_<tag>, runs the type-code generator in its Pub and Sub
// sub-projects and patches the project and source files so that they name
// the IDL file and its first struct instead of the placeholder "MyData".
// Everything is relative to the context's working directory.

#include "VarnockContext.h"

#include <string>

namespace corvane {

// 0; 1, after a message naming what is missing or failed, when the output
// folder could not be made: a missing or unsafe template (a link that is
// unsafe to follow), a template without the sub-project Pub or Sub, or a
// missing IDL file, in which cases nothing has been removed, copied or run; a
// copy that failed; a generator that could not be started or failed.
// Generator files that cannot be removed afterwards are reported only.
int SetupResource(std::string tag, std::string idlFileName, const VarnockContext& context);

// Each returns 0 when the project was prepared, or 1 when SetupResource
// failed or a file a patch needs is missing or cannot be rewritten
// (reported).

int InitProject_vs2008(std::string idlFileName, std::string configuration, std::string third,
                       const VarnockContext& context);
int InitProject_vs2010(std::string idlFileName, std::string configuration, std::string third,
                       const VarnockContext& context);
int InitProject_vs2013(std::string idlFileName, std::string configuration, std::string third,
                       const VarnockContext& context);
int InitProject_vs2015(std::string idlFileName, std::string configuration, std::string third,
                       const VarnockContext& context);
int InitProject_vs2017(std::string idlFileName, std::string configuration, std::string third,
                       const VarnockContext& context);
int InitProject_QT5_7(std::string idlFileName, std::string configuration, std::string third,
                      const VarnockContext& context);
int InitProject_VX6_8(std::string idlFileName, std::string configuration, std::string third,
                      const VarnockContext& context);

// The declared name of the first struct: the identifier after the first
// keyword "struct" that has one, whatever precedes the keyword on its line
// (blanks, tabs, typedef, annotations such as @final); comments after "//"
// are skipped. The empty text when there is none or the file cannot be read. The path is
// used as given (relative to the current directory when relative).
std::string GetStructName(std::string idlFileName);

// Replaces searchText by replacement in every line of the file and rewrites
// it, each line ending with "\n". A file that does not exist is created
// empty. The new content goes to a temporary file beside it, which replaces
// the file only once it is written whole. False, with the file as it was,
// when the file cannot be read or the new content cannot be written.
bool ReplaceInFile(std::string path, std::string searchText, std::string replacement);

} // namespace corvane
