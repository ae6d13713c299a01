// Fuzz harness: console lines through the command-word table, the option
// parser and the support readers; whatever is posted is drained.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "client/kvo_cmd_process.h"
#include "common/kvo_msglist.h"
#include "service/core/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    KVO_PVL_VIDIRIZOZ_CMD_PROCESS_Init();
    return std::freopen("/dev/null", "w", stdout) != nullptr;
  }();
  (void)ready;
  const std::string line(reinterpret_cast<const char*>(data), size);
  KVO_PVL_VIDIRIZOZ_CUI_ProcCommand(line.c_str());
  int v = 0, x, y, w, h;
  KVO_PVL_VIDIRIZOZ_CUI_GetOption(line.c_str(), "-c", &v);
  KVO_CUI_GetOptionAttached(line.c_str(), "-i", &v);
  char text[16];
  KVO_CUI_GetString(line.c_str(), "-d", text, sizeof text);
  KVO_CUI_GetWindow(line.c_str(), &x, &y, &w, &h);
  KVO_CUI_GetOnOff(line.c_str(), &v);
  while (CommandMessage* m = KVO_PVL_VIDIRIZOZ_CMD_PROCESS_PopCommand()) KVO_Msg_Free(m);
  return 0;
}
