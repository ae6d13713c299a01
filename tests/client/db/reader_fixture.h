// Test support for the user interface's readers: databases written by the
// service's writers under the case's platform root, and the UI state.
#pragma once

#include "client/db/kvo_ui_db.h"
#include "client/kvo_ui_state.h"
#include "si/db/epg_db.h"
#include "tests/si/db/channel_db_fixture.h"

namespace readertest {

// One service of a channel written by the service's writers: remote key,
// service id, type and name; PIDs of the default record, or none (8191).
inline void write_service(int channel, int service_id, int type, int remote, const char* name,
                          bool pids = true) {
  ISDBT_SI_STATE s = dbtest::si(channel, service_id, type, name);
  s.remote_control_key_id = static_cast<uint8_t>(remote);
  if (!pids) {
    s.audio[0].pid = 8191;
    s.video_pid = 8191;
  }
  dbtest::add_service(s);
}

class Readers : public dbtest::ChannelDb {
 protected:
  void SetUp() override {
    dbtest::ChannelDb::SetUp();
    ASSERT_EQ(OpenDB_EPG_Table(), 0);
    KVO_UI_ISDBT_Init();
    KVO_UI_ISDBT_Set_ChannelDBIndex(0);
    KVO_UI_ISDBT_Set_CurrentListType(0);
  }
  void TearDown() override {
    KVO_UI_ISDBT_Deinit();
    CloseDB_EPG_Table();
    dbtest::ChannelDb::TearDown();
  }
};

}  // namespace readertest
