// Fuzz harness of the LATM/LOAS demultiplexer: the first byte picks the mode
// and the piece size; the parser is created from the first piece and fed the
// rest in pieces, as the codec glue does.
#include "codecs/latm/latm.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void* f_alloc(size_t n) { return std::malloc(n); }
void f_free(void* p) { std::free(p); }
void* f_cpy(void* d, const void* s, size_t n) { return std::memcpy(d, s, n); }
void* f_set(void* d, int v, size_t n) { return std::memset(d, v, n); }
void* f_realloc(void* p, size_t n) { return std::realloc(p, n); }
void* f_move(void* d, const void* s, size_t n) { return std::memmove(d, s, n); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvo::latm;
  if (size < 2) return 0;
  const int mode = data[0] & 3;
  const size_t piece = 1 + static_cast<size_t>(data[1]) * ((data[0] >> 2) + 1);
  data += 2;
  size -= 2;
  const vqk_adec_mem_ops mem = {f_alloc, f_free, f_cpy, f_set, f_realloc, f_move};
  int32_t rate = 0, channels = 0;
  const size_t first = piece < size ? piece : size;
  latm_parser* p =
      latm_create(size ? data : nullptr, static_cast<int32_t>(first), &rate, &channels, &mem, mode);
  if (!p) return 0;
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = piece < size - at ? piece : size - at;
    const uint8_t* out = nullptr;
    int32_t len = 0;
    int32_t rc = latm_get_frame(p, data + at, static_cast<int32_t>(n), &out, &len, 0);
    if (rc > 0 && (!out || len != rc)) std::abort();
    if (len > 0) {
      volatile uint8_t sink = out[len - 1];
      (void)sink;
    }
  }
  latm_destroy(p);
  return 0;
}
