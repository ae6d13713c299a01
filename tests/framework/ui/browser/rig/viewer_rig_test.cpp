// What a viewer does with a remote, on the rig: keys at a remote's repeat
// rate, the banner opened from the mini bar, and the programme name arriving
// after the tuning. The service's notifications are sent through
// kvo-fakesvc's control FIFO.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "tests/framework/ui/browser/rig/rig_fixture.h"

namespace {

using namespace kvo::test::rig;

class ViewerRig : public Rig {
 protected:
  void TearDown() override {
    if (control_ >= 0) close(control_);
    Rig::TearDown();
  }
  std::vector<std::string> control_args() {
    fifo_ = kvo::test::root() + "/control";
    mkfifo(fifo_.c_str(), 0600);
    return {"--control", fifo_};
  }
  // One control line to kvo-fakesvc.
  void send(const std::string& line) {
    if (control_ < 0) control_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(control_, 0) << fifo_ << ": " << std::strerror(errno);
    const std::string text = line + "\n";
    ASSERT_EQ(::write(control_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The channel words of the `n`-th tune (50) in the service's log, or {}.
  Words tune(size_t n, size_t from = 0) {
    const auto all = commands();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].code == 50 && n-- == 0) return head(all[i], 2);
    return {};
  }
  std::string fifo_;
  int control_ = -1;
};

constexpr int kServices = 40;
int channel_of(int i) { return 14 + i; }
int service_of(int i) { return 0x0400 + 8 * i; }
int remote_of(int i) { return i % 12 + 1; }
// The services in the list's order: by remote number, then by channel.
std::vector<int> list_order() {
  std::vector<int> rows;
  for (int remote = 1; remote <= 12; ++remote)
    for (int i = 0; i < kServices; ++i)
      if (remote_of(i) == remote) rows.push_back(i);
  return rows;
}

// 30 Down presses 100 ms apart move the channel list's cursor 30 rows: the
// row that Return then tunes is 30 below the one the list opened on.
TEST_F(ViewerRig, ThirtyDownPressesAtTenASecondMoveThirtyRows) {
  RIG_START(
      [] {
        for (int i = 0; i < kServices; ++i) {
          const std::string name = "S" + std::to_string(i);
          write_service(channel_of(i), service_of(i), 1, remote_of(i), name.c_str(), 0x100);
          dbtest::flush(channel_of(i));
        }
      },
      {});
  const Words first = tune(0);
  ASSERT_EQ(first.size(), 2u);
  const std::vector<int> rows = list_order();
  int start = -1;
  for (int row = 0; row < kServices; ++row)
    if (first == Words{channel_of(rows[row]), service_of(rows[row])}) start = row;
  ASSERT_GE(start, 0) << "the player tuned a service of the list";
  ASSERT_LT(start + 30, kServices);
  const int target = rows[start + 30];
  key("F3");
  ASSERT_TRUE(wait_colour(136, 150, "isdbt_main_setting_sub_bg_11.png")) << "the channel list";
  std::this_thread::sleep_for(500ms);
  std::vector<std::string> downs = {"xdotool", "key", "--delay", "100"};
  for (int i = 0; i < 30; ++i) downs.push_back("Down");
  ASSERT_EQ(run(downs), 0);
  // Every key handled (the list redraws after each), then the tune.
  std::this_thread::sleep_for(3000ms);
  const size_t before = commands().size();
  key("Return");
  ASSERT_TRUE(wait_for([&](const std::vector<Cmd>&) { return !tune(0, before).empty(); }, 8s))
      << describe(commands(), before);
  EXPECT_EQ(tune(0, before), (Words{channel_of(target), service_of(target)}))
      << "the list opened on row " << start << "; " << describe(commands());
}

// The mini bar shows the signal level; the banner opened from it (by a
// volume key) shows the same level, not an empty meter.
TEST_F(ViewerRig, BannerOpenedFromTheMiniBarShowsTheSignalLevel) {
  RIG_START(
      [] {
        write_service(21, 0x0800, 1, 2, "B", 0x200);
        dbtest::flush(21);
      },
      control_args());
  send("notify 125 1 5 80");
  // The banner times out 7 s after the start: the mini bar's meter at 5.
  ASSERT_TRUE(wait_colour(775, 73, "isdbt_signal_5.png", 15000ms))
      << "the mini bar with a full meter\n"
      << kvo::test::file_text(ui_log_);
  key("equal");
  EXPECT_TRUE(wait_colour(772, 73, "isdbt_signal_5.png", 3000ms) &&
              wait_colour(400, 20, "isdbt_player_titlebar.png", 1000ms))
      << "the banner with a full meter";
}

// Writes the present event of (channel, service) into the EPG database's
// present/following view, as the service does when the user interface asks.
void write_present_event(int channel, int service_id, const char* name) {
  sqlite3* db = nullptr;
  const std::string dir = kvo::test::root() + "/dev/shm";
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/ISDBTEPG.db";
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK) << file;
  const std::string sql =
      "CREATE TABLE IF NOT EXISTS EPG_PF (usServiceID INTEGER, uiCurrentChannelNumber INTEGER, "
      "ucSection INTEGER, Start_MJD INTEGER, Start_HH INTEGER, Start_MM INTEGER, Duration_HH "
      "INTEGER, Duration_MM INTEGER, iLen_EvtName INTEGER, EvtName TEXT);"
      "DELETE FROM EPG_PF;"
      "INSERT INTO EPG_PF VALUES (" +
      std::to_string(service_id) + ", " + std::to_string(channel) + ", 0, 61388, 20, 0, 1, 0, " +
      std::to_string(std::strlen(name)) + ", '" + name + "');";
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// Tuned before the service has the EIT: no programme. The service's 127 once
// the present/following table is stored makes the player ask again, and the
// name is in the banner within 2 s.
TEST_F(ViewerRig, ProgrammeAppearsWithinTwoSecondsOfItsEit) {
  RIG_START(
      [] {
        write_service(20, 0x5C50, 1, 1, "C", 0x100);
        dbtest::flush(20);
      },
      control_args());
  ASSERT_EQ(tune(0), (Words{20, 0x5C50}));
  key("equal");  // the banner up
  std::this_thread::sleep_for(500ms);
  write_present_event(20, 0x5C50, "Evening News");
  const size_t before = commands().size();
  const auto sent = std::chrono::steady_clock::now();
  send("notify 127 20 23632 0 1");
  const std::string shown = "kvo_isdbt_epgdb_get_CurrentEPGEvnetTimeInfo:4598] Evening News";
  ASSERT_TRUE(kvo::test::xrig::wait_until(
      [&] { return kvo::test::file_text(ui_log_).find(shown) != std::string::npos; }, 5000ms, 20ms))
      << describe(commands(), before) << kvo::test::file_text(ui_log_);
  EXPECT_LE(std::chrono::steady_clock::now() - sent, 2000ms);
  bool asked = false;
  for (const Cmd& c : commands())
    if (c.code == 149 && head(c, 4) == (Words{0, 20, 0x5C50, 1})) asked = true;
  EXPECT_TRUE(asked) << describe(commands(), before);
}

}  // namespace
