/*
 * Collects small writes in memory and hands them to the caller's file operations in larger blocks.
 * Bytes not yet handed over sit at the front of buffer_ and are counted by pending_. Reads and
 * seeks flush them first so that the file position matches, and closing or destroying the object
 * flushes them too.
 */
#include "pipeline/mux/tsm_buffered_file.h"

#include <cstring>

namespace kvo::mux {

bool mode_string(uint32_t mode, char out[4]) {
  const char* base = nullptr;
  switch (mode & 0xF0) {
    case kModeRead: base = "r"; break;
    case kModeWrite: base = "w"; break;
    case kModeAppend: base = "a"; break;
    default: return false;
  }
  uint32_t kind = (mode >> 8) & 0x3;
  // Refuses undefined bits and text combined with binary. The longest result, such as "r+b", has
  // three characters, so with its terminator it just fills out[4].
  if ((mode & 0x0E) != 0 || (mode & ~0x3FFu) != 0 || kind == 3) return false;
  std::strcpy(out, base);
  if (mode & kModeUpdate) std::strcat(out, "+");
  if (kind == 1) std::strcat(out, "t");
  if (kind == 2) std::strcat(out, "b");
  return true;
}

BufferedFile::BufferedFile(const tsm_file_ops& ops, size_t buffer_size)
    : ops_(ops), buffer_(buffer_size) {}

BufferedFile::~BufferedFile() { close(); }

bool BufferedFile::open(const char* name, uint32_t mode) {
  char m[4];
  if (!name || !ops_.open || !mode_string(mode, m)) return false;
  file_ = ops_.open(name, m);
  pending_ = 0;
  return file_ != nullptr;
}

bool BufferedFile::flush_pending() {
  size_t done = 0;
  while (done < pending_) {
    size_t n = ops_.write(buffer_.data() + done, 1, pending_ - done, file_);
    if (n == 0) break;
    done += n;
  }
  // Unsent bytes move to the front, so a later flush resumes in order: with 512 pending and 200
  // taken, 312 remain at offset 0.
  std::memmove(buffer_.data(), buffer_.data() + done, pending_ - done);
  pending_ -= done;
  return pending_ == 0;
}

size_t BufferedFile::write(const void* data, size_t n) {
  if (!file_) return 0;
  auto* p = static_cast<const uint8_t*>(data);
  if (pending_ + n > buffer_.size() && !flush_pending()) {
    // The file took less than asked: take what still fits.
    size_t room = buffer_.size() - pending_;
    size_t k = std::min(room, n);
    std::memcpy(buffer_.data() + pending_, p, k);
    pending_ += k;
    return k;
  }
  // The buffer is empty here, since any pending bytes would have forced the flush above, so
  // writing directly cannot overtake earlier data.
  if (n >= buffer_.size()) return ops_.write(p, 1, n, file_);
  std::memcpy(buffer_.data() + pending_, p, n);
  pending_ += n;
  return n;
}

size_t BufferedFile::read(void* data, size_t n) {
  if (!file_) return 0;
  if (pending_ && !flush_pending()) return 0;
  return ops_.read(data, 1, n, file_);
}

bool BufferedFile::seek(int64_t offset, int origin) {
  if (!file_) return false;
  if (pending_ && !flush_pending()) return false;
  return ops_.seek(file_, offset, origin) == 0;
}

int64_t BufferedFile::tell() {
  if (!file_) return -1;
  int64_t pos = ops_.tell(file_);
  // Counts pending bytes as already written.
  return pos < 0 ? pos : pos + static_cast<int64_t>(pending_);
}

bool BufferedFile::eof() { return !file_ || (pending_ == 0 && ops_.eof(file_) != 0); }

bool BufferedFile::flush() {
  if (!file_) return false;
  bool ok = flush_pending();
  if (ops_.flush) ops_.flush(file_);
  return ok;
}

bool BufferedFile::close() {
  if (!file_) return true;
  bool ok = flush();
  ops_.close(file_);
  file_ = nullptr;
  return ok;
}

}  // namespace kvo::mux
