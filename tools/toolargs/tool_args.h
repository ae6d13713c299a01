// The tools' command lines, handled alike by every tool: --help (or -h)
// prints what the tool does, its options and an example on standard output and
// ends with status 0; an argument it cannot use is refused with one line on
// standard error naming the tool and the argument, status 2.
#pragma once

#include <string>

namespace kvo::tools {

// Whether the command line asks for help; prints HELP on standard output then.
bool wants_help(int argc, char** argv, const char* help);

// Prints "TOOL: WHAT (TOOL --help tells the options)" on standard error and
// returns 2, the status of a refused command line.
int bad_argument(const char* tool, const std::string& what);

// A whole number (decimal, or hexadecimal after 0x) within [min, max]: false
// for text with anything else in it, an empty text or a value outside.
bool read_number(const char* text, long long min, long long max, long long* value);

// From here on the libraries' lines printed on standard output go to standard
// error; the tool's own output is written with tool_printf (to the standard
// output the program started with).
void keep_stdout_for_tool();
int tool_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kvo::tools
