// The SysV shared-memory block both programs create and attach: a header of
// three 32-bit words (two values from the writer, then a ready flag) and a
// data area of 1 MiB. Created with mode 0600: both programs run as one user.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvo::ipc {

inline constexpr int kShmKey = 3501;
inline constexpr size_t kShmDataSize = 1024 * 1024;
inline constexpr size_t kShmSize = kShmDataSize + 12;  // 1,048,588

class SharedBlock {
 public:
  // Gets (creating when missing) and attaches the block; 0 or -1. `get_fail`
  // and `attach_fail` are the lines printed on failure.
  int open(const char* get_fail, const char* attach_fail);
  // Detaches; with `remove` also marks the block for removal. 0 or -1.
  int close(bool remove, const char* detach_fail, const char* remove_fail);
  // Writes the two header values, sets the ready flag, copies at most the data
  // area's size; -1 when not attached or the data does not fit.
  int write(int32_t first, int32_t second, const void* data, size_t length);
  // Takes what was published: clears the ready flag and returns the data
  // area; null when not attached or nothing was written since the last read.
  uint8_t* read();
  void* address() const { return base_; }
  int id() const { return id_; }

 private:
  int id_ = -1;
  uint8_t* base_ = nullptr;
};

}  // namespace kvo::ipc
