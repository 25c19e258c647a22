#pragma once

// The library's lines on standard output. Each call writes its text whole
// and flushes it, so that a pipe or a log file shows a line as it happens
// (not when the process exits and the C library empties its buffer), and the
// lines of different threads never interleave.

#include <string>

namespace corvane {

// printf-like; the text is written as formatted, newline included.
void ConsolePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

void ConsoleWrite(const std::string& text);

} // namespace corvane
