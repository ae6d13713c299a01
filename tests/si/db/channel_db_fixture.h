// Test support for the channel databases: controllable engine hooks, a
// fresh set of databases under the case's platform root, SI records, and
// small PNG files for logos.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform_root.h"
#include "si/db/channel_db.h"
#include "si/db/db_hooks.h"
#include "si/si_state.h"
#include "tests/si/db/sql_rows.h"

namespace dbtest {

struct HookState {
  int state = 1;  // play
  int fullseg = 1;
  int oneseg = 1;
  int japan = 1;
  int region = 0;
  int logo_notes = 0;
  std::vector<int> oneseg_ids;
};
inline HookState g_hook;

inline void install_hooks() {
  static ISDBT_DB_HOOKS hooks = {
      [] { return g_hook.state; },
      [] { return g_hook.fullseg; },
      [] { return g_hook.oneseg; },
      [] { return g_hook.japan; },
      [] { return 0; },
      [](int id) {
        g_hook.oneseg_ids.push_back(id);
        return static_cast<int>(g_hook.oneseg_ids.size());
      },
      [](int id) {
        for (size_t i = 0; i < g_hook.oneseg_ids.size(); ++i)
          if (g_hook.oneseg_ids[i] == id) return static_cast<int>(i + 1);
        return 0;
      },
      nullptr,
      [] { return g_hook.region; },
      [] { ++g_hook.logo_notes; },
      nullptr,
  };
  g_hook = HookState{};
  ISDBT_DB_SetHooks(&hooks);
}

// A fresh SI record for one service of a channel (text country 0: names are
// plain Latin text).
inline ISDBT_SI_STATE si(int channel, int service_id, int type, const char* name = nullptr) {
  ISDBT_SI_STATE s{};
  s.channel_number = channel;
  s.country_code = 0;
  s.service_id = static_cast<uint16_t>(service_id);
  s.service_type = static_cast<uint8_t>(type);
  s.transport_stream_id = 0x7FE0;
  s.network_id = 0x7FE0;
  s.original_network_id = 0x7FE0;
  s.remote_control_key_id = 1;
  s.pmt_pid = static_cast<uint16_t>(0x1F0 + (service_id & 0xF));
  s.video_pid = 0x100;
  s.video_stream_type = 2;
  s.pcr_pid = 0x1FF;
  s.audio_count = 1;
  s.audio[0] = {0x110, 0, 0x0F, 3, {'j', 'p', 'n'}};
  s.caption_pid = 0x130;
  s.superimpose_pid = 0x138;
  s.logo_id = 0xFFFF;
  if (name) {
    s.service_name = name;
    s.service_name_length = static_cast<uint8_t>(std::strlen(name));
  }
  return s;
}

// Puts one complete service into the lists of the current demux state (its
// names only when it has one).
inline void add_service(const ISDBT_SI_STATE& s) {
  ASSERT_EQ(InsertDB_Service(&s), 1);
  ASSERT_EQ(InsertDB_Channel(&s), 1);
  int ch = s.channel_number, co = s.country_code, id = s.service_id;
  UpdateDB_Channel_PIDs(id, ch, co, &s);
  if (s.service_name) {
    UpdateDB_Channel_Name(id, ch, co, &s);
  } else {  // the type alone
    KVOISDBT_ChannelDB_UpdateName(g_hook.state == 1 ? 1 : 0, ch, co, id, nullptr, s.service_type);
  }
  UpdateDB_Channel_RemoconID(id, ch, co, &s);
  UpdateDB_Channel_NetworkID(id, ch, co, &s);
  if (s.service_name) UpdateDB_Service_Name(id, ch, co, &s);
  UpdateDB_Service_SDTInfo(id, ch, co, &s);
  UpdateDB_Service_PMTInfo(id, ch, co, &s);
  ISDBT_SI_STATE* cur = ISDBT_TSPARSE_GetSIState();
  cur->channel_number = ch;
  cur->country_code = co;
  UpdateDB_Channel_PMTPID(id, s.pmt_pid);
  UpdateDB_Channel_TStreamID(id, s.transport_stream_id);
  UpdateDB_Service_PMTPID(id, s.pmt_pid);
}

// The channel's lists written out (channels and services).
inline void flush(int channel) {
  ASSERT_EQ(UpdateDB_Channel_SQL(channel, 0, -1), 0);
  ASSERT_EQ(UpdateDB_Service_SQL(channel, 0, -1), 0);
}

// Rows of a query on a database file at a system path, as "a|b|c" (opened
// for writing: a killed writer leaves a journal to roll back).
inline std::vector<std::string> rows(const char* system_path, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  std::string path = kvo::platform::path(system_path);
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << path;
    sqlite3_close(db);
    return out;
  }
  out = statement_rows(db, sql);
  sqlite3_close(db);
  return out;
}

inline std::vector<std::string> home(const std::string& sql) { return rows(kChannelHomePath, sql); }

// Opens the databases and selects HOME, in the play state.
class ChannelDb : public ::testing::Test {
 protected:
  void SetUp() override {
    install_hooks();
    ISDBT_TSPARSE_SetTextCountry(0);
    ASSERT_EQ(OpenDB_Table(), 0);
    SetDB_ChannelDBIndex(0);
    SetDB_Basic_Handle();
    ASSERT_NE(ISDBT_GetDB_Handle(), nullptr);
  }
  void TearDown() override {
    CloseDB_Table();
    ISDBT_DB_SetHooks(nullptr);
  }
};

// A PNG of w x h true-colour pixels (RGB, 8 bits), rows of `rgb` bytes.
std::vector<uint8_t> make_png(int w, int h, const std::vector<uint8_t>& rgb);
// A PNG whose header claims w x h and whose data is that of a 1 x 1 image.
std::vector<uint8_t> png_with_header(uint32_t w, uint32_t h);

}  // namespace dbtest
