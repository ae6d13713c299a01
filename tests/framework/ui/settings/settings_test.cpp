/*
 * Checks the settings store from its checksum and record layout up to its behaviour when a write
 * is refused or the writer is killed. Most tests lay out a kernel command line and a settings
 * file, run start-up, and compare the bytes left on disk with those the fixture builds from an
 * expected record. Start-up must therefore come after the files are in place. Two parameterised
 * suites cover loading and the getters that repair stored values. The tests share the store's one
 * record in memory, and two of them fork, so the child works on its own copy of it.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "platform/sys/kvo_mount.h"
#include "tests/framework/ui/settings/settings_fixture.h"

namespace {

using namespace kvo::test;

// The versions in force are bootloader B3.4 and kernel K1.2; a case whose stored versions differ
// from these expects an update.
const std::string kCmdline = "console=ttyS0 [LK_VER:B3.4] root=/dev/ndda2 [KE_VER:K1.2] quiet\n";

// Empty input gives 1, and a null pointer is accepted as long as the length is 0.
TEST(SettingsCrc, KnownValues) {
  EXPECT_EQ(KVO_ISDBT_Setting_CalcCRC("abc", 3), 0x91861563u);
  EXPECT_EQ(KVO_ISDBT_Setting_CalcCRC("", 0), 1u);
  EXPECT_EQ(KVO_ISDBT_Setting_CalcCRC(nullptr, 0), 1u);
}

// Each byte of 0x04030201 differs, so b[0] = 1 and b[3] = 4 prove the byte order. The offsets pin
// the layout: area_index at 0x48, app_version at 0x1D8 and hdmi_detected_res at 0x264, the last
// four bytes of the 616-byte record. Moving a field would make existing files load wrongly
// although their CRC still matches.
TEST(SettingsRecord, SerialisesFieldByFieldLittleEndian) {
  kvo_isdbt_setting_t r{};
  r.audio_track = 0x04030201;
  r.area_index = -1;
  r.hdmi_detected_res = 0x11223344;
  set_text(r.app_version, "R417K9020");
  uint8_t b[KVO_SETTING_RECORD_SIZE];
  kvo_isdbt_setting_serialise(&r, b);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[3], 4);
  EXPECT_EQ(b[0x48], 0xFF);
  EXPECT_EQ(b[0x4B], 0xFF);
  EXPECT_EQ(b[0x264], 0x44);
  EXPECT_EQ(b[0x267], 0x11);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b + 0x1D8)), "R417K9020");
  kvo_isdbt_setting_t back{};
  kvo_isdbt_setting_deserialise(b, &back);
  EXPECT_EQ(std::memcmp(&back, &r, sizeof r), 0);
}

// One load case: what lies on disk before start-up, Read's result, the bytes after.
struct LoadCase {
  const char* name;
  std::string cmdline;            // "" for no /proc/cmdline at all
  std::function<void()> prepare;  // lays out the settings file (or not)
  // 1 when the stored file was taken over, 0 when it was absent or rejected and the defaults
  // stand.
  int expected_read;
  std::function<std::string()> expected_file;
  bool unchanged;  // bytes and modification time as before
};

// GoogleTest finds this overload by its name and prints the case's name in messages in place of
// the struct's raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

void put(const std::string& bytes) { write_file(KVO_SETTING_FILE_PATH, bytes); }
// 200 characters are more than the 127 a text field can hold.
std::string long_token(char c) { return std::string(200, c); }

// A file is accepted only with the exact size and a matching CRC; otherwise the defaults are
// written with the current versions. An accepted file keeps its settings and only has outdated
// versions replaced. A stored version that merely continues the current one, such as B3.4-r2
// against B3.4, counts as current and the file is not touched. Without tokens on the command line
// the stored versions stay, but empty ones still cause a rewrite, with the same bytes: only the
// modification time shows it.
std::vector<LoadCase> load_cases() {
  return {
      {"valid_current", kCmdline, [] { put(file_bytes(custom_record("B3.4", "K1.2"))); }, 1,
       [] { return file_bytes(custom_record("B3.4", "K1.2")); }, true},
      {"stored_versions_longer_than_current", kCmdline,
       [] { put(file_bytes(custom_record("B3.4-r2", "K1.2.9"))); }, 1,
       [] { return file_bytes(custom_record("B3.4-r2", "K1.2.9")); }, true},
      {"wrong_crc", kCmdline,
       [] {
         std::string b = file_bytes(custom_record("B3.4", "K1.2"));
         // Flips one bit of the stored CRC and leaves the record intact, so the mismatch alone
         // must cause the rejection.
         b[0] ^= 1;
         put(b);
       },
       0, [] { return file_bytes(default_record("B3.4", "K1.2")); }, false},
      {"size_0", kCmdline, [] { put(""); }, 0,
       [] { return file_bytes(default_record("B3.4", "K1.2")); }, false},
      {"size_619", kCmdline, [] { put(file_bytes(custom_record("B3.4", "K1.2")).substr(0, 619)); },
       0, [] { return file_bytes(default_record("B3.4", "K1.2")); }, false},
      {"size_621", kCmdline, [] { put(file_bytes(custom_record("B3.4", "K1.2")) + "x"); }, 0,
       [] { return file_bytes(default_record("B3.4", "K1.2")); }, false},
      {"software_update", kCmdline,
       [] { put(file_bytes(custom_record("B3.4", "K1.2", "R417K9000"))); }, 1,
       [] { return file_bytes(custom_record("B3.4", "K1.2")); }, false},
      {"kernel_update", kCmdline, [] { put(file_bytes(custom_record("B3.4", "K1.1"))); }, 1,
       [] { return file_bytes(custom_record("B3.4", "K1.2")); }, false},
      {"empty_stored_version", kCmdline, [] { put(file_bytes(custom_record("B3.4", ""))); }, 1,
       [] { return file_bytes(custom_record("B3.4", "K1.2")); }, false},
      {"cmdline_without_tokens_keeps_stored", "console=ttyS0 quiet\n",
       [] { put(file_bytes(custom_record("B3.4", "K1.2"))); }, 1,
       [] { return file_bytes(custom_record("B3.4", "K1.2")); }, true},
      {"cmdline_without_tokens_empty_stored", "console=ttyS0 quiet\n",
       [] { put(file_bytes(custom_record("", ""))); }, 1,
       [] { return file_bytes(custom_record("", "")); }, false},
      {"no_cmdline_file", "", [] {}, 0, [] { return file_bytes(default_record("", "")); }, false},
      {"overlong_tokens_cut_to_127",
       "[KE_VER:" + long_token('k') + "] [LK_VER:" + long_token('b') + "]\n",
       [] { put(file_bytes(custom_record("old", "old"))); }, 1,
       [] { return file_bytes(custom_record(std::string(127, 'b'), std::string(127, 'k'))); },
       false},
      {"token_without_bracket_runs_to_line_end",
       "[LK_VER:B9] x [KE_VER:K7 tail\nsecond [KE_VER:no]\n", [] {}, 0,
       [] { return file_bytes(default_record("B9", "K7 tail")); }, false},
      {"missing_file", kCmdline, [] {}, 0,
       [] { return file_bytes(default_record("B3.4", "K1.2")); }, false},
      {"missing_folder", kCmdline,
       [] { std::filesystem::remove_all(kvo::platform::path("/kvo_data")); }, 0,
       [] { return file_bytes(default_record("B3.4", "K1.2")); }, false},
  };
}

class SettingsLoad : public ::testing::TestWithParam<LoadCase> {};

// Lays out the command line and the file, runs start-up step by step, then checks Read's result,
// the bytes on disk, the file's time and mode, and the record in memory.
TEST_P(SettingsLoad, ReadResultAndFileAfterwards) {
  const LoadCase& c = GetParam();
  if (!c.cmdline.empty()) write_file("/proc/cmdline", c.cmdline);
  // Must come before prepare(), because the missing_folder case removes this folder again.
  kvo::platform::make_dirs("/kvo_data");
  c.prepare();
  const std::string path = kvo::platform::path(KVO_SETTING_FILE_PATH);
  // A fixed time far in the past makes a rewrite visible even when the new bytes equal the old
  // ones.
  struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), old_times, 0);  // absent file: nothing

  // The steps are called singly so that Read's own result can be checked. Defaults and versions
  // are set before Read, which then has to decide between them and the file.
  KVO_ISDBT_Setting_WriteTest();
  KVO_ISDBT_Setting_GetCmdlineVersions();
  KVO_ISDBT_Setting_ResetChannelInfo();
  KVO_ISDBT_Setting_SetDefault();
  KVO_ISDBT_Setting_InitVersions();
  EXPECT_EQ(KVO_ISDBT_Setting_Read(), c.expected_read);

  const std::string after = settings_file();
  // 620 is the 4 CRC bytes plus the 616 bytes of the record.
  ASSERT_EQ(after.size(), 620u);
  EXPECT_TRUE(crc_valid(after));
  EXPECT_EQ(after, c.expected_file());
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  if (c.unchanged)
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  else
    EXPECT_NE(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // No temporary file may stay behind next to the settings file, whether or not it was rewritten.
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // The record in memory is what the file holds.
  EXPECT_EQ(file_bytes(*KVO_ISDBT_Setting_GetRecord()), after);
}

// The case names become part of the test names, so they must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsLoad, ::testing::ValuesIn(load_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct ValidateCase {
  const char* name;
  // Puts the value under test into an otherwise valid record before it is written to disk.
  std::function<void(kvo_isdbt_setting_t&)> store;
  std::function<int32_t()> get;
  int32_t expected;
  // True when the getter has to replace the value and store the repaired record.
  bool rewritten;
};

void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }

class SettingsValidate : public ::testing::TestWithParam<ValidateCase> {};

// The odd value is stored under a correct CRC, so loading accepts it and only the getter can catch
// it.
TEST_P(SettingsValidate, GetterRepairsAndWrites) {
  const ValidateCase& c = GetParam();
  write_file("/proc/cmdline", kCmdline);
  kvo_isdbt_setting_t r = custom_record("B3.4", "K1.2");
  c.store(r);
  write_file(KVO_SETTING_FILE_PATH, file_bytes(r));
  KVO_ISDBT_Setting_Init();
  const std::string before = settings_file();
  // Start-up must leave the out-of-range value alone; otherwise the getter's repair below would
  // not be tested.
  ASSERT_EQ(before, file_bytes(r));
  EXPECT_EQ(c.get(), c.expected);
  const std::string after = settings_file();
  EXPECT_TRUE(crc_valid(after));
  if (c.rewritten) {
    EXPECT_NE(after, before);
    // The repair has to reach both memory and disk, not just the returned value.
    EXPECT_EQ(after, file_bytes(*KVO_ISDBT_Setting_GetRecord()));
  } else {
    EXPECT_EQ(after, before);
  }
  EXPECT_EQ(c.get(), c.expected);  // repaired once, then stable
}

// The cases sit on both sides of each upper limit: language 1, area 53, scan type 2 and resolution
// 9 are kept, while one more is repaired. The replacement is not always the fresh-start default:
// language falls back to 0 although a new record has 1, and resolution to 0 although a new record
// has 8. Area falls back to 13, which is the default too.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsValidate,
    ::testing::Values(ValidateCase{"language_5", [](auto& r) { r.language = 5; },
                                   KVO_ISDBT_Setting_GetLanguage, 0, true},
                      ValidateCase{"language_2", [](auto& r) { r.language = 2; },
                                   KVO_ISDBT_Setting_GetLanguage, 0, true},
                      ValidateCase{"language_1", [](auto& r) { r.language = 1; },
                                   KVO_ISDBT_Setting_GetLanguage, 1, false},
                      ValidateCase{"area_minus_1", [](auto& r) { r.area_index = -1; },
                                   KVO_ISDBT_Setting_GetAreaIndex, 13, true},
                      ValidateCase{"area_54", [](auto& r) { r.area_index = 54; },
                                   KVO_ISDBT_Setting_GetAreaIndex, 13, true},
                      ValidateCase{"area_53", [](auto& r) { r.area_index = 53; },
                                   KVO_ISDBT_Setting_GetAreaIndex, 53, false},
                      ValidateCase{"scan_3", [](auto& r) { r.scan_type = 3; },
                                   KVO_ISDBT_Setting_GetScanType, 0, true},
                      ValidateCase{"scan_2", [](auto& r) { r.scan_type = 2; },
                                   KVO_ISDBT_Setting_GetScanType, 2, false},
                      ValidateCase{"resolution_10", [](auto& r) { r.resolution_index = 10; },
                                   KVO_ISDBT_Setting_GetResolutionIndex, 0, true},
                      ValidateCase{"resolution_minus_1", [](auto& r) { r.resolution_index = -1; },
                                   KVO_ISDBT_Setting_GetResolutionIndex, 0, true},
                      ValidateCase{"resolution_9", [](auto& r) { r.resolution_index = 9; },
                                   KVO_ISDBT_Setting_GetResolutionIndex, 9, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsStore, FactoryResetGivesDefaultsAndCurrentVersions) {
  write_file("/proc/cmdline", "[KE_VER:K1.1] [LK_VER:B3.3]");
  write_file(KVO_SETTING_FILE_PATH, file_bytes(custom_record("B3.3", "K1.1")));
  KVO_ISDBT_Setting_Init();
  // 33 comes from custom_record, which shows that the stored file was loaded and the reset has
  // something to undo.
  ASSERT_EQ(KVO_ISDBT_Setting_GetVolume(), 33);
  write_file("/proc/cmdline", kCmdline);  // the kernel changed since start-up
  EXPECT_EQ(KVO_ISDBT_Setting_FactoryReset(), 0);
  // The expected versions are those of the new command line, so the reset must read it again and
  // not reuse the versions found at start-up.
  EXPECT_EQ(settings_file(), file_bytes(default_record("B3.4", "K1.2")));
  EXPECT_STREQ(KVO_ISDBT_Setting_GetPassword(), "0000");
}

// With no settings file present, start-up writes the defaults, and these bytes are the reference.
// The setters must leave them alone until Write stores all three changes at once.
TEST(SettingsStore, SettersChangeMemoryUntilWrite) {
  write_file("/proc/cmdline", kCmdline);
  KVO_ISDBT_Setting_Init();
  const std::string before = settings_file();
  KVO_ISDBT_Setting_SetVolume(71);
  KVO_ISDBT_Setting_SetDisplayPosY(-3);
  KVO_ISDBT_Setting_SetPassword("9876");
  EXPECT_EQ(settings_file(), before);
  ASSERT_EQ(KVO_ISDBT_Setting_Write(), 0);
  kvo_isdbt_setting_t expected = default_record("B3.4", "K1.2");
  expected.volume = 71;
  expected.display_pos_y = -3;
  set_text(expected.password, "9876");
  EXPECT_EQ(settings_file(), file_bytes(expected));
}

TEST(SettingsStore, LongTextsStayTerminated) {
  KVO_ISDBT_Setting_Init();
  const std::string long_text(300, 'x');
  // 300 characters are cut to 127, which leaves room for the terminator in the 128-byte field.
  KVO_ISDBT_Setting_SetPassword(long_text.c_str());
  KVO_ISDBT_Setting_SetKernelVersion(long_text.c_str());
  EXPECT_EQ(std::string(KVO_ISDBT_Setting_GetPassword()), std::string(127, 'x'));
  EXPECT_EQ(std::string(KVO_ISDBT_Setting_GetKernelVersion()), std::string(127, 'x'));
  // A short text after a long one: the 125 old characters behind it must be cleared, or they would
  // end up in the stored record.
  KVO_ISDBT_Setting_SetPassword("12");
  const kvo_isdbt_setting_t* r = KVO_ISDBT_Setting_GetRecord();
  for (size_t i = 2; i < sizeof r->password; ++i) ASSERT_EQ(r->password[i], 0) << i;
  // An unterminated text in a file is cut at the field's end.
  std::string bytes = file_bytes(default_record("", ""));
  // 4 skips the CRC and 0x158 is the offset of kernel_version in the record. All 128 bytes of the
  // field are filled, so no terminator is left. The CRC no longer matches, which does not matter
  // here because record_of does not check it.
  std::memset(bytes.data() + 4 + 0x158, 'k', 128);
  kvo_isdbt_setting_t back = record_of(bytes);
  EXPECT_EQ(std::strlen(back.kernel_version), 127u);
}

// The results are -2 for a null buffer, -1 for a file that cannot be opened and 1 for a file that
// was read, even an empty one. Only the first line is returned, without its newline.
TEST(SettingsStore, ReadFileFirstLineBounded) {
  char buf[512];
  EXPECT_EQ(kvo_isdbt_setting_read_file("/proc/cmdline", nullptr), -2);
  EXPECT_EQ(kvo_isdbt_setting_read_file("/proc/missing", buf), -1);
  write_file("/etc/one", std::string(700, 'a') + "\nsecond\n");
  // Filling the buffer with non-zero bytes makes sure that the terminator comes from the call. The
  // line of 700 characters has to stop at 511, so that the terminator fits into the 512 bytes.
  std::memset(buf, 0x55, sizeof buf);
  EXPECT_EQ(kvo_isdbt_setting_read_file("/etc/one", buf), 1);
  EXPECT_EQ(std::string(buf), std::string(511, 'a'));
  write_file("/etc/two", "first\nsecond\n");
  EXPECT_EQ(kvo_isdbt_setting_read_file("/etc/two", buf), 1);
  EXPECT_STREQ(buf, "first");
  write_file("/etc/empty", "");
  EXPECT_EQ(kvo_isdbt_setting_read_file("/etc/empty", buf), 1);
  EXPECT_STREQ(buf, "");
}

// The settings folder cannot be written: a remount is requested through the
// platform layer (recorded on a PC), no program is started, the write fails.
TEST(SettingsStore, UnwritableFolderRequestsRemount) {
  // A plain file where the folder should be: nothing can be created below it,
  // whoever runs the test.
  write_file("/kvo_data", "not a folder");
  KVO_ISDBT_Setting_Init();
  // Capturing starts after start-up, whose own failed writes would otherwise be mixed into the
  // output of the Write under test.
  testing::internal::CaptureStdout();
  EXPECT_EQ(KVO_ISDBT_Setting_Write(), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  // The remount's line, then a line of its own that the settings were lost.
  EXPECT_NE(out.find(" setting file open error : when write this file \n"
                     "[debug(KVO_ISDBT_Setting_Write:551)] ret="),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[KVO_ISDBT_Setting_Write] settings not stored (errno "), std::string::npos)
      << out;
  const auto requests = kvo::platform::mount_requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& line : requests) EXPECT_EQ(line, "mount /dev/ndda1 /kvo_data - 0x20 -");
  // Write test, Read's write and the explicit write each ask once.
  EXPECT_EQ(requests.size(), 3u);
  // These figures cover the whole process and count children that have ended and been waited for.
  // The check therefore holds only if no earlier test in the same process ran a child.
  struct rusage ru {};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &ru), 0);
  EXPECT_EQ(ru.ru_maxrss, 0) << "a child process ran";
  int status = 0;
  // Covers the remaining possibility, a child still running or not yet waited for: ECHILD means
  // that there is none.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(SettingsStore, ReadOnlyFolderRequestsRemount) {
  KVO_ISDBT_Setting_Init();
  // Without write permission on the folder no new file can be created in it, although the settings
  // file itself is already there.
  ASSERT_EQ(::chmod(kvo::platform::path("/kvo_data").c_str(), 0555), 0);
  // Permission bits do not stop root: the write runs in a child that gives root up.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0) {
      // The stand-in records requests under the root's "sim" folder: open it to all.
      const std::string sim = kvo::test::root() + "/sim";
      std::filesystem::create_directories(sim);
      // The group has to change before the user, because after setuid the process may no longer
      // change its group. The root folder must let other users pass, or the child could not reach
      // the files below it.
      if (::chmod(kvo::test::root().c_str(), 0755) != 0 || ::chmod(sim.c_str(), 0777) != 0 ||
          ::setgid(65534) != 0 || ::setuid(65534) != 0) {
        // _exit ends the child at once, without running the parent's exit handlers or the
        // remaining tests a second time.
        _exit(2);
      }
    }
    const bool refused = KVO_ISDBT_Setting_Write() == -1;
    // 0 needs both: the write was refused and a remount was recorded. The parent sees the child's
    // findings only through this status.
    _exit(refused && !kvo::platform::mount_requests().empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::chmod(kvo::platform::path("/kvo_data").c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "2: could not give root up; 1: the write was not refused or no remount asked";
}

// A writer killed at any moment leaves the old or the new file, whole.
TEST(SettingsStore, KilledWriterLeavesWholeFile) {
  write_file("/proc/cmdline", kCmdline);
  KVO_ISDBT_Setting_Init();
  // A copy, not the pointer, keeps the start-up values fixed. The child's setters change only the
  // child's own memory, so this base holds for all rounds.
  const kvo_isdbt_setting_t base = *KVO_ISDBT_Setting_GetRecord();
  // The fixed seed repeats the same sequence of delays in each run; where the kill lands still
  // depends on scheduling.
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Position X holds the counter and volume is derived from it, so a mixed record can be
      // recognised: v = 205 gives position 205 and volume 3.
      for (int32_t v = 0;; ++v) {
        KVO_ISDBT_Setting_SetVolume(v % 101);
        KVO_ISDBT_Setting_SetDisplayPosX(v);
        KVO_ISDBT_Setting_Write();
      }
    }
    // The delay is 200 to 8199 microseconds, so the kill can land at different points of a write.
    std::this_thread::sleep_for(std::chrono::microseconds(200 + rng() % 8000));
    ::kill(pid, SIGKILL);
    int status = 0;
    // Waiting for the child ensures that it has ended before the file is read and the next writer
    // starts.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::string bytes = settings_file();
    ASSERT_EQ(bytes.size(), 620u) << "round " << round;
    ASSERT_TRUE(crc_valid(bytes)) << "round " << round;
    kvo_isdbt_setting_t r = record_of(bytes);
    // The record of start-up, or one the child wrote (volume follows position X).
    if (!(r.volume == base.volume && r.display_pos_x == base.display_pos_x)) {
      EXPECT_EQ(r.volume, r.display_pos_x % 101);
    }
    // With the two fields the child changes set back, the rest of the record must match start-up
    // byte for byte.
    r.volume = base.volume;
    r.display_pos_x = base.display_pos_x;
    EXPECT_EQ(std::memcmp(&r, &base, sizeof r), 0);
  }
}

TEST(SettingsModel, BuiltInTexts) {
  EXPECT_STREQ(KVO_ISDBT_Setting_GetModelName(), "QRM41.K07.ZT512PX.2B.11");
  EXPECT_STREQ(KVO_ISDBT_Setting_GetModelName2(), "QRM41.K07.ZT512PX.2B.11");
  EXPECT_STREQ(KVO_ISDBT_Setting_GetModelName3(), "QRM41.K07.ZT512PX.2B.11");
}

// 125 is the answer for a value without a counterpart, such as index 10 or -1. The two mappings
// are not inverses: index 3 gives mode 1, but mode 1 gives index 2, and index 9 gives mode 4,
// which gives index 8. Do not chain them to get back to the starting index.
TEST(SettingsResolution, Helpers) {
  struct {
    int32_t in, to_mode;
  } index_to_mode[] = {{0, 125}, {1, 0},  {2, 7}, {3, 1}, {4, 8},    {5, 2},
                       {6, 14},  {7, 15}, {8, 3}, {9, 4}, {10, 125}, {-1, 125}};
  for (auto c : index_to_mode) EXPECT_EQ(kvo_gui_resolution_index_to_mode(c.in), c.to_mode) << c.in;
  struct {
    int32_t in, to_index;
  } mode_to_index[] = {{0, 0},    {1, 2},   {2, 4},    {3, 7},    {4, 8},   {7, 1},
                       {9, 13},   {10, 14}, {11, 125}, {12, 125}, {16, 20}, {18, 125},
                       {20, 125}, {21, 8},  {22, 125}, {-1, 125}};
  for (auto c : mode_to_index)
    EXPECT_EQ(kvo_gui_resolution_mode_to_index(c.in), c.to_index) << c.in;
  // Sizes without a row of their own differ in result: 800x600 and 0x0 give row 23, but 9999x9999
  // gives row 15.
  struct {
    int32_t w, h, row;
  } sizes[] = {{1920, 1080, 0}, {1280, 720, 4}, {720, 576, 6},    {720, 480, 7},
               {640, 480, 8},   {800, 600, 23}, {9999, 9999, 15}, {0, 0, 23}};
  for (auto c : sizes)
    EXPECT_EQ(kvo_gui_resolution_from_size(c.w, c.h), c.row) << c.w << "x" << c.h;
}

}  // namespace
