/*
 * Writes text to standard output under one process-wide mutex, so text from concurrent threads
 * does not interleave, and flushes after each write; ConsolePrint formats printf-style first.
 */
#include "platform/Console.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace corvane {

namespace {

std::mutex& ConsoleMutex()
{
    // A function-local static is built on first use, so it exists even for callers that run during
    // static initialization.
    static std::mutex mutex;
    return mutex;
}

} // namespace

void ConsoleWrite(const std::string& text)
{
    std::lock_guard<std::mutex> guard(ConsoleMutex());
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void ConsolePrint(const char* format, ...)
{
    char small[256];
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    // vsnprintf returns the full length needed, so a result of 256 or more means the text was cut
    // and must be formatted again.
    const int length = std::vsnprintf(small, sizeof small, format, arguments);
    va_end(arguments);
    std::string text;
    if (length >= 0 && static_cast<size_t>(length) < sizeof small) {
        text.assign(small, static_cast<size_t>(length));
    } else if (length >= 0) {
        // One extra byte for the terminator; the first va_list is used up, so the copy is
        // formatted. A negative length leaves the text empty.
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    ConsoleWrite(text);
}

} // namespace corvane
