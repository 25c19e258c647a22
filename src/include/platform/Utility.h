#pragma once

// Small stateless helpers shared by the library and by Varnock. This header
// and its source depend on nothing else of ours, so Varnock can compile them
// in without linking the library.

#include <string>
#include <vector>

namespace corvane {

// Sleeps. A negative duration does not sleep at all; 0 gives up the rest of
// the time slice.
int SleepMs(int milliseconds);
int SleepSec(int seconds);
void SleepFor(int milliseconds);

// Decimal text of value, as a standard stream writes it.
std::string IntToString(int value);
// The integer a standard stream reads from the start of text; 0 when the text
// does not begin with a number.
int StringToInt(const std::string& text);

// 1 when the host stores the least significant byte first, 0 otherwise.
int IsLittleEndian();

// Splits text at delimiter, searching from index 1 on: the first piece ends
// before the first split point and every later piece begins with its
// delimiter. At most maxPieces pieces; the empty text gives none.
std::vector<std::string> Split(std::string text, char delimiter, int maxPieces);

// Removes leading and trailing blanks (' ' only) in place.
std::string& Trim(std::string& text);

// 1 when pattern matches somewhere in text. Operators: '^' (leading anchor),
// '$' (trailing anchor), '.' (any character) and "c*" (zero or more c).
// A null pattern or text gives 0.
int RegexMatch(const char* pattern, const char* text);

} // namespace corvane
