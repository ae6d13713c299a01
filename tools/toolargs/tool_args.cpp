/*
 * Checks command lines and parses numbers for the tools, and can split a tool's own output from
 * everything else written to stdout. Option checking yields an exit status when the tool should
 * stop (0 after help, 2 for a bad option) and nothing when it should go on. Once
 * keep_stdout_for_tool has succeeded, tool_printf writes to the saved stream; until then it uses
 * plain stdout.
 */
#include "tools/toolargs/tool_args.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string>

namespace kvo::tools {

namespace {
std::FILE* g_tool_out = nullptr;
}

bool wants_help(int argc, char** argv, const char* help) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(help, stdout);
      return true;
    }
  return false;
}

std::optional<int> check_options(const char* tool, int argc, char** argv, const char* help,
                                 std::initializer_list<Option> options,
                                 bool options_end_at_operand) {
  // Help first, wherever it stands among the options: a bad option beside it
  // does not hide it.
  std::optional<std::string> unknown;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      std::fputs(help, stdout);
      return 0;
    }
    // A lone "-" and negative numbers such as "-5" count as operands, not options.
    const bool operand =
        a.size() < 2 || a[0] != '-' || std::isdigit(static_cast<unsigned char>(a[1])) != 0;
    if (operand) {
      if (options_end_at_operand) break;
      continue;
    }
    const Option* known = nullptr;
    for (const Option& o : options)
      if (a == o.name) known = &o;
    if (known == nullptr) {
      if (!unknown) unknown = a;
      continue;
    }
    // Steps over the option's values, so in "--skip --help" the second word is not taken as a help
    // request.
    i += known->values;
  }
  if (unknown) return bad_argument(tool, "unknown option " + *unknown);
  return std::nullopt;
}

int bad_argument(const char* tool, const std::string& what) {
  std::fprintf(stderr, "%s: %s (%s --help tells the options)\n", tool, what.c_str(), tool);
  return 2;
}

bool read_number(const char* text, long long min, long long max, long long* value) {
  if (text == nullptr || *text == '\0') return false;
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex && text[2] == '\0') return false;
  // strtoll alone would accept leading blanks. A sign passes only in decimal: "-0x10" fails at the
  // 'x'.
  for (const char* p = hex ? text + 2 : text; *p != '\0'; ++p) {
    const bool sign = p == text && (*p == '-' || *p == '+');
    if (!sign && !(hex ? std::isxdigit(static_cast<unsigned char>(*p))
                       : std::isdigit(static_cast<unsigned char>(*p))))
      return false;
  }
  // strtoll reports overflow through errno but does not clear it on success.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
}

void keep_stdout_for_tool() {
  if (g_tool_out != nullptr) return;
  // Text already buffered must reach the real stdout before descriptor 1 is redirected to stderr.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  if (saved < 0) return;
  g_tool_out = fdopen(saved, "w");
  if (g_tool_out == nullptr) {
    close(saved);
    return;
  }
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

int tool_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::FILE* out = g_tool_out != nullptr ? g_tool_out : stdout;
  const int n = std::vfprintf(out, format, ap);
  va_end(ap);
  std::fflush(out);
  return n;
}

}  // namespace kvo::tools
