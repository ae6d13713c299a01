// The input stream of kvo-adec: a regular file is mapped read-only (its pages
// come straight from the page cache, with no copy into a fresh buffer);
// anything else (a pipe, a device) is read whole through the tools' common
// reader, which also refuses what cannot be used, with its reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Maps or reads the file; false (after one line on standard error) when it
  // cannot be used.
  bool open(const char* tool, const std::string& path);
  std::span<const uint8_t> bytes() const { return bytes_; }

 private:
  void* map_ = nullptr;
  size_t map_len_ = 0;
  std::vector<uint8_t> read_;
  std::span<const uint8_t> bytes_;
};
