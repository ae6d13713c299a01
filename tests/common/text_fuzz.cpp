// Feeds arbitrary bytes to the Unicode converters and the monitor frame codec:
// no read or write may leave the buffers given.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/kvo_unicode.h"
#include "common/monitor_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks an output size, so that short outputs are tried too.
  size_t out_size = size ? data[0] % 64 : 0;
  std::vector<unsigned char> text(data, data + size);

  std::vector<unsigned char> units(out_size);
  KVO_Utf8ToUnicodeLE(text.data(), units.data(), static_cast<int>(text.size()), units.size());

  std::string zstr(reinterpret_cast<const char*>(data), size);  // stops at the first zero
  KVO_Utf8ToUnicodeString(zstr.c_str(), units.data(), units.size());

  // The bytes as big-endian units, ended by a zero unit.
  std::vector<unsigned char> ucs2(text);
  if (ucs2.size() % 2) ucs2.push_back(0);
  ucs2.push_back(0);
  ucs2.push_back(0);
  std::vector<char> utf8(out_size);
  KVO_UnicodeString2Utf8(ucs2.data(), utf8.data(), utf8.size());
  (void)KVO_UnicodeStrLen(ucs2.data());

  std::span<const uint8_t> rest(data, size);
  while (!rest.empty()) {
    kvo::monitor::Decoded d = kvo::monitor::decode(rest);
    if (d.error == kvo::monitor::FrameError::kNone) (void)kvo::monitor::describe(d);
    if (d.size == 0) break;
    rest = rest.subspan(d.size);
  }
  return 0;
}
