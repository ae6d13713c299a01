// Test support for the transport's round trips: the service half answers
// query 170 with a reply (kind 2), the user-interface half counts the replies,
// and a rig runs both halves with the service's main loop. Used by the
// main-loop test and the transport benchmark.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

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

// Both halves of the transport open and the service's main loop (console
// step, then the transport's receive step) running on a thread of its own
// until stop() or the end of the rig, which closes both halves.
class LoopRig {
 public:
  LoopRig() {
    kvo_ipc_ui_set_client(&kClient);
    kvo_ipc_ui_open();
    kvo_ipc_pvl_vidirizoz_player_set_dispatch(answer);
    kvo_ipc_pvl_vidirizoz_player_open();
    loop_ = std::thread([this] {
      while (!stop_) {
        KVO_PVL_VIDIRIZOZ_PROCESS_ProcMessage();
        kvo_ipc_pvl_vidirizoz_player_proc();
      }
    });
  }
  ~LoopRig() {
    stop();
    kvo_ipc_ui_close();
    kvo_ipc_pvl_vidirizoz_player_close();
    kvo_ipc_ui_set_client(nullptr);
    kvo_ipc_pvl_vidirizoz_player_set_dispatch(nullptr);
  }
  LoopRig(const LoopRig&) = delete;
  LoopRig& operator=(const LoopRig&) = delete;

  void stop() {
    stop_ = true;
    if (loop_.joinable()) loop_.join();
  }
  // One query and its answer; false after `limit` without it.
  bool query(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(g_mutex);
    const long want = g_replies + 1;
    lock.unlock();
    KVO_PVL_VIDIRIZOZ_CMD_PROCESS_GetCountryCodeInfo(2);
    lock.lock();
    return g_cv.wait_for(lock, limit, [&] { return g_replies >= want; });
  }

 private:
  std::thread loop_;
  std::atomic<bool> stop_{false};
};

}  // namespace query_answers
