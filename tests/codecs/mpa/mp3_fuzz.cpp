// Fuzz harness of the Layer III decoder behind the codec interface. The first byte
// picks the chunk size the input arrives in and the output layout.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/codec_api.h"
#include "tests/codecs/mpa/mpa_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr size_t kChunks[8] = {1, 2, 3, 7, 64, 417, 1441, 1 << 20};
  const uint8_t ctl = data[0];
  const std::vector<uint8_t> bits(data + 1, data + size);
  const bool interleave = (ctl & 0x08) != 0;
  const int32_t strict = 0;
  kvo::mpa::test::decode_api(mp3dec_api, bits, kChunks[ctl & 7], interleave, strict);
  return 0;
}
