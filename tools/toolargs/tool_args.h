// The tools' command lines, handled alike by every tool: --help (or -h)
// prints what the tool does, its options and an example on standard output and
// ends with status 0; an argument it cannot use is refused with one line on
// standard error naming the tool and the argument, status 2.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

namespace kvo::tools {

// An option a tool takes, and how many values follow it on the command line.
struct Option {
  const char* name;
  int values = 0;
};

// The first look at a command line, before the tool does anything else (no
// platform root, no file, no library started): --help (or -h) prints HELP on
// standard output and gives 0; an option the tool does not take (an argument
// starting with '-' that is not in OPTIONS; "-" and negative numbers are
// operands) is refused with bad_argument and gives 2. Otherwise nothing: the
// tool reads its arguments itself. The values of a known option are passed
// over whatever they look like. "--" ends the options, and so does the first
// operand when options_end_at_operand (the rest is another program's command
// line).
std::optional<int> check_options(const char* tool, int argc, char** argv, const char* help,
                                 std::initializer_list<Option> options,
                                 bool options_end_at_operand = false);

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
