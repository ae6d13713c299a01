// Test support for the transport's round trips: the service half answers
// query 170 with a reply (kind 2), the user-interface half counts the replies.
// Used by the main-loop test and the transport benchmark.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "client/kvo_cmd_process.h"
#include "client/kvo_ipc_ui.h"
#include "service/core/process_core.h"
#include "service/ipc/kvo_ipc_player.h"

namespace query_answers {

inline std::mutex g_mutex;
inline std::condition_variable g_cv;
inline long g_replies = 0;

inline void on_message(int32_t code, int32_t*, int32_t kind, int32_t) {
  if (code != 170 || kind != 2) return;
  std::lock_guard lock(g_mutex);
  ++g_replies;
  g_cv.notify_all();
}
inline const KvoIpcUiClient kClient = {on_message, nullptr, nullptr};

inline int answer(int32_t code, int32_t* payload, int32_t) {
  if (code == 170) {
    payload[0] = 1;
    IPC_Send_Message(6, payload, 8, 170, kvo_ipc_pvl_vidirizoz_player_get_socket(0), 0, 2);
  }
  return 1;
}

}  // namespace query_answers
