// kvo-settings: the user interface's settings store from the command line.
//
//   kvo-settings [--root DIR] init              start-up; prints read=0|1
//   kvo-settings [--root DIR] get NAME          start-up, then the field's getter
//   kvo-settings [--root DIR] set NAME=VALUE... start-up, setters, one write
//   kvo-settings dump FILE                      crc=ok|bad and name=value per field
//   kvo-settings crc TEXT                       CRC of the text's bytes
//
// The parental password is never shown (dump and get print it masked). The
// store's log lines go to standard error.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/ui/kvo_isdbt_setting.h"
#include "platform/platform_root.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"

namespace {

// Results go here; the store's own log lines go to standard error.
FILE* g_out = stdout;

struct Field {
  const char* name;
  int32_t (*get)();
  void (*set)(int32_t);
  const char* (*get_text)();
  void (*set_text)(const char*);
  char (kvo_isdbt_setting_t::*text)[KVO_SETTING_TEXT_SIZE];
};

#define INT_FIELD(n, g, s) \
  { n, KVO_ISDBT_Setting_Get##g, KVO_ISDBT_Setting_Set##s, nullptr, nullptr, nullptr }
#define TEXT_FIELD(n, g, s, m) \
  { n, nullptr, nullptr, KVO_ISDBT_Setting_Get##g, KVO_ISDBT_Setting_Set##s, m }

Field kFields[] = {
    INT_FIELD("audio_track", Field00, Field00),
    INT_FIELD("dual_mono", Field04, Field04),
    INT_FIELD("caption_lang", CaptionLang, CaptionLang),
    INT_FIELD("superimpose", Field0C, Field0C),
    INT_FIELD("screen_mode", ScreenMode, ScreenMode),
    INT_FIELD("home_fullseg_index", HomeFullsegIndex, HomeFullsegIndex),
    INT_FIELD("home_oneseg_index", HomeOnesegIndex, HomeOnesegIndex),
    INT_FIELD("auto_fullseg_index", AutoFullsegIndex, AutoFullsegIndex),
    INT_FIELD("auto_oneseg_index", AutoOnesegIndex, AutoOnesegIndex),
    INT_FIELD("volume", Volume, Volume),
    INT_FIELD("mute", Mute, Mute),
    INT_FIELD("seg_mode", SegMode, SegMode),
    INT_FIELD("chdb_index", ChDBIndex, ChDBIndex),
    INT_FIELD("scan_type", ScanType, ScanType),
    INT_FIELD("station_search", Field38, Field38),
    INT_FIELD("channel_info_display", Field3C, Field3C),
    INT_FIELD("option_40", Field40, Field40),
    INT_FIELD("language", Language, Language),
    INT_FIELD("area_index", AreaIndex, AreaIndex),
    INT_FIELD("resolution_index", ResolutionIndex, ResolutionIndex),
    INT_FIELD("spare_a", Field50, Field50),
    INT_FIELD("spare_b", Field54, Field54),
    TEXT_FIELD("password", Password, Password, &kvo_isdbt_setting_t::password),
    TEXT_FIELD("bootloader_version", BootloaderVersion, BootloaderVersion,
               &kvo_isdbt_setting_t::bootloader_version),
    TEXT_FIELD("kernel_version", KernelVersion, KernelVersion,
               &kvo_isdbt_setting_t::kernel_version),
    TEXT_FIELD("app_version", AppVersion, AppVersion, &kvo_isdbt_setting_t::app_version),
    INT_FIELD("display_size", DisplaySize, DisplaySize),
    INT_FIELD("display_pos_x", DisplayPosX, DisplayPosX),
    INT_FIELD("display_pos_y", DisplayPosY, DisplayPosY),
    INT_FIELD("hdmi_detected_res", HdmiDetectedRes, HdmiDetectedRes),
};

// The record's integer members in table order (for dump).
int32_t kvo_isdbt_setting_t::*const kMembers[] = {
    &kvo_isdbt_setting_t::audio_track,
    &kvo_isdbt_setting_t::dual_mono,
    &kvo_isdbt_setting_t::caption_lang,
    &kvo_isdbt_setting_t::superimpose,
    &kvo_isdbt_setting_t::screen_mode,
    &kvo_isdbt_setting_t::home_fullseg_index,
    &kvo_isdbt_setting_t::home_oneseg_index,
    &kvo_isdbt_setting_t::auto_fullseg_index,
    &kvo_isdbt_setting_t::auto_oneseg_index,
    &kvo_isdbt_setting_t::volume,
    &kvo_isdbt_setting_t::mute,
    &kvo_isdbt_setting_t::seg_mode,
    &kvo_isdbt_setting_t::chdb_index,
    &kvo_isdbt_setting_t::scan_type,
    &kvo_isdbt_setting_t::station_search,
    &kvo_isdbt_setting_t::channel_info_display,
    &kvo_isdbt_setting_t::option_40,
    &kvo_isdbt_setting_t::language,
    &kvo_isdbt_setting_t::area_index,
    &kvo_isdbt_setting_t::resolution_index,
    &kvo_isdbt_setting_t::spare_a,
    &kvo_isdbt_setting_t::spare_b,
    &kvo_isdbt_setting_t::display_size,
    &kvo_isdbt_setting_t::display_pos_x,
    &kvo_isdbt_setting_t::display_pos_y,
    &kvo_isdbt_setting_t::hdmi_detected_res,
};

const Field* find(const std::string& name) {
  for (const Field& f : kFields)
    if (name == f.name) return &f;
  return nullptr;
}

std::string masked(const char* text) { return std::string(std::strlen(text), '*'); }

constexpr const char* kHelp =
    "usage: kvo-settings [--root DIR] init | get NAME | set NAME=VALUE...\n"
    "       kvo-settings dump FILE\n"
    "       kvo-settings crc TEXT\n"
    "The user interface's settings store from the command line. The parental\n"
    "password is never shown; the store's log lines go to standard error.\n"
    "  --root DIR        the platform root (an existing folder; default:\n"
    "                    KVO_PLATFORM_ROOT)\n"
    "  init              start-up; prints read=0|1\n"
    "  get NAME          start-up, then the field's value\n"
    "  set NAME=VALUE... start-up, the fields' setters, one write\n"
    "  dump FILE         crc=ok|bad and name=value per field of a settings file\n"
    "  crc TEXT          the CRC of the text's bytes\n"
    "example: kvo-settings --root build/run-root set volume=40 language=0\n";

int usage() {
  std::fprintf(stderr,
               "usage: kvo-settings [--root DIR] init | get NAME | set NAME=VALUE...\n"
               "       kvo-settings dump FILE\n"
               "       kvo-settings crc TEXT\n");
  return 2;
}

bool parse_int(const std::string& s, int32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 0);
  if (*end || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

int dump(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kvo-settings: cannot open %s\n", path);
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (bytes.size() != KVO_SETTING_FILE_SIZE) {
    std::fprintf(g_out, "crc=bad\nsize=%zu\n", bytes.size());
    return 1;
  }
  const uint32_t stored =
      bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  const bool ok = stored == KVO_ISDBT_Setting_CalcCRC(bytes.data() + 4, KVO_SETTING_RECORD_SIZE);
  std::fprintf(g_out, "crc=%s\n", ok ? "ok" : "bad");
  kvo_isdbt_setting_t r;
  kvo_isdbt_setting_deserialise(bytes.data() + 4, &r);
  size_t m = 0;
  for (const Field& f : kFields) {
    if (f.text) {
      const char* t = r.*(f.text);
      std::fprintf(g_out, "%s=%s\n", f.name,
                   f.set_text == KVO_ISDBT_Setting_SetPassword ? masked(t).c_str() : t);
    } else {
      std::fprintf(g_out, "%s=%d\n", f.name, r.*kMembers[m++]);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto done =
          kvo::tools::check_options("kvo-settings", argc, argv, kHelp, {{"--root", 1}}))
    return *done;
  g_out = stdout;
  stdout = stderr;
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--root") == 0) {
    if (!kvo::tools::use_root("kvo-settings", argv[i + 1])) return 1;
    i += 2;
  }
  if (i >= argc) return usage();
  const std::string cmd = argv[i++];
  if (cmd == "crc") {
    if (i >= argc) return usage();
    std::fprintf(g_out, "0x%08x\n", KVO_ISDBT_Setting_CalcCRC(argv[i], std::strlen(argv[i])));
    return 0;
  }
  if (cmd == "dump") {
    if (i >= argc) return usage();
    return dump(argv[i]);
  }
  if (cmd == "init") {
    KVO_ISDBT_Setting_WriteTest();
    KVO_ISDBT_Setting_GetCmdlineVersions();
    KVO_ISDBT_Setting_ResetChannelInfo();
    KVO_ISDBT_Setting_SetDefault();
    KVO_ISDBT_Setting_InitVersions();
    std::fprintf(g_out, "read=%d\n", KVO_ISDBT_Setting_Read());
    return 0;
  }
  if (cmd == "get") {
    if (i >= argc) return usage();
    const Field* f = find(argv[i]);
    if (!f) {
      std::fprintf(stderr, "kvo-settings: no field %s\n", argv[i]);
      return 1;
    }
    KVO_ISDBT_Setting_Init();
    if (f->get)
      std::fprintf(g_out, "%d\n", f->get());
    else if (f->set_text == KVO_ISDBT_Setting_SetPassword)
      std::fprintf(g_out, "%s\n", masked(f->get_text()).c_str());
    else
      std::fprintf(g_out, "%s\n", f->get_text());
    return 0;
  }
  if (cmd == "set") {
    if (i >= argc) return usage();
    struct Change {
      const Field* field;
      std::string value;
    };
    std::vector<Change> changes;
    for (; i < argc; ++i) {
      const char* eq = std::strchr(argv[i], '=');
      const Field* f = eq ? find(std::string(argv[i], static_cast<size_t>(eq - argv[i]))) : nullptr;
      int32_t v = 0;
      if (!f || (f->set && !parse_int(eq + 1, &v))) {
        std::fprintf(stderr, "kvo-settings: bad assignment %s\n", argv[i]);
        return 1;
      }
      changes.push_back({f, eq + 1});
    }
    KVO_ISDBT_Setting_Init();
    for (const Change& c : changes) {
      if (c.field->set) {
        int32_t v = 0;
        parse_int(c.value, &v);
        c.field->set(v);
      } else {
        c.field->set_text(c.value.c_str());
      }
    }
    return KVO_ISDBT_Setting_Write() == 0 ? 0 : 1;
  }
  return usage();
}
