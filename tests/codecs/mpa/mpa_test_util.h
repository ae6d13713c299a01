// Helpers of the MPEG audio decoder tests: files, PCM comparison, feeding a
// decoder in chunks.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kvo::mpa::test {

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Samples are little-endian whatever the host's byte order: the bytes 34 12 become 0x1234. An odd
// last byte is dropped.
inline std::vector<int16_t> read_pcm(const std::string& path) {
  std::vector<uint8_t> b = read_bytes(path);
  std::vector<int16_t> out(b.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return out;
}

// Returns an empty string when the folder's LICENSE file cannot be opened, which tells the caller
// that the test data is absent.
inline std::string mpeg_audio_dir() {
  std::string d = KVO_TESTDATA_DIR "/mpeg-audio";
  std::ifstream probe(d + "/LICENSE");
  return probe ? d : std::string();
}

// All fields stay 0 when nothing overlaps, which looks like a perfect match, so `compared` has to
// be read along with the differences.
struct PcmDiff {
  size_t compared = 0;
  int max_abs = 0;
  double rms = 0;  // in LSB
};

// Sample i of `got` is held against sample i + offset_ref of `ref`, up to the end of the shorter
// one. Surplus samples are not reported as a difference.
inline PcmDiff compare_pcm(const std::vector<int16_t>& got, const std::vector<int16_t>& ref,
                           size_t offset_ref = 0) {
  PcmDiff d;
  double sum = 0;
  for (size_t i = 0; i + offset_ref < ref.size() && i < got.size(); ++i) {
    int e = std::abs(int(got[i]) - int(ref[i + offset_ref]));
    if (e > d.max_abs) d.max_abs = e;
    // The error can reach 65535, whose square does not fit in an int, so the product is formed in
    // double.
    sum += double(e) * e;
    ++d.compared;
  }
  d.rms = d.compared ? std::sqrt(sum / d.compared) : 0;
  return d;
}

}  // namespace kvo::mpa::test

#include <cstdlib>
#include <cstring>

#include "codecs/codec_api.h"

namespace kvo::mpa::test {

// Allocation callbacks that count, and can be told to fail the n-th call.
struct CountingAlloc {
  // The counters are static and shared by every decoder in the process, so a test that looks at
  // them has to call reset() first.
  static inline int allocs = 0, frees = 0, fail_at = -1;
  static void* alloc(size_t n) {
    // The count starts at 0, so fail_at = 0 fails the first call after reset() and -1 fails none.
    // The failed call is counted as well.
    if (allocs++ == fail_at) return nullptr;
    return std::malloc(n);
  }
  static void free(void* p) {
    ++frees;
    std::free(p);
  }
  static void* cpy(void* d, const void* s, size_t n) { return std::memcpy(d, s, n); }
  static void* set(void* d, int v, size_t n) { return std::memset(d, v, n); }
  // Reallocations go uncounted and cannot be made to fail.
  static void* re(void* p, size_t n) { return std::realloc(p, n); }
  static void* move(void* d, const void* s, size_t n) { return std::memmove(d, s, n); }
  static void reset() { allocs = frees = 0, fail_at = -1; }
  static vqk_adec_mem_ops ops() { return {alloc, free, cpy, set, re, move}; }
};

// One decoder instance behind the codec interface, fed like the audio decoder
// component does: unconsumed bytes are kept and the next input appended.
struct ApiDecoder {
  vqk_adec_codec_fn fn;
  void* handle = nullptr;
  vqk_adec_stream_rec stream{};
  vqk_adec_pcm_rec pcm{};
  // Room for two channels of 2304 samples. The planar form puts the second channel at offset 2304,
  // and take() relies on the same split. The pcm record points into this vector, so it must not be
  // resized.
  std::vector<int16_t> buf = std::vector<int16_t>(2 * 1152 * 2);
  int32_t create_result = 0;

  explicit ApiDecoder(vqk_adec_codec_fn f, bool interleave = true, int32_t strict = 0) : fn(f) {
    vqk_adec_init_rec init{};
    init.stream = &stream;
    init.pcm = &pcm;
    init.mem = CountingAlloc::ops();
    init.object_type = strict;
    pcm.interleave = interleave ? 1 : 0;
    pcm.bits_per_sample = 16;
    pcm.routing[VQK_POS_FRONT_LEFT] = 1;
    pcm.routing[VQK_POS_FRONT_RIGHT] = 2;
    pcm.buffers[0] = buf.data();
    pcm.buffers[1] = buf.data() + 1152 * 2;
    // The result is kept for the caller to check, since a constructor cannot return it. If the
    // handle stays null, the destructor sends no close.
    create_result = fn(VQK_ADEC_OP_CREATE, &handle, &init, nullptr);
  }
  ~ApiDecoder() {
    if (handle) fn(VQK_ADEC_OP_CLOSE, &handle, nullptr, nullptr);
  }
  // `stream.bytes` goes in as the size of the input; decode_api reads it back as the number of
  // bytes left unconsumed.
  int32_t decode(const uint8_t* data, int32_t n) {
    stream.data = data;
    stream.bytes = n;
    return fn(VQK_ADEC_OP_DECODE, &handle, &stream, &pcm);
  }
  // Appends the frame just decoded, interleaved.
  void take(std::vector<int16_t>& out) const {
    const int n = pcm.samples_per_channel, ch = pcm.channels;
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < ch; ++c)
        out.push_back(pcm.interleave ? buf[size_t(i) * ch + c] : buf[size_t(c) * 1152 * 2 + i]);
  }
};

struct ApiRun {
  std::vector<int16_t> pcm;
  std::vector<int32_t> results;  // every decode result other than need-more
  int frames = 0;
};

// Decodes `bits` arriving `chunk` bytes at a time through the codec interface.
inline ApiRun decode_api(vqk_adec_codec_fn fn, const std::vector<uint8_t>& bits, size_t chunk,
                         bool interleave = true, int32_t strict = 0) {
  ApiDecoder d(fn, interleave, strict);
  ApiRun run;
  std::vector<uint8_t> held;
  size_t fed = 0;
  // The two codecs report a lack of input with different codes, so the value depends on which
  // function is under test.
  const int32_t need_more =
      fn == mp2dec_api ? VQK_ADEC_ERR_NEED_MORE_L2 : VQK_ADEC_ERR_NEED_MORE_L3;
  for (;;) {
    int32_t rc = need_more;
    bool progress = false;
    if (!held.empty()) {
      rc = d.decode(held.data(), int32_t(held.size()));
      progress = d.stream.bytes < int32_t(held.size());
      // Drops the consumed front and keeps the tail: with 1000 bytes held and 200 left over, the
      // first 800 go.
      held.erase(held.begin(), held.end() - d.stream.bytes);
    }
    if (rc == VQK_ADEC_OK || rc == VQK_ADEC_OK_WITH_CONDITION) {
      ++run.frames;
      d.take(run.pcm);
    }
    if (rc != need_more) run.results.push_back(rc);
    // New input is added only when the decoder asks for it, holds nothing or consumed nothing.
    // Without the last condition an error that consumes no bytes would repeat forever.
    if (rc == need_more || held.empty() || !progress) {
      // The only way out of the loop: the input is used up and the held bytes yield no more.
      // `chunk` must not be 0, or this point would never be reached.
      if (fed >= bits.size()) break;
      const size_t n = std::min(chunk, bits.size() - fed);
      held.insert(held.end(), bits.begin() + fed, bits.begin() + fed + n);
      fed += n;
    }
  }
  return run;
}

}  // namespace kvo::mpa::test
