// EPG database: schema and names, section stores, view rebuilds, the
// broadcast clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "si/db/sql_runner.h"
#include "tests/si/db/epg_fixture.h"

namespace {

using epgtest::epg;
using epgtest::EpgDb;
using epgtest::header;
using epgtest::store;

constexpr uint16_t kDay = 60000;

std::string create_table(const std::string& name) {
  std::string s = kvo::si::db::sqlf(kCreateEventTable, name.c_str());
  return "CREATE TABLE " + s.substr(std::string("create table if not exists ").size());
}

TEST_F(EpgDb, SchemaAndTableNames) {
  char name[kEpgTableNameSize];
  ASSERT_EQ(ISDBT_Make_EPGTableName(name, 0, 27, 0x05C8), 0);
  EXPECT_STREQ(name, "EPG_PF_27_0x05C8");
  ISDBT_Make_EPGTableName(name, 1, 3, 0x0400);
  EXPECT_STREQ(name, "EPG_Schedule_03_0x0400");
  EXPECT_EQ(ISDBT_Make_EPGTableName(nullptr, 0, 1, 1), -1);
  EXPECT_EQ(ISDBT_Get_EPGTableBaseName(2), nullptr);

  ASSERT_EQ(EPGDB_CreateServiceTables(27, 0x05C8), SQLITE_OK);
  for (const char* t : {"EPG_PF", "EPG_Schedule", "EPG_PF_27_0x05C8", "EPG_Schedule_27_0x05C8"}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(epg(std::string("select sql from sqlite_master where name='") + t + "'"),
              std::vector<std::string>{create_table(t)});
  }
  EXPECT_EQ(OpenDB_EPG_Table(), 1) << "already open";
}

TEST_F(EpgDb, SectionStoreCases) {
  std::vector<std::pair<int, int>> notes;
  static std::vector<std::pair<int, int>>* seen;
  seen = &notes;
  ISDBT_DB_HOOKS hooks{};
  hooks.epg_updated = [](int channel, int sid, int a, int b) {
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    seen->push_back({channel, sid});
  };
  ISDBT_DB_SetHooks(&hooks);

  store(20, header(0x4E, 0x400, 1, 0), {{1, kDay, 10, 0, 0, 1, 0, 0, "Now"}});
  store(20, header(0x4E, 0x400, 1, 1), {{2, kDay, 11, 0, 0, 1, 0, 0, "Next"}});
  store(20, header(0x4E, 0x400, 1, 0), {{1, kDay, 10, 0, 0, 1, 0, 0, "Now"}});  // unchanged
  store(20, header(0x50, 0x400, 1, 0), {{5, kDay, 12, 0, 0, 1, 0, 0, "Later"}});
  EXPECT_EQ(notes, (std::vector<std::pair<int, int>>{{20, 0x400}, {20, 0x400}}))
      << "one per present/following section 0, also when nothing changed";
  EXPECT_EQ(
      epg("select EventID, EvtName, Genre, uiUpdatedFlag from EPG_PF_20_0x0400 order by EventID"),
      (std::vector<std::string>{"1|Now|3|160", "2|Next|3|160"}));
  EXPECT_EQ(kvo_db_get_present_event_mjd(), kDay);

  // A new present/following version replaces the service's whole table.
  store(20, header(0x4E, 0x400, 2, 0), {{3, kDay, 11, 0, 0, 1, 0, 0, "New"}});
  EXPECT_EQ(epg("select EventID, ucVersionNumber from EPG_PF_20_0x0400"),
            std::vector<std::string>{"3|2"});
  // A schedule event stored under another version empties the schedule table.
  store(20, header(0x50, 0x400, 1, 8), {{6, kDay, 13, 0, 0, 1, 0, 0, "Later2"}});
  EXPECT_EQ(epg("select count(*) from EPG_Schedule_20_0x0400"), std::vector<std::string>{"2"});
  EPGDB_PurgeScheduleEvents(0x400, -1);
  store(20, header(0x50, 0x400, 2, 0), {{5, kDay, 12, 0, 0, 1, 0, 0, "Later"}});
  EXPECT_EQ(epg("select EventID, ucVersionNumber from EPG_Schedule_20_0x0400"),
            std::vector<std::string>{"5|2"});
}

TEST_F(EpgDb, UpdateEventResults) {
  EPGDB_CreateServiceTables(20, 0x400);
  KVOISDBT_EPGDB_EventRecord r{};
  r.table_id = 0x50, r.channel = 20, r.service_id = 0x400, r.event_id = 7, r.version = 1;
  r.start_mjd = kDay, r.start_hour = 23, r.duration_hour = 2, r.genre = -1, r.flags = 128;
  sqlite3* db = ISDBT_GetDB_EPGHandle();
  EXPECT_EQ(KVOISDBT_EPGDB_UpdateEvent(db, &r), 1);
  EXPECT_EQ(KVOISDBT_EPGDB_UpdateEvent(db, &r), 0) << "same version, no new kind";
  r.flags |= 32;
  r.genre = 4;
  EXPECT_EQ(KVOISDBT_EPGDB_UpdateEvent(db, &r), 2);
  EXPECT_EQ(
      epg("select Genre, uiUpdatedFlag, Start_MJDsec, End_MJDsec from EPG_Schedule_20_0x0400"),
      std::vector<std::string>{"4|160|" + std::to_string(int64_t{kDay} * 86400 + 23 * 3600) + "|" +
                               std::to_string(int64_t{kDay} * 86400 + 25 * 3600)});
}

TEST_F(EpgDb, ListsHoldAtMost2048Events) {
  KVOISDBT_EIT_HEADER h = header(0x50, 0x400, 1, 0);
  for (int k = 0; k < 2049; ++k) {
    ISDBT_SI_EIT_EVENT ev{};
    ev.event_id = static_cast<uint16_t>(k);
    EPGDB_AddScheduleEvent(20, 0, &h, &ev);
  }
  EXPECT_EQ(KVOISDBT_MsgList_Count(g_pEPGMsg[1]), 2048);
  EXPECT_EQ(EPGDB_CountScheduleEvent(20, 0, 2047, &h), 1);
  EXPECT_EQ(EPGDB_CountScheduleEvent(20, 0, 2048, &h), 0);
  // A purge keeps the others in their order.
  EPGDB_PurgeScheduleEvents(0x400, 0x51);
  EXPECT_EQ(KVOISDBT_MsgList_Count(g_pEPGMsg[1]), 2048);
  EPGDB_PurgeScheduleEvents(-1, 0x50);
  EXPECT_EQ(KVOISDBT_MsgList_Count(g_pEPGMsg[1]), 0);
}

TEST_F(EpgDb, ViewRebuildCases) {
  constexpr int A = 0x400, B = 0x401, C = 0x402;
  // Service B's events, shared by service A under the same event ids.
  store(20, header(0x4E, B, 1, 0), {{0x20, kDay, 10, 0, 0, 1, 0, 0, "Shared"}});
  store(20, header(0x4E, C, 1, 0), {{0x30, kDay, 10, 0, 0, 1, 0, 0, "Other"}});
  store(20, header(0x4E, A, 1, 0),
        {{0x20, kDay, 10, 0, 0, 1, 0, 0, "", B, 0x20},  // resolved from B
         {0x11, kDay, 11, 0, 0, 1, 0, 0, "", B, 0x11},  // B has no such event
         {0x30, kDay, 12, 0, 0, 1, 0, 0, "", C, 0x30},  // second referenced service
         {0x13, kDay, 13, 0, 0, 1, 0, 0, "Own"}});
  ASSERT_EQ(EPGDB_UpdateAll(0, 20, A, 1), 0);
  EXPECT_EQ(epg("select EventID, EvtName, uiReferenceServiceID from EPG_PF order by _id"),
            (std::vector<std::string>{"32|Shared|0", "19|Own|0"}));

  // Schedule of the next day from the end of the last present/following
  // event on (the present event ends at 00:30 of that day).
  store(21, header(0x4E, A, 1, 0), {{1, kDay, 23, 0, 0, 1, 30, 0, "Late show"}});
  store(21, header(0x50, A, 1, 0),
        {{2, kDay, 22, 0, 0, 1, 0, 0, "Today"},
         {3, kDay + 1, 0, 0, 0, 0, 30, 0, "Before the limit"},
         {4, kDay + 1, 0, 30, 0, 1, 0, 0, "At the limit"},
         {5, kDay + 1, 10, 0, 0, 1, 0, 0, "Morning"},
         {6, kDay + 2, 10, 0, 0, 1, 0, 0, "Day after"}});
  ASSERT_EQ(EPGDB_UpdateAll(1, 21, A, 2), 0);
  EXPECT_EQ(epg("select EvtName from EPG_Schedule order by _id"),
            (std::vector<std::string>{"At the limit", "Morning"}));
  EXPECT_EQ(epg("select count(*) from EPG_PF"), std::vector<std::string>{"2"})
      << "flag 2 leaves EPG_PF";

  // A service without tables empties the view.
  ASSERT_EQ(EPGDB_UpdateAll(0, 22, 0x999, 0), 0);
  EXPECT_EQ(epg("select count(*) from EPG_PF"), std::vector<std::string>{"0"});
  EXPECT_EQ(epg("select count(*) from EPG_Schedule"), std::vector<std::string>{"0"});
  // The view is emptied, the per-service tables kept.
  EXPECT_EQ(DeleteDB_EPG_Table(), SQLITE_OK);
  EXPECT_EQ(epg("select count(*) from EPG_PF_20_0x0400"), std::vector<std::string>{"4"});
  EXPECT_EQ(kvo_db_get_present_event_mjd(), 0);
}

// Sections are committed in batches: a batch ends when it has been open for
// the batch span or when another version of one of its tables comes; until
// then other connections see the file as it was.
TEST_F(EpgDb, SectionsAreCommittedInBatches) {
  EPGDB_SetBatchSpan(60'000);
  auto seen = [] {
    return dbtest::rows(kEpgPath,
                        "select group_concat(EventID) from (select EventID from "
                        "EPG_Schedule_20_0x0400 order by EventID)")
        .at(0);
  };
  const uint64_t commits = EPGDB_BatchCommits();
  for (uint16_t k = 1; k <= 5; ++k)
    store(20, header(0x50, 0x400, 1, k - 1),
          {{k, kDay, static_cast<uint8_t>(k), 0, 0, 1, 0, 0, ""}});
  store(20, header(0x4E, 0x401, 1, 0), {{9, kDay, 10, 0, 0, 1, 0, 0, "Now"}});
  EXPECT_EQ(EPGDB_BatchCommits(), commits) << "one version of each table: one batch";
  EXPECT_EQ(dbtest::rows(kEpgPath, "select name from sqlite_master where name like 'EPG_%_20_%'"),
            std::vector<std::string>{})
      << "not even the tables are there for another connection";

  // Version 2 of the schedule table: the batch holding version 1 is committed
  // before the new version's first section.
  EPGDB_PurgeScheduleEvents(0x400, -1);
  store(20, header(0x50, 0x400, 2, 0), {{7, kDay, 7, 0, 0, 1, 0, 0, ""}});
  EXPECT_EQ(EPGDB_BatchCommits(), commits + 1);
  EXPECT_EQ(seen(), "1,2,3,4,5");
  EXPECT_EQ(EPGDB_FlushBatch(), SQLITE_OK);
  EXPECT_EQ(seen(), "1,2,3,4,5,7") << "a new schedule event leaves the others";
  EXPECT_EQ(EPGDB_FlushBatch(), SQLITE_OK) << "nothing in hand";
  EXPECT_EQ(EPGDB_BatchCommits(), commits + 2);

  // A batch older than the span is committed by the next section.
  EPGDB_SetBatchSpan(1);
  store(20, header(0x50, 0x400, 2, 1), {{8, kDay, 8, 0, 0, 1, 0, 0, ""}});
  usleep(5000);
  store(20, header(0x50, 0x400, 2, 2), {{10, kDay, 9, 0, 0, 1, 0, 0, ""}});
  EXPECT_EQ(EPGDB_BatchCommits(), commits + 3);
  EXPECT_EQ(seen(), "1,2,3,4,5,7,8");
  // Span 0: every section on its own.
  EPGDB_SetBatchSpan(0);
  store(20, header(0x50, 0x400, 2, 3), {{11, kDay, 10, 0, 0, 1, 0, 0, ""}});
  EXPECT_EQ(EPGDB_BatchCommits(), commits + 5) << "the one in hand, then this one";
  EXPECT_EQ(seen(), "1,2,3,4,5,7,8,10,11");
}

// Whatever reads the stored sections finds them committed: the view rebuild
// (what the user interface asks for before it reads), a delete, the close.
TEST_F(EpgDb, ReadersFindTheBatchCommitted) {
  EPGDB_SetBatchSpan(60'000);
  auto pf_view = [] { return dbtest::rows(kEpgPath, "select EvtName from EPG_PF order by _id"); };
  store(20, header(0x4E, 0x400, 1, 0), {{1, kDay, 10, 0, 0, 1, 0, 0, "Now"}});
  ASSERT_EQ(EPGDB_UpdateAll(0, 20, 0x400, 1), 0);
  EXPECT_EQ(pf_view(), std::vector<std::string>{"Now"});

  store(20, header(0x4E, 0x400, 1, 1), {{2, kDay, 11, 0, 0, 1, 0, 0, "Next"}});
  CloseDB_EPG_Table();
  EXPECT_EQ(dbtest::rows(kEpgPath, "select EvtName from EPG_PF_20_0x0400 order by EventID"),
            (std::vector<std::string>{"Now", "Next"}));
  ASSERT_EQ(OpenDB_EPG_Table(), 0);

  // The tables of a reopened connection are created again on its first store.
  dbtest::rows(kEpgPath, "drop table EPG_PF_20_0x0400");
  store(20, header(0x4E, 0x400, 2, 0), {{3, kDay, 12, 0, 0, 1, 0, 0, "Later"}});
  EXPECT_EQ(DeleteDB_EPG_Table(), SQLITE_OK);
  EXPECT_EQ(dbtest::rows(kEpgPath, "select EvtName from EPG_PF_20_0x0400"),
            std::vector<std::string>{"Later"});
  EXPECT_EQ(pf_view(), std::vector<std::string>{}) << "the delete empties the view";
}

int64_t g_now_ms = 0;

TEST_F(EpgDb, BroadcastClock) {
  kvo_db_set_time_source([] { return g_now_ms; });
  g_now_ms = 5'000'000;
  int mjd, y, mo, d, h, mi, s, ms;
  EXPECT_EQ(kvo_db_get_pvl_time(&mjd, &y, &mo, &d, &h, &mi, &s, &ms), -1) << "no time yet";

  KVO_PVL_TIME t{kDay, 12, 0, 0, {0, 0}};
  kvo_db_update_pvl_time_TOT(&t, nullptr);
  g_now_ms += 2345;
  ASSERT_EQ(kvo_db_get_pvl_time(&mjd, &y, &mo, &d, &h, &mi, &s, &ms), 0);
  EXPECT_EQ(mjd, kDay);
  EXPECT_EQ(h * 3600 + mi * 60 + s, 12 * 3600 + 2);
  EXPECT_EQ(ms, 345);

  struct Case {
    const char* what;
    int late_ms;           // the TOT's time beyond what the clock expects
    int64_t shown_offset;  // clock minus the TOT time, just after it
  } cases[] = {{"1500 ms off: the clock runs on", 1500, -1500},
               {"2500 ms off: re-anchored", 2500, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvo_db_reset_pvl_time();
    g_now_ms = 5'000'000;
    kvo_db_update_pvl_time_TDT(&t);
    g_now_ms += 10'000;
    int64_t tot_ms = (int64_t{kDay} * 86400 + 12 * 3600 + 10) * 1000 + c.late_ms;
    KVO_PVL_TIME next{kDay, 12, 0, static_cast<uint8_t>(10 + c.late_ms / 1000), {0, 0}};
    // Whole-second TOTs: model the fraction by moving the device clock.
    g_now_ms -= c.late_ms % 1000;
    tot_ms -= c.late_ms % 1000;
    kvo_db_update_pvl_time_TOT(&next, nullptr);
    ASSERT_EQ(kvo_db_get_pvl_time(&mjd, &y, &mo, &d, &h, &mi, &s, &ms), 0);
    int64_t shown = ((int64_t{mjd} * 86400 + h * 3600 + mi * 60 + s) * 1000 + ms);
    EXPECT_EQ(shown - tot_ms, c.shown_offset);
  }
  // A time without a date takes the present event's date.
  kvo_db_reset_pvl_time();
  kvo_db_set_present_event_mjd(kDay + 3);
  KVO_PVL_TIME undated{0, 1, 2, 3, {0, 0}};
  kvo_db_update_pvl_time_TDT(&undated);
  ASSERT_EQ(kvo_db_get_pvl_base_time(&mjd, &y, &mo, &d, &h, &mi, &s), 1);
  EXPECT_EQ(mjd, kDay + 3);
  EXPECT_EQ(h, 1);
  kvo_db_set_time_source(nullptr);
}

TEST(EpgHelpers, TimeZoneRegionAndMjdSeconds) {
  struct Case {
    int area;
    int region;
  } cases[] = {{2 << 7, 6},  {13 << 7 | 4, 2}, {13 << 7 | 5, 1}, {13 << 7 | 40, 1}, {0, 0},
               {28 << 7, 0}, {1 << 7, 4},      {24 << 7, 5},     {27 << 7, 3}};
  for (const Case& c : cases) EXPECT_EQ(KVOISDBT_GetTimeZoneRegion(c.area), c.region) << c.area;
  int64_t s = KVOISDBT_EPGDB_ToMJDsec(60000, 23, 59, 58);
  int mjd, h, m, sec;
  KVOISDBT_EPGDB_FromMJDsec(s, &mjd, &h, &m, &sec);
  EXPECT_EQ(mjd, 60000);
  EXPECT_EQ(h * 3600 + m * 60 + sec, 23 * 3600 + 59 * 60 + 58);
  EXPECT_GT(s, int64_t{1} << 32) << "64-bit seconds";
}

TEST_F(EpgDb, DirectViewFlushCopiesReferencedTexts) {
  KVOISDBT_EIT_HEADER h = header(0x50, 0x400, 1, 0);
  store(20, h, {{1, kDay, 10, 0, 0, 1, 0, 0, "Base"}, {2, kDay, 11, 0, 0, 1, 0, 0, "", 0x401, 1}});
  sqlite3* db = ISDBT_GetDB_EPGHandle();
  EXPECT_EQ(KVOISDBT_EPGDB_UpdateSQLfile(db, 0, 20, 0x400, 0, 0, 0, 0, nullptr, 0), -1)
      << "no time";
  ASSERT_EQ(KVOISDBT_EPGDB_UpdateSQLfile(db, -1, 20, 0x400, 0, kDay, 9, 0, nullptr, 0), 0);
  EXPECT_EQ(epg("select EventID, EvtName from EPG_Schedule order by EventID"),
            (std::vector<std::string>{"1|Base", "2|Base"}));
  // Purging both records frees each text once (the sanitizer build checks).
  EPGDB_PurgeScheduleEvents(-1, -1);
  EXPECT_EQ(KVOISDBT_MsgList_Count(g_pEPGMsg[1]), 0);
}

}  // namespace

// The guide update tells whether the views were made: not with the store
// closed, nor with its file's writes refused (another connection holds it).
TEST_F(EpgDb, UpdateAllReportsAStoreThatCannotBeUpdated) {
  ASSERT_EQ(EPGDB_UpdateAll(0, 20, 0x400, 1), 0);
  sqlite3* other = nullptr;
  const char* path = sqlite3_db_filename(ISDBT_GetDB_EPGHandle(), "main");
  ASSERT_EQ(sqlite3_open(path, &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  testing::internal::CaptureStdout();
  EXPECT_EQ(EPGDB_UpdateAll(0, 20, 0x400, 1), -1);
  testing::internal::GetCapturedStdout();
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(EPGDB_UpdateAll(0, 20, 0x400, 1), 0);
  CloseDB_EPG_Table();
  EXPECT_EQ(EPGDB_UpdateAll(0, 20, 0x400, 1), -1);
}
