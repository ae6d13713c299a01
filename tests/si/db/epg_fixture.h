// Test support for the EPG database: the channel databases and the EPG file
// opened under the case's root, and events stored through the EIT entry
// points as the EIT handler stores them.
#pragma once

#include <string>
#include <vector>

#include "si/db/epg_db.h"
#include "tests/si/db/channel_db_fixture.h"

namespace epgtest {

struct Event {
  uint16_t id;
  uint16_t mjd;
  uint8_t hour, minute, second;
  uint8_t dh, dm, ds;
  std::string name;          // empty: none
  uint16_t ref_service = 0;  // event group reference
  uint16_t ref_event = 0;
};

inline KVOISDBT_EIT_HEADER header(int table_id, int service_id, int version, int section) {
  KVOISDBT_EIT_HEADER h{};
  h.table_id = static_cast<uint32_t>(table_id);
  h.transport_stream_id = 0x7FE0;
  h.original_network_id = 0x7FE0;
  h.service_id = static_cast<uint32_t>(service_id);
  h.version = static_cast<uint32_t>(version);
  h.section = static_cast<uint32_t>(section);
  h.last_section = 1;
  h.segment_last_section = 1;
  return h;
}

// Puts the events into the list of the header's table and stores the section.
inline void store(int channel, const KVOISDBT_EIT_HEADER& h, const std::vector<Event>& events) {
  const char* table = h.table_id == 0x4E ? "EPG_PF" : "EPG_Schedule";
  std::vector<uint16_t> ids;
  for (const Event& e : events) {
    ISDBT_SI_EIT_EVENT ev{};
    ev.event_id = e.id;
    ev.start_mjd = e.mjd;
    ev.start_hour = e.hour, ev.start_minute = e.minute, ev.start_second = e.second;
    ev.duration_hour = e.dh, ev.duration_minute = e.dm, ev.duration_second = e.ds;
    bool pf = h.table_id == 0x4E;
    int n = pf ? EPGDB_CountPFEvent(channel, 0, e.id, &h)
               : EPGDB_CountScheduleEvent(channel, 0, e.id, &h);
    if (n == 0)
      pf ? EPGDB_AddPFEvent(channel, 0, &h, &ev) : EPGDB_AddScheduleEvent(channel, 0, &h, &ev);
    if (!e.name.empty())
      EPGDB_SetShortEventInfo(table, static_cast<int>(e.name.size()), e.name.c_str(), 0, nullptr,
                              channel, 0, &h, &ev);
    if (e.ref_service)
      EPGDB_SetEventGroupInfo(table, e.ref_service, e.ref_event, channel, 0, &h, &ev);
    EPGDB_SetContentInfo(table, 3, channel, 0, &h, &ev);
    ids.push_back(e.id);
  }
  EPGDB_StoreEITSection(&h, ids.data(), static_cast<int>(ids.size()), channel, 0);
}

class EpgDb : public dbtest::ChannelDb {
 protected:
  void SetUp() override {
    dbtest::ChannelDb::SetUp();
    kvo_db_reset_pvl_time();
    EPGDB_SetBatchSpan(1000);
    ASSERT_EQ(OpenDB_EPG_Table(), 0);
  }
  void TearDown() override {
    CloseDB_EPG_Table();
    dbtest::ChannelDb::TearDown();
  }
};

// What another connection reads from the EPG file once the stores' batch in
// hand is committed (as the service commits it before its readers look).
inline std::vector<std::string> epg(const std::string& sql) {
  EPGDB_FlushBatch();
  return dbtest::rows(kEpgPath, sql);
}

}  // namespace epgtest
