// Builds settings files the way the store must write them.
#pragma once

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "framework/ui/kvo_isdbt_setting.h"
#include "platform/platform_root.h"
#include "tests/support/platform_root.h"

namespace kvo::test {

// Clearing the whole field first matters because the whole field goes into the record, so
// leftovers after the text would change the bytes and the CRC. At most sizeof field - 1 characters
// are copied, which leaves the last byte zero: a text of 200 characters in a 128-byte field keeps
// 127.
inline void set_text(char (&field)[KVO_SETTING_TEXT_SIZE], const std::string& text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

// The record of a fresh start: the defaults and the given versions.
inline kvo_isdbt_setting_t default_record(const std::string& boot, const std::string& kernel,
                                          const std::string& app = KVO_SETTING_APP_VERSION) {
  kvo_isdbt_setting_t r{};
  r.caption_lang = 2;
  r.volume = 50;
  r.station_search = 1;
  r.option_40 = 1;
  r.language = 1;
  r.area_index = 13;
  r.resolution_index = 8;
  r.spare_b = 2;
  set_text(r.password, "0000");
  set_text(r.bootloader_version, boot);
  set_text(r.kernel_version, kernel);
  set_text(r.app_version, app);
  r.display_size = 94;
  r.display_pos_x = 24;
  r.hdmi_detected_res = 4;
  return r;
}

// A record unlike the defaults in every integer field.
inline kvo_isdbt_setting_t custom_record(const std::string& boot, const std::string& kernel,
                                         const std::string& app = KVO_SETTING_APP_VERSION) {
  kvo_isdbt_setting_t r = default_record(boot, kernel, app);
  // Walks the leading int32_t fields as one array, so it depends on 22 of them lying side by side
  // from audio_track on. The values alternate 1, 2, 1, 2; the fields set below then get values of
  // their own.
  int32_t* words = &r.audio_track;
  for (int i = 0; i < 22; ++i) words[i] = 1 + (i % 2);  // all within the validated ranges
  r.volume = 33;
  set_text(r.password, "4321");
  r.display_size = 88;
  r.display_pos_x = -5;
  r.display_pos_y = 7;
  r.hdmi_detected_res = 12;
  return r;
}

// The CRC covers the serialised record only and goes in front of it, lowest byte first.
inline std::string file_bytes(const kvo_isdbt_setting_t& r) {
  uint8_t rec[KVO_SETTING_RECORD_SIZE];
  kvo_isdbt_setting_serialise(&r, rec);
  const uint32_t crc = KVO_ISDBT_Setting_CalcCRC(rec, sizeof rec);
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
  out.append(reinterpret_cast<const char*>(rec), sizeof rec);
  return out;
}

inline std::string settings_file() { return read_file(KVO_SETTING_FILE_PATH); }

// The size is checked first, since the code below reads four CRC bytes and a full record.
inline bool crc_valid(const std::string& bytes) {
  if (bytes.size() != KVO_SETTING_FILE_SIZE) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint32_t stored = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  return stored == KVO_ISDBT_Setting_CalcCRC(p + 4, KVO_SETTING_RECORD_SIZE);
}

// Skips the four CRC bytes and checks neither size nor CRC, so the caller must pass a full-length
// file.
inline kvo_isdbt_setting_t record_of(const std::string& bytes) {
  kvo_isdbt_setting_t r{};
  kvo_isdbt_setting_deserialise(reinterpret_cast<const uint8_t*>(bytes.data()) + 4, &r);
  return r;
}

}  // namespace kvo::test
