// Fuzz harness of the parametric-stereo parser: arbitrary bits parsed as a PS
// extension of the length the first byte gives, twice (the second frame codes
// against the first), each decoded, the second run through the slots around
// its envelope borders.
#include "codecs/aac/aac_decoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void* f_alloc(size_t n) { return std::malloc(n); }
void f_free(void* p) { std::free(p); }
void* f_cpy(void* d, const void* s, size_t n) { return std::memcpy(d, s, n); }
void* f_set(void* d, int v, size_t n) { return std::memset(d, v, n); }
void* f_realloc(void* p, size_t n) { return std::realloc(p, n); }
void* f_move(void* d, const void* s, size_t n) { return std::memmove(d, s, n); }
const vqk_adec_mem_ops kMem = {f_alloc, f_free, f_cpy, f_set, f_realloc, f_move};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvo::aac;
  if (size < 2) return 0;
  const int bits = data[0] * 4;
  const int n_used = 4 + data[1] % 61;
  data += 2;
  size -= 2;
  static std::vector<uint8_t> block(aacdec_state_size());
  State* s = aacdec_create(block.data(), &kMem);
  if (!s) return 0;
  std::vector<int32_t> rows(40 * 128);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<int32_t>((i * 2654435761u) >> 3);
  int32_t right[128];
  for (int frame = 0; frame < 2; ++frame) {
    BitReader r(data, static_cast<int32_t>(size));
    if (aacdec_ps_parse(s, r, bits) < 0) continue;
    aacdec_ps_decode_params(s->ps, 32);
    // Slots of the second frame only (the first gives the parameters the
    // second's delta coding starts from), and of those the two at the start
    // and at each envelope border: slot processing is DSP work that teaches
    // the fuzzer little and costs most of its time.
    if (frame == 0) continue;
    PsState* ps = s->ps;
    int border = 0;
    for (int l = 0; l < 32; ++l) {
      if (ps->next_env < ps->env_count && l == ps->env_borders[ps->next_env]) {
        aacdec_ps_setup_mixing(ps, ps->next_env, n_used);
        ++ps->next_env;
        border = l;
      }
      if (l - border >= 2) continue;
      aacdec_ps_process_slot(ps, &rows[static_cast<size_t>(l + 2) * 128],
                             &rows[static_cast<size_t>(l + 8) * 128], right);
    }
  }
  return 0;
}
