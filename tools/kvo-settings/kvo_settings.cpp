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
#include <climits>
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

// INT32_MAX doubles as the marker for "no upper bound". Nothing is lost by that, since refusal()
// reads numbers only up to INT32_MAX: the marker changes the wording of the message, not what is
// accepted.
constexpr int32_t kNoLimit = INT32_MAX;

// A field, its accessors and the values it may take: an integer within
// [min, max] (kNoLimit: no upper bound), or a text.
struct Field {
  const char* name;
  // An integer row fills get and set and leaves the three text pointers null; a text row does the
  // opposite. The code tells the two kinds apart by testing these pointers for null, so a row must
  // never mix them.
  int32_t (*get)();
  void (*set)(int32_t);
  const char* (*get_text)();
  void (*set_text)(const char*);
  // Points to the array inside the record, so dump() can read the text from a deserialised file
  // without going through the store's getters.
  char (kvo_isdbt_setting_t::*text)[KVO_SETTING_TEXT_SIZE];
  // Both ends are allowed values. Text rows carry 0 and 0 here, which refusal() never looks at
  // because it returns before the range test.
  int32_t min, max;
  const char* meaning;  // what the values stand for, for the refusal's line
};

// g and s are pasted onto the accessor prefixes: Volume gives KVO_ISDBT_Setting_GetVolume and
// KVO_ISDBT_Setting_SetVolume. The initialisers are positional, so a change to the order of
// Field's members has to be repeated in both macros.
#define INT_FIELD(n, g, s, lo, hi, m) \
  { n, KVO_ISDBT_Setting_Get##g, KVO_ISDBT_Setting_Set##s, nullptr, nullptr, nullptr, lo, hi, m }
#define TEXT_FIELD(n, g, s, m) \
  { n, nullptr, nullptr, KVO_ISDBT_Setting_Get##g, KVO_ISDBT_Setting_Set##s, m, 0, 0, "" }

// The order matters: dump() walks this table and takes the next entry of kMembers for each integer
// row. A new integer row needs its member at the same place among the integers there, while a text
// row carries its own member pointer and needs no entry. Names have to be unique, as find() stops
// at the first match.
Field kFields[] = {
    INT_FIELD("audio_track", Field00, Field00, 0, kNoLimit, "an audio track index"),
    INT_FIELD("dual_mono", Field04, Field04, 0, 2, "0 main, 1 sub, 2 main+sub"),
    INT_FIELD("caption_lang", CaptionLang, CaptionLang, 0, 2, "0 language 1, 1 language 2, 2 off"),
    INT_FIELD("superimpose", Field0C, Field0C, 0, 2, "0 language 1, 1 language 2, 2 off"),
    INT_FIELD("screen_mode", ScreenMode, ScreenMode, 0, 2, "0 16:9, 1 4:3, 2 full"),
    INT_FIELD("home_fullseg_index", HomeFullsegIndex, HomeFullsegIndex, 0, kNoLimit,
              "a list index"),
    INT_FIELD("home_oneseg_index", HomeOnesegIndex, HomeOnesegIndex, 0, kNoLimit, "a list index"),
    INT_FIELD("auto_fullseg_index", AutoFullsegIndex, AutoFullsegIndex, 0, kNoLimit,
              "a list index"),
    INT_FIELD("auto_oneseg_index", AutoOnesegIndex, AutoOnesegIndex, 0, kNoLimit, "a list index"),
    INT_FIELD("volume", Volume, Volume, 0, 100, "the volume"),
    INT_FIELD("mute", Mute, Mute, 0, 1, "0 sound, 1 muted"),
    INT_FIELD("seg_mode", SegMode, SegMode, 0, 2, "0 automatic, 1 full-seg, 2 one-seg"),
    INT_FIELD("chdb_index", ChDBIndex, ChDBIndex, 0, 1, "0 HOME, 1 AUTO"),
    INT_FIELD("scan_type", ScanType, ScanType, 0, 2, "the scan menu's row"),
    INT_FIELD("station_search", Field38, Field38, 0, 1, "0 on, 1 off"),
    INT_FIELD("channel_info_display", Field3C, Field3C, 0, 1, "0 on, 1 off"),
    INT_FIELD("option_40", Field40, Field40, INT32_MIN, kNoLimit, "any value"),
    INT_FIELD("language", Language, Language, 0, 1, "0 English, 1 Japanese"),
    INT_FIELD("area_index", AreaIndex, AreaIndex, 0, 53, "the area table's prefecture row"),
    INT_FIELD("resolution_index", ResolutionIndex, ResolutionIndex, 0, 9,
              "the resolution menu's row"),
    INT_FIELD("spare_a", Field50, Field50, INT32_MIN, kNoLimit, "any value"),
    INT_FIELD("spare_b", Field54, Field54, INT32_MIN, kNoLimit, "any value"),
    TEXT_FIELD("password", Password, Password, &kvo_isdbt_setting_t::password),
    TEXT_FIELD("bootloader_version", BootloaderVersion, BootloaderVersion,
               &kvo_isdbt_setting_t::bootloader_version),
    TEXT_FIELD("kernel_version", KernelVersion, KernelVersion,
               &kvo_isdbt_setting_t::kernel_version),
    TEXT_FIELD("app_version", AppVersion, AppVersion, &kvo_isdbt_setting_t::app_version),
    INT_FIELD("display_size", DisplaySize, DisplaySize, 85, 100, "the picture's size in percent"),
    INT_FIELD("display_pos_x", DisplayPosX, DisplayPosX, 0, kNoLimit, "the picture's position"),
    INT_FIELD("display_pos_y", DisplayPosY, DisplayPosY, 0, kNoLimit, "the picture's position"),
    INT_FIELD("hdmi_detected_res", HdmiDetectedRes, HdmiDetectedRes, 0, 21, "an output mode"),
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

// The match is exact and case-sensitive. The pointer returned leads into the static table, so
// callers may keep it; null means there is no such field.
const Field* find(const std::string& name) {
  for (const Field& f : kFields)
    if (name == f.name) return &f;
  return nullptr;
}

// One star per byte, so "1234" prints as "****" and an empty text as an empty string.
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

// The short form for a missing or unknown command, or a command without its operand. It returns
// the exit status 2, so that main can return it directly.
int usage() {
  std::fprintf(stderr,
               "usage: kvo-settings [--root DIR] init | get NAME | set NAME=VALUE...\n"
               "       kvo-settings dump FILE\n"
               "       kvo-settings crc TEXT\n");
  return 2;
}

// Why VALUE cannot be stored in field f ("" when it can); an integer's value
// goes to *number.
std::string refusal(const Field& f, const std::string& value, int32_t* number) {
  // Text rows are settled in this branch and leave *number untouched.
  if (f.set_text != nullptr) {
    // The password row is recognised by its setter, not by its name. dump and get use the same
    // comparison to choose masking, so giving that row another setter would drop the digit check
    // and the masking together. The value stays text, which keeps the leading zero of "0123".
    if (f.set_text == KVO_ISDBT_Setting_SetPassword &&
        (value.size() != 4 || value.find_first_not_of("0123456789") != std::string::npos))
      return "the password is 4 digits";
    // The array must also hold the terminating zero, so the longest text accepted is one byte
    // shorter than KVO_SETTING_TEXT_SIZE. An empty text passes, except for the password.
    if (value.size() >= KVO_SETTING_TEXT_SIZE)
      return "longer than " + std::to_string(KVO_SETTING_TEXT_SIZE - 1) + " characters";
    return "";
  }
  long long v = 0;
  // Limiting the read to the int32_t range is what makes the narrowing cast at the end lossless.
  if (!kvo::tools::read_number(value.c_str(), INT32_MIN, INT32_MAX, &v))
    return "not a number (decimal, or hexadecimal after 0x)";
  // With volume=101 the limits are 0 and 100, so the answer is "out of range: 0 to 100 (the
  // volume)". With audio_track=-1 there is no upper bound to name, and it reads "out of range: 0
  // and up (an audio track index)".
  if (v < f.min || v > f.max) {
    if (f.max == kNoLimit)
      return "out of range: " + std::to_string(f.min) + " and up (" + f.meaning + ")";
    return "out of range: " + std::to_string(f.min) + " to " + std::to_string(f.max) + " (" +
           f.meaning + ")";
  }
  *number = static_cast<int32_t>(v);
  return "";
}

// Decodes the file at the given path directly, without starting the store.
int dump(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kvo-settings: cannot open %s\n", path);
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // The size is tested before any byte is indexed, so an empty or short file ends here with its
  // size printed and status 1.
  if (bytes.size() != KVO_SETTING_FILE_SIZE) {
    std::fprintf(g_out, "crc=bad\nsize=%zu\n", bytes.size());
    return 1;
  }
  // The CRC is stored least significant byte first: 78 56 34 12 reads as 0x12345678. The top byte
  // is widened to unsigned before its shift, because a value of 0x80 or more would otherwise be
  // shifted into the sign bit of an int.
  const uint32_t stored =
      bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  // The checksum covers only the record after the first four bytes, not itself. A mismatch is
  // reported but does not stop the dump: the fields are still printed and the status is still 0,
  // so scripts must read the crc line.
  const bool ok = stored == KVO_ISDBT_Setting_CalcCRC(bytes.data() + 4, KVO_SETTING_RECORD_SIZE);
  std::fprintf(g_out, "crc=%s\n", ok ? "ok" : "bad");
  kvo_isdbt_setting_t r;
  kvo_isdbt_setting_deserialise(bytes.data() + 4, &r);
  // Counts integer rows only. volume is the tenth of them and takes kMembers[9]; display_size
  // follows four text rows, which do not advance the count, and takes kMembers[22].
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
  // The real standard output has to be saved before stdout is redirected. In the other order g_out
  // would also be standard error, and the results would mix with the store's log lines.
  g_out = stdout;
  stdout = stderr;
  int i = 1;
  // The option is looked for only in front of the command, and the root is set before any call
  // into the store.
  if (i + 1 < argc && std::strcmp(argv[i], "--root") == 0) {
    if (!kvo::tools::use_root("kvo-settings", argv[i + 1])) return 1;
    i += 2;
  }
  if (i >= argc) return usage();
  const std::string cmd = argv[i++];
  if (cmd == "crc") {
    if (i >= argc) return usage();
    // The length is that of the argument without its terminating zero.
    std::fprintf(g_out, "0x%08x\n", KVO_ISDBT_Setting_CalcCRC(argv[i], std::strlen(argv[i])));
    return 0;
  }
  if (cmd == "dump") {
    if (i >= argc) return usage();
    return dump(argv[i]);
  }
  // Runs the start-up steps one by one, where get and set call KVO_ISDBT_Setting_Init, so that the
  // result of the read is at hand to print. That result does not affect the exit status, which is
  // 0 either way.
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
    // The name is looked up before the store is started, so an unknown one ends without touching
    // it.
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
      std::string text;
      int32_t number;
    };
    // Every assignment is checked before anything is stored: one refused
    // leaves the file as it was.
    std::vector<Change> changes;
    // The first pass only parses and checks. The text is split at the first equals sign, so
    // app_version=a=b gives the value "a=b", and "=5" has an empty name that matches no field.
    for (; i < argc; ++i) {
      const char* eq = std::strchr(argv[i], '=');
      if (eq == nullptr)
        return kvo::tools::bad_argument("kvo-settings",
                                        std::string(argv[i]) + ": not NAME=VALUE, nothing stored");
      const std::string name(argv[i], static_cast<size_t>(eq - argv[i]));
      const Field* f = find(name);
      if (f == nullptr)
        return kvo::tools::bad_argument("kvo-settings",
                                        std::string(argv[i]) + ": no field " + name +
                                            " (dump lists the fields), nothing stored");
      // number stays 0 for a text field; which of the two values counts is decided later by the
      // field's kind.
      Change c{f, eq + 1, 0};
      const std::string why = refusal(*f, c.text, &c.number);
      if (!why.empty())
        return kvo::tools::bad_argument("kvo-settings",
                                        std::string(argv[i]) + ": " + why + ", nothing stored");
      changes.push_back(c);
    }
    // The second pass starts only when all assignments passed. The setters run in command-line
    // order, so with volume=10 volume=40 the last call carries 40.
    KVO_ISDBT_Setting_Init();
    for (const Change& c : changes) {
      if (c.field->set)
        c.field->set(c.number);
      else
        c.field->set_text(c.text.c_str());
    }
    // A single write follows all the setters, and its failure becomes exit status 1.
    return KVO_ISDBT_Setting_Write() == 0 ? 0 : 1;
  }
  return usage();
}
