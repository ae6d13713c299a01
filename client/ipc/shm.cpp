#include "client/ipc/shm.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace kvo::ipc {

namespace {
// The ready word (the header's third): stored with release after the data,
// loaded with acquire before it, so that a reader in the other program never
// reads a block half written.
std::atomic_ref<int32_t> ready_word(uint8_t* base) {
  return std::atomic_ref<int32_t>(*reinterpret_cast<int32_t*>(base + 8));
}

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}
}  // namespace

int SharedBlock::open(const char* get_fail, const char* attach_fail) {
  id_ = shmget(kShmKey, kShmSize, IPC_CREAT | 0600);
  if (id_ < 0) {
    say(get_fail);
    return -1;
  }
  void* p = shmat(id_, nullptr, 0);
  if (p == reinterpret_cast<void*>(-1)) {
    say(attach_fail);
    return -1;
  }
  base_ = static_cast<uint8_t*>(p);
  return 0;
}

int SharedBlock::close(bool remove, const char* detach_fail, const char* remove_fail) {
  int rc = 0;
  if (base_ && shmdt(base_) != 0) {
    say(detach_fail);
    rc = -1;
  }
  base_ = nullptr;
  if (remove && id_ >= 0 && shmctl(id_, IPC_RMID, nullptr) != 0) {
    say(remove_fail);
    rc = -1;
  }
  id_ = -1;
  return rc;
}

int SharedBlock::write(int32_t first, int32_t second, const void* data, size_t length) {
  if (!base_ || length > kShmDataSize) return -1;
  const int32_t words[2] = {first, second};
  std::memcpy(base_, words, sizeof words);
  if (length > 0 && data) std::memcpy(base_ + 12, data, length);
  ready_word(base_).store(1, std::memory_order_release);
  return 0;
}

uint8_t* SharedBlock::read() {
  if (!base_) return nullptr;
  if (ready_word(base_).exchange(0, std::memory_order_acquire) == 0) return nullptr;
  return base_ + 12;
}

}  // namespace kvo::ipc
