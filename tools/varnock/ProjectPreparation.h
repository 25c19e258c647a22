#pragma once

// Builds the output folder PubSub_<tag> of one tool chain from the template
// resource/resource_<tag>, runs the type-code generator in its Pub and Sub
// sub-projects and patches the project and source files so that they name
// the IDL file and its first struct instead of the placeholder "MyData".
// Everything is relative to the context's working directory.

#include "VarnockContext.h"

#include <string>

namespace corvane {

// 0; 1 when the template holds a link that is unsafe to follow (reported),
// in which case nothing has been removed, copied or run.
int SetupResource(std::string tag, std::string idlFileName, const VarnockContext& context);

// Each returns 0, or 1 when SetupResource refused the template.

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

// The name of the first struct declared on a line that begins with "struct";
// the empty text when there is none or the file cannot be read. The path is
// used as given (relative to the current directory when relative).
std::string GetStructName(std::string idlFileName);

// Replaces searchText by replacement in every line of the file and rewrites
// it, each line ending with "\n". A file that does not exist is created
// empty; one that exists but cannot be read is left as it is. The new content
// goes to a temporary file beside it, which replaces the file only once it is
// written whole; false, with the file as it was, when that fails.
bool ReplaceInFile(std::string path, std::string searchText, std::string replacement);

} // namespace corvane
