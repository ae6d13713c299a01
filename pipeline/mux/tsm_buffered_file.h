// The muxer's buffered file over the caller's file operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pipeline/mux/tsm_api.h"

namespace kvo::mux {

// Mode words: 0x10 "r", 0x20 "w", 0x40 "a", 0x01 adds "+"; bits 8-9 add
// "t" (1) or "b" (2): 0x210 "rb", 0x220 "wb", 0x240 "ab".
enum : uint32_t {
  kModeRead = 0x10,
  kModeWrite = 0x20,
  kModeAppend = 0x40,
  kModeUpdate = 0x01,
  kModeText = 0x100,
  kModeBinary = 0x200,
  kModeRB = 0x210,
  kModeWB = 0x220,
  kModeAB = 0x240,
};

// Turns a mode word into a stdio mode string; false for an unknown combination.
bool mode_string(uint32_t mode, char out[4]);

class BufferedFile {
 public:
  BufferedFile(const tsm_file_ops& ops, size_t buffer_size);
  ~BufferedFile();
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;

  bool open(const char* name, uint32_t mode);
  bool is_open() const { return file_ != nullptr; }

  // Takes the data into the buffer (or straight to the file when it is at
  // least as large as the buffer); returns how many bytes were taken. A short
  // file write keeps the unwritten rest in the buffer.
  size_t write(const void* data, size_t n);
  size_t read(void* data, size_t n);
  bool seek(int64_t offset, int origin);
  int64_t tell();
  bool eof();
  bool flush();
  bool close();

 private:
  bool flush_pending();

  tsm_file_ops ops_;
  void* file_ = nullptr;
  std::vector<uint8_t> buffer_;
  size_t pending_ = 0;  // bytes waiting to be written
};

}  // namespace kvo::mux
