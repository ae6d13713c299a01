// The parental password screens through their step functions (no dispatcher
// entry): purposes, erase, the new password's two rows, entries that never
// grow past their places, and no typed digit in the output.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/kvo_memory.h"
#include "framework/ui/browser/kvo_gui_vidirizoz_password.h"
#include "framework/ui/kvo_gui_event.h"
#include "framework/ui/kvo_gui_main.h"
#include "framework/ui/kvo_gui_screen.h"
#include "framework/ui/kvo_isdbt_setting.h"
#include "tests/support/platform_root.h"
#include "tests/support/ui/screen_harness.h"

namespace {

constexpr int32_t kF1 = 0xffbe;

std::vector<int32_t> posted() {
  std::vector<int32_t> out;
  while (void* p = kvo_gui_event_queue_pop(kvo_gui_event_queue_get())) {
    out.push_back(*static_cast<int32_t*>(p));
    KVO_free(p);
  }
  return out;
}

// No line may carry a digit: a key's code, its table position or its text
// would each spell the PIN one key at a time.
void expect_no_digit_in(const std::string& out) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_EQ(line.find_first_of("0123456789"), std::string::npos)
        << "a digit of the typed keys reached the output: " << line;
}

class Passwords : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!h_.start(258, 255)) {
      if (h_.error().find("X display") != std::string::npos) GTEST_SKIP() << h_.error();
      FAIL() << h_.error();
    }
    KVO_ISDBT_Setting_SetPassword("2580");
    kvo_gui_vidirizoz_enter_password_init();
    kvo_gui_vidirizoz_new_password_init();
  }
  void TearDown() override {
    kvo_gui_password_purpose = 0;
    kvo_gui_vidirizoz_enter_password_deinit();
    kvo_gui_vidirizoz_new_password_deinit();
  }
  // Types keys into a screen's step function (the first call builds it).
  static void type(int32_t (*step)(int32_t), const std::string& keys) {
    for (char k : keys) step(k == '<' ? kF1 : k);
  }
  kvo::test::ScreenHarness h_;
};

TEST_F(Passwords, EnterPasswordPurposes) {
  const struct {
    int32_t purpose;
    const char* keys;
    std::vector<int32_t> posts;
  } rows[] = {
      {2, "1111", {280}}, {2, "2580", {288}}, {1, "2580", {283}}, {1, "9999", {266}},
      {0, "2580", {}},    {0, "<", {266}},    {2, "<", {280}},    {0, "25<580", {}},
  };
  for (const auto& r : rows) {
    kvo_gui_password_purpose = r.purpose;
    kvo_gui_vidirizoz_enter_password_process(0);  // builds
    posted();
    type(kvo_gui_vidirizoz_enter_password_process, r.keys);
    EXPECT_EQ(posted(), r.posts) << "purpose " << r.purpose << " keys " << r.keys;
    kvo_gui_vidirizoz_enter_password_process(KVO_GUI_SCREEN_PLAYER);  // leave
    kvo_gui_set_key_block(0);
  }
}

TEST_F(Passwords, EraseTakesTheLastDigitBack) {
  // Two digits, F1, three digits: 2, then 5, 8, 0 -> "2580".
  kvo_gui_password_purpose = 2;
  kvo_gui_vidirizoz_enter_password_process(0);
  type(kvo_gui_vidirizoz_enter_password_process, "27<580");
  EXPECT_EQ(posted(), (std::vector<int32_t>{288}));
}

TEST_F(Passwords, EnterPasswordNeverWritesPastItsPlaces) {
  kvo_gui_vidirizoz_enter_password_process(0);
  testing::internal::CaptureStdout();
  type(kvo_gui_vidirizoz_enter_password_process, "2580");
  // Purpose 0: the right password stays; twenty more digits start new entries.
  type(kvo_gui_vidirizoz_enter_password_process, "13579246801357924680");
  const std::string out = testing::internal::GetCapturedStdout();
  expect_no_digit_in(out);
  EXPECT_EQ(kvo_gui_vidirizoz_enter_password_edit(kF1), 0) << "the last entry holds four digits";
  EXPECT_EQ(h_.screen(), 258);
}

TEST_F(Passwords, NewPasswordStoredWhenBothEntriesAgree) {
  kvo_gui_screen_set_current(258, KVO_GUI_SCREEN_ENTER_PASSWORD);
  kvo_gui_vidirizoz_new_password_process(0);
  type(kvo_gui_vidirizoz_new_password_process, "12341234");
  EXPECT_EQ(posted(), (std::vector<int32_t>{266}));
  EXPECT_STREQ(KVO_ISDBT_Setting_GetPassword(), "1234");
  const std::string file = kvo::test::read_file(KVO_SETTING_FILE_PATH);
  ASSERT_GE(file.size(), 96u);
  EXPECT_EQ(file.substr(92, 4), "1234");
  EXPECT_EQ(kvo_gui_vidirizoz_new_password_process(KVO_GUI_SCREEN_RECEIVING), 266);
}

TEST_F(Passwords, NewPasswordRowsAndMismatch) {
  kvo_gui_screen_set_current(258, KVO_GUI_SCREEN_ENTER_PASSWORD);
  kvo_gui_vidirizoz_new_password_process(0);
  // Unequal halves clear both rows and keep the screen.
  type(kvo_gui_vidirizoz_new_password_process, "12345678");
  EXPECT_TRUE(posted().empty());
  EXPECT_STREQ(KVO_ISDBT_Setting_GetPassword(), "2580");
  // F1 on the first confirmation place returns to the first row with its digits.
  type(kvo_gui_vidirizoz_new_password_process, "4321");
  kvo_gui_vidirizoz_new_password_process(0xff54);  // Down: the confirmation row
  type(kvo_gui_vidirizoz_new_password_process, "<");
  // Typing goes on in the first row: its last place is replaced by erase first.
  type(kvo_gui_vidirizoz_new_password_process, "<9");
  type(kvo_gui_vidirizoz_new_password_process, "4329");
  EXPECT_EQ(posted(), (std::vector<int32_t>{266}));
  EXPECT_STREQ(KVO_ISDBT_Setting_GetPassword(), "4329");
}

TEST_F(Passwords, NewPasswordNeverWritesPastItsPlaces) {
  kvo_gui_screen_set_current(258, KVO_GUI_SCREEN_ENTER_PASSWORD);
  kvo_gui_vidirizoz_new_password_process(0);
  // F1 on an empty entry clears and stays.
  type(kvo_gui_vidirizoz_new_password_process, "<");
  EXPECT_TRUE(posted().empty());
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) type(kvo_gui_vidirizoz_new_password_process, "13572468");
  type(kvo_gui_vidirizoz_new_password_process, "13579246801357924680");
  expect_no_digit_in(testing::internal::GetCapturedStdout());
  EXPECT_TRUE(posted().empty());
  EXPECT_STREQ(KVO_ISDBT_Setting_GetPassword(), "2580");
}

}  // namespace
