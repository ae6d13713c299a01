// Fuzz harness: random payloads of every code and kind through the user
// interface's dispatcher. Input: code offset, kind, then the payload bytes.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client/kvo_ui_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    KVO_UI_ISDBT_Init();
    return quiet;
  }();
  (void)ready;
  if (size < 2) return 0;
  const int32_t code = 110 + data[0] % 70;  // 110..179: every notification and reply
  const int32_t kind = data[1] % 4;
  size -= 2;
  if (size > 2048) size = 2048;
  // Whole words, zero past the length, as the transport hands them over.
  std::vector<int32_t> words((size + 3) / 4 + 1, 0);
  std::memcpy(words.data(), data + 2, size);
  kvo_ipc_ui_dispatch(code, words.data(), kind, static_cast<int32_t>(size));
  // Every text stays terminated.
  if (std::strlen(KVO_UI_ISDBT_Get_CurrentPresentInfo_EventName()) > 255) __builtin_trap();
  for (int i = 0; i < 10; ++i)
    if (KVO_UI_ISDBT_Get_SearchedServiceNameLen(i) > 63) __builtin_trap();
  if (std::strlen(KVO_UI_ISDBT_Get_ScannedFrequencyText1()) > 31) __builtin_trap();
  char text[147];
  KVO_UI_ISDBT_FormatSignalInfo(text);
  return 0;
}
