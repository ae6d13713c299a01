// kvo-display: the display output calls on the stand-in platform.
//
//   kvo-display [--root DIR] get
//   kvo-display [--root DIR] select MODE [HDMIRES]
//   kvo-display [--root DIR] default MODE
//   kvo-display [--root DIR] composite CODE
//   kvo-display [--root DIR] cycle
//   kvo-display [--root DIR] prop get NAME
//   kvo-display [--root DIR] prop set NAME VALUE
//
// Each command runs its calls, then prints the output properties, the output
// mode, the composite standard and the resolution.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "avout/output/kvo_display_output.h"
#include "platform/kvo_extend_display.h"
#include "platform/platform_root.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"
#include "platform/standins.h"
#include "tools/toolargs/tool_args.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-display [--root DIR] get | select MODE [HDMIRES] | default MODE |\n"
    "                   composite CODE | cycle | prop get NAME | prop set NAME VALUE\n"
    "Runs the display output calls on the stand-in platform, then prints the output\n"
    "properties, the output mode, the composite standard and the resolution.\n"
    "  --root DIR            the platform root (an existing folder; default:\n"
    "                        KVO_PLATFORM_ROOT)\n"
    "  get                   the state only\n"
    "  select MODE [HDMIRES] selects an output mode (1 HDMI, 2 composite, ...)\n"
    "  default MODE          selects an output's default\n"
    "  composite CODE        changes the composite standard\n"
    "  cycle                 one step of the output cycle\n"
    "  prop get NAME, prop set NAME VALUE  a system property\n"
    "example: kvo-display --root build/run-root get\n";

// Gives back 2 so that main can return it directly as the exit status. A root, property read or
// property write that fails ends with 1 instead, so a caller can tell a wrong command line from a
// failed call.
int usage() {
  std::fprintf(
      stderr,
      "usage: kvo-display [--root DIR] get | select MODE [HDMIRES] | default MODE | composite CODE | cycle |\n"
      "                   prop get NAME | prop set NAME VALUE\n");
  return 2;
}

// Accepts a whole decimal integer from -1000000000 to 1000000000 and leaves out alone otherwise.
// For "12x" strtol stops at the x, so *end is not zero and the text is refused. A number too long
// for long is clamped by strtol to its limit, which lies outside the range too. The bounds also
// keep the cast to int exact.
bool number(const std::string& text, int& out) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < -1000000000L || v > 1000000000L) return false;
  out = static_cast<int>(v);
  return true;
}

void print_state() {
  static const char* const names[] = {
      "persist.sys.output_mode",
      "persist.sys.composite_mode",
      "persist.sys.composite_resize",
      "persist.sys.composite_detected",
      "persist.sys.hdmi_resolution",
      "persist.sys.hdmi_auto_select",
      "persist.sys.hdmi_resize",
      "persist.sys.hdmi_detected",
      "persist.sys.component_detected",
      "persist.sys.spdif_setting",
      "kvo.hdmi.720p.fixed",
      "kvo.alsa.sampling_rate",
      "persist.sys.hdmi_detected_res",
  };
  for (const char* name : names) {
    // Declared inside the loop so that each name starts from an empty buffer and cannot show the
    // text of the one before.
    char value[KVO_PROPERTY_VALUE_MAX] = {};
    property_get(name, value, "");
    kvo::tools::tool_printf("%s=%s\n", name, value);
  }
  int mode = KVO_ExtendDisplay_GetOutputMode();
  kvo::tools::tool_printf("output mode: %d (%s)\n", mode, kvo_display_output_mode_name(mode));
  int standard = kvo_display_extend_device_current_composite();
  kvo::tools::tool_printf("composite standard: %d (%s)\n", standard,
                          kvo_display_composite_name(standard));
  int w = 0, h = 0;
  // The size counts only when the call returns 0; with any other result w and h are ignored and
  // "none" is printed.
  if (KVO_ExtendDisplay_GetResolution(&w, &h) == 0)
    kvo::tools::tool_printf("resolution: %dx%d\n", w, h);
  else
    kvo::tools::tool_printf("resolution: none\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto done =
          kvo::tools::check_options("kvo-display", argc, argv, kHelp, {{"--root", 1}}))
    return *done;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    // What is not --root with its value is collected in order, so the option may stand before,
    // between or after the words of the command.
    if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      if (!kvo::tools::use_root("kvo-display", argv[++i])) return 1;
    } else {
      args.emplace_back(argv[i]);
    }
  }
  if (args.empty()) return usage();
  // The libraries' lines go to standard error, the tool's results to standard
  // output.
  kvo::tools::keep_stdout_for_tool();
  kvo::platform::install_standins();
  kvo_display_extend_device_get_dispoutput_mode_init();
  kvo_display_extend_device_get_composite_mode();

  const std::string& cmd = args[0];
  int a = 0, b = 0;
  // The body is empty on purpose: get needs only the print_state call at the end. The argument
  // count is part of each condition, so "get x" falls through the whole chain to usage.
  if (cmd == "get" && args.size() == 1) {
  } else if (cmd == "select" && (args.size() == 2 || args.size() == 3) && number(args[1], a) &&
             (args.size() == 2 || number(args[2], b))) {
    // Without HDMIRES the second argument is 125, not the 0 that b starts with.
    if (args.size() == 2) b = 125;
    // A failure is only reported. The state is still printed afterwards and the exit status stays
    // 0, as for default and composite.
    if (KVO_ExtendDisplay_SelectOutput(a, b) != 0)
      std::fprintf(stderr, "kvo-display: the selection failed\n");
  } else if (cmd == "default" && args.size() == 2 && number(args[1], a)) {
    if (KVO_ExtendDisplay_SelectOutputDefault(a) != 0)
      std::fprintf(stderr, "kvo-display: the selection failed\n");
  } else if (cmd == "composite" && args.size() == 2 && number(args[1], a)) {
    if (kvo_display_extend_device_change_composite_mode(a) != 0)
      std::fprintf(stderr, "kvo-display: the composite change failed\n");
  } else if (cmd == "cycle" && args.size() == 1) {
    // The cycle state of the current outputs, then one step.
    int mode = KVO_ExtendDisplay_GetOutputMode();
    char value[KVO_PROPERTY_VALUE_MAX] = {};
    property_get("persist.sys.composite_mode", value, "");
    // Modes 0 and 1 are their own cycle states; other modes are split by the composite property.
    // Mode 2 with the property at "1" gives state 3, and with "0", or a text that atoi reads as 0,
    // state 2.
    int state = mode == 0 ? 0 : mode == 1 ? 1 : (std::atoi(value) == 1 ? 3 : 2);
    KVO_OutputCycle_SetState(state);
    // The step starts from the state set just before, so the line shows that state and the one
    // KVO_OutputCycle_Next returns.
    kvo::tools::tool_printf("output cycle: %d -> %d\n", state, KVO_OutputCycle_Next());
  } else if (cmd == "prop" && args.size() == 3 && args[1] == "get") {
    char value[KVO_PROPERTY_VALUE_MAX] = {};
    if (property_get(args[2].c_str(), value, "") < 0) return 1;
    kvo::tools::tool_printf("%s=%s\n", args[2].c_str(), value);
    // Leaves before print_state, so the output is the single NAME=VALUE line.
    return 0;
  } else if (cmd == "prop" && args.size() == 4 && args[1] == "set" && number(args[3], a)) {
    // prop_set is given the parsed integer, so a VALUE that is not a number ends in usage. After a
    // successful set the state is printed, but NAME appears there only if it is in the list of
    // print_state.
    if (prop_set(args[2].c_str(), a) != 0) {
      std::fprintf(stderr, "kvo-display: cannot set %s\n", args[2].c_str());
      return 1;
    }
  } else {
    return usage();
  }
  print_state();
  return 0;
}
