// Channel databases written by the service's own writers (as a scan stores
// them) for the screens' tests, and the player in the screen harness over
// them: notifications post their GUI events as in the program.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/db/kvo_ui_db.h"
#include "client/kvo_gui_api.h"
#include "client/kvo_ui_state.h"
#include "framework/ui/kvo_gui_service_link.h"
#include "tests/si/db/channel_db_fixture.h"
#include "tests/support/ui/screen_harness.h"

namespace kvo::test {

using Words = std::vector<int32_t>;

// One service of the writers: channel-plan entry, service id, type, remote
// key, name, video PID.
inline void write_service(int channel, int service_id, int type, int remote, const char* name,
                          int video_pid = 0x100) {
  ISDBT_SI_STATE s = dbtest::si(channel, service_id, type, name);
  s.remote_control_key_id = static_cast<uint8_t>(remote);
  s.video_pid = static_cast<uint16_t>(video_pid);
  dbtest::add_service(s);
}

// Writes the HOME database with `write` (write_service and dbtest::flush).
inline void write_home_database(const std::function<void()>& write) {
  dbtest::install_hooks();
  ISDBT_TSPARSE_SetTextCountry(0);
  ASSERT_EQ(OpenDB_Table(), 0);
  SetDB_ChannelDBIndex(0);
  SetDB_Basic_Handle();
  write();
  CloseDB_Table();
  ISDBT_DB_SetHooks(nullptr);
}

// The first `n` words of a command (of the harness or of kvo-fakesvc's log).
template <typename Command>
Words head(const Command& c, size_t n) {
  return Words(c.words.begin(), c.words.begin() + static_cast<long>(std::min(n, c.words.size())));
}

class PlayerOverDatabases : public ::testing::Test {
 protected:
  // Writes the HOME database with `write`, starts the harness on `first`
  // (entered from `prev`) with the notifications linked, and reads the
  // full-seg list of HOME, which must hold `services` rows. Callers check
  // IsSkipped() and HasFatalFailure() after it.
  void open(const std::function<void()>& write, int32_t first, int32_t prev, int32_t services) {
    write_home_database(write);
    if (HasFatalFailure()) return;
    if (!h_.start(first, prev)) {
      if (h_.error().find("X display") != std::string::npos) GTEST_SKIP() << h_.error();
      FAIL() << h_.error();
    }
    kvo_gui_service_link_init();
    KVO_UI_ISDBT_Set_ChannelDBIndex(0);
    KVO_UI_ISDBT_Set_CurrentListType(0);
    KVO_UI_ISDBT_Update_ChannelCount(0);
    ASSERT_EQ(KVO_UI_ISDBT_Get_CurrentChannelCount(), services);
  }
  // The service of full-seg row `row` selected and playing (UI state 2).
  static void play_row(int32_t row) {
    KVO_UI_ISDBT_Set_FullSegListIndex(row);
    KVO_PVL_VIDIRIZOZ_GUI_Set_byIndex(row, 0, 0);
    KVO_UI_ISDBT_Set_State(2);
  }
  // A notification as the transport delivers it, then one turn of the screen.
  void notify(int32_t code, std::vector<int32_t> words) {
    kvo_ipc_ui_dispatch(code, words.data(), 3, static_cast<int32_t>(words.size() * 4));
    h_.turn();
  }
  ScreenHarness h_;
};

}  // namespace kvo::test
