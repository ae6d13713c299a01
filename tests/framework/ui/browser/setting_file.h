// The settings file as the screens' tests read it back.
#pragma once

#include <cstdint>
#include <string>

#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/support/platform_root.h"

namespace kvo::test {

// The little-endian 32-bit word at `offset` of the stored settings file;
// -9999 when the file is shorter.
inline int32_t file_word(size_t offset) {
  const std::string b = kvo::test::read_file(KVO_SETTING_FILE_PATH);
  if (b.size() < offset + 4) return -9999;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<uint8_t>(b[offset + static_cast<size_t>(i)]);
  return static_cast<int32_t>(v);
}

}  // namespace kvo::test
