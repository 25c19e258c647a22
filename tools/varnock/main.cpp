/*
 * Program entry: passes the arguments after the program name to RunVarnock with a context that
 * prints to the console, really sleeps and works in the current directory.
 */
#include "Varnock.h"

#include "platform/Utility.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const corvane::VarnockContext context{std::cout, std::cerr,
                                          [](int milliseconds) { corvane::SleepMs(milliseconds); }, {}, {}};
    return corvane::RunVarnock(args, context);
}
