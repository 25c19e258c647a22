#include "platform/Utility.h"

#include <chrono>
#include <cstdint>
#include <sstream>
#include <thread>

namespace corvane {

namespace {

// On Windows a negative duration converts to an almost endless wait; here
// it simply does not sleep.
void SleepMilliseconds(int64_t milliseconds)
{
    if (milliseconds < 0)
        return;
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    // sleep_for resumes after a signal interrupts it, so the full time passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int MatchHere(const char* pattern, const char* text);

int MatchStar(char c, const char* pattern, const char* text)
{
    for (;;) {
        if (MatchHere(pattern, text))
            return 1;
        if (*text == '\0' || (*text != c && c != '.'))
            return 0;
        ++text;
    }
}

int MatchHere(const char* pattern, const char* text)
{
    if (pattern[0] == '\0')
        return 1;
    if (pattern[1] == '*')
        return MatchStar(pattern[0], pattern + 2, text);
    if (pattern[0] == '$' && pattern[1] == '\0')
        return *text == '\0' ? 1 : 0;
    if (*text != '\0' && (pattern[0] == '.' || pattern[0] == *text))
        return MatchHere(pattern + 1, text + 1);
    return 0;
}

} // namespace

int SleepMs(int milliseconds)
{
    SleepMilliseconds(milliseconds);
    return 0;
}

int SleepSec(int seconds)
{
    SleepMilliseconds(static_cast<int64_t>(seconds) * 1000);
    return 0;
}

void SleepFor(int milliseconds)
{
    SleepMilliseconds(milliseconds);
}

std::string IntToString(int value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

int StringToInt(const std::string& text)
{
    // On failure the stream stores 0, on overflow the nearest limit.
    int value = 0;
    std::istringstream in(text);
    in >> value;
    return value;
}

int IsLittleEndian()
{
    const uint32_t one = 1;
    return *reinterpret_cast<const unsigned char*>(&one) == 1 ? 1 : 0;
}

std::vector<std::string> Split(std::string text, char delimiter, int maxPieces)
{
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    std::string::size_type start = 0;
    std::string::size_type found = text.find(delimiter, 1);
    while (found != std::string::npos && maxPieces > 1) {
        pieces.push_back(text.substr(start, found - start));
        start = found;
        found = text.find(delimiter, found + 1);
        --maxPieces;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

std::string& Trim(std::string& text)
{
    const std::string::size_type first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return text;
    }
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, first);
    return text;
}

int RegexMatch(const char* pattern, const char* text)
{
    if (pattern == nullptr || text == nullptr)
        return 0;
    if (pattern[0] == '^')
        return MatchHere(pattern + 1, text);
    do {
        if (MatchHere(pattern, text))
            return 1;
    } while (*text++ != '\0');
    return 0;
}

} // namespace corvane
