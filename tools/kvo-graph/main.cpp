// kvo-graph [--root DIR] [--cycles N]
//
// Builds the service's graph (mode 1) from the components this build has, on
// the stand-in devices under the platform root, and runs it through its life
// N times: load, tunnels, Idle, Executing, Idle, Loaded, free. After every
// routine it prints the state of each slot. Exit 1 names the first routine
// and component that failed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pipeline/graph/kvo_omx_graph.h"
#include "pipeline/graph/kvo_pvl_api.h"
#include "pipeline/omx/omx_base_component.h"
#include "platform/platform_root.h"
#include "platform/standins.h"
#include "service/managers/kvo_service_hooks.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"

namespace {

constexpr const char* kHelp =
    "usage: kvo-graph [--root DIR] [--cycles N]\n"
    "Builds the service's graph (mode 1) from the components this build has, on the\n"
    "stand-in devices under the platform root, and runs it through its life N times:\n"
    "load, tunnels, Idle, Executing, Idle, Loaded, free. After every routine it\n"
    "prints the state of each slot; status 1 names the first routine and component\n"
    "that failed.\n"
    "  --root DIR  the platform root (an existing folder; default: KVO_PLATFORM_ROOT)\n"
    "  --cycles N  how many times (default 1)\n"
    "example: kvo-graph --root build/run-root --cycles 2\n";

int usage(const std::string& what) { return kvo::tools::bad_argument("kvo-graph", what); }

// The slots that are printed and searched, in this order. Slot 3 is not among them, so a component
// there would show up in neither the state lines nor the failure message.
const uint32_t kSlots[] = {1, 2, 4, 5, 6, 7, 8};

const char* state_name(OMX_STATETYPE s) {
  switch (s) {
    case OMX_StateLoaded: return "Loaded";
    case OMX_StateIdle: return "Idle";
    case OMX_StateExecuting: return "Executing";
    case OMX_StatePause: return "Pause";
    case OMX_StateWaitForResources: return "WaitForResources";
    default: return "Invalid";
  }
}

OMX_STATETYPE state_of(uint32_t type) {
  OMX_COMPONENTTYPE* h = kvo_omx_get_component(type);
  // Preset so that an empty slot, or a GetState that fails without storing a state, reads as
  // Invalid.
  OMX_STATETYPE s = OMX_StateInvalid;
  if (h != nullptr) h->GetState(h, &s);
  return s;
}

void print_states(int cycle, const char* routine) {
  std::printf("cycle %d %-22s", cycle, routine);
  for (uint32_t t : kSlots) {
    // An empty slot prints "-", which keeps it apart from a component that is present but Invalid.
    if (kvo_omx_get_component(t) == nullptr)
      std::printf(" %s=-", kvo_omx_handle_name(t));
    else
      std::printf(" %s=%s", kvo_omx_handle_name(t), state_name(state_of(t)));
  }
  std::printf(" graph=%u\n", kvo_omx_get_graph_state());
  // Pushes the line out before the next routine starts, so the last states stay visible if that
  // routine hangs or crashes, even when output goes to a pipe.
  std::fflush(stdout);
}

// The first slot (in graph order) that did not reach the state.
const char* laggard(OMX_STATETYPE target, bool tuner_too) {
  for (uint32_t t : kSlots) {
    if (kvo_omx_get_component(t) == nullptr) continue;
    // Slot 1 counts only on request; the caller below passes false, so a failure is never put down
    // to it.
    if (t == 1 && !tuner_too) continue;
    if (state_of(t) != target) return kvo_omx_handle_name(t);
  }
  // Reached when a routine reported an error although every slot looked at is in the target state.
  return "(none)";
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto done = kvo::tools::check_options("kvo-graph", argc, argv, kHelp,
                                                  {{"--root", 1}, {"--cycles", 1}}))
    return *done;
  int cycles = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      if (!kvo::tools::use_root("kvo-graph", argv[++i])) return 1;
    } else if (std::strcmp(argv[i], "--cycles") == 0 && i + 1 < argc) {
      long long n = 0;
      // The upper bound keeps the value well within int for the cast below.
      if (!kvo::tools::read_number(argv[++i], 1, 1000000, &n))
        return usage(std::string("--cycles ") + argv[i] + " is not a count of 1 or more");
      cycles = static_cast<int>(n);
    } else {
      return usage(argv[i][0] == '-' ? std::string(argv[i]) + " needs a value"
                                     : std::string("unexpected argument ") + argv[i]);
    }
  }
  // Done once for the whole run; only the graph and its components are made anew in each cycle, so
  // a second cycle shows whether the first one left something behind.
  kvo::platform::install_standins();
  kvo_service_register_components();
  KVO_PvL_TUNER_Init(1, 9);

  for (int c = 1; c <= cycles; ++c) {
    struct Step {
      const char* name;
      OMX_ERRORTYPE (*run)();
      // Used only to pick the slot named in a failure message. Whether a step passed is decided by
      // the routine's return value alone.
      OMX_STATETYPE target;
    };
    if (kvo_omx_create_graph() != 0) {
      std::fprintf(stderr, "kvo-graph: cannot create the graph\n");
      return 1;
    }
    kvo_omx_set_graph_mode(1);
    kvo_omx_select_demux_ctor(1);
    kvo_omx_load_components(KVO_OMX_MASK_ALL);
    print_states(c, "load");
    // The order follows the OpenMAX state machine: tunnels are set up while the components are
    // Loaded, and Executing is entered and left through Idle. Each routine relies on the state the
    // one before it reached, so the rows cannot be reordered.
    const Step steps[] = {
        {"tunnels", kvo_omx_setup_tunnel, OMX_StateLoaded},
        {"Loaded->Idle", kvo_omx_set_state_idle, OMX_StateIdle},
        {"Idle->Executing", kvo_omx_set_state_executing, OMX_StateExecuting},
        {"Executing->Idle", kvo_omx_set_state_idle_from_executing, OMX_StateIdle},
        {"Idle->Loaded", kvo_omx_set_state_loaded, OMX_StateLoaded},
    };
    for (const Step& s : steps) {
      const OMX_ERRORTYPE err = s.run();
      // Printed before the result is tested, so a failing step still shows where each slot
      // stopped.
      print_states(c, s.name);
      const bool is_loaded_result = s.run == kvo_omx_set_state_loaded;
      // A result of -1 is accepted from the Idle->Loaded routine only. The same -1 from
      // Loaded->Idle is a failure, printed as 0xffffffff, and so is any other error from
      // Idle->Loaded.
      if (err != OMX_ErrorNone && !(is_loaded_result && static_cast<int32_t>(err) == -1)) {
        // The laggard is looked up before the teardown, while the components can still be asked
        // for their state.
        std::fprintf(stderr, "kvo-graph: cycle %d: %s failed (0x%x) at %s\n", c, s.name,
                     static_cast<unsigned>(err), laggard(s.target, false));
        kvo_omx_teardown();
        return 1;
      }
    }
    // The result is kept and tested only after the graph is destroyed, so a failed free still
    // prints its states and takes the graph down before the program ends.
    const OMX_ERRORTYPE err = kvo_omx_free_components(KVO_OMX_MASK_ALL);
    print_states(c, "free");
    kvo_omx_destroy_graph();
    if (err != OMX_ErrorNone) {
      std::fprintf(stderr, "kvo-graph: cycle %d: freeing the components failed (0x%x)\n", c,
                   static_cast<unsigned>(err));
      return 1;
    }
  }
  return 0;
}
