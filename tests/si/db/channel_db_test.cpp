// Channel, service, audio-PID and logo databases: schemas, queries, list
// flushes, writers and wrappers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "captions/png/kvo_isdbt_png.h"
#include "si/db/sql_runner.h"
#include "si/region_tables.h"
#include "tests/si/db/channel_db_fixture.h"

namespace {

using dbtest::add_service;
using dbtest::ChannelDb;
using dbtest::flush;
using dbtest::g_hook;
using dbtest::home;
using dbtest::si;

// SQLite keeps a table's text as "CREATE TABLE " plus the statement from the table name on,
// without "if not exists". Cutting the prefix gives the exact text sqlite_master returns, so any
// change of spacing or spelling in a schema shows.
std::string create_table(const char* statement) {
  std::string s = statement;
  const std::string prefix = "create table if not exists ";
  EXPECT_EQ(s.rfind(prefix, 0), 0u);
  return "CREATE TABLE " + s.substr(prefix.size());
}

TEST_F(ChannelDb, SchemaOfEachFile) {
  // Listed by table name, audioPID, channels, services, to match the query's "order by name".
  std::vector<std::string> channel_tables = {
      create_table(kCreateAudioPID), create_table(kCreateChannels), create_table(kCreateServices)};
  for (const char* path : {kChannelHomePath, kChannelAutoPath}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(dbtest::rows(path, "select sql from sqlite_master where type='table' order by name"),
              channel_tables);
  }
  EXPECT_EQ(dbtest::rows(kLogoPath, "select sql from sqlite_master where type='table'"),
            std::vector<std::string>{create_table(kCreateLogo)});
  // The statements as the stored files and the user interface rely on them.
  EXPECT_NE(std::string(kCreateAudioPID).find("usNetworkID ingeger,"), std::string::npos);
  // Spelled this way the words are a type name, not a key, so _id is no alias of the row id and
  // stays null. LogoStore reads it back as NULL.
  EXPECT_NE(std::string(kCreateLogo).find("_id integer primay key,"), std::string::npos);
  // The last two columns have no type, which SQLite accepts.
  EXPECT_NE(std::string(kCreateServices).find("preset integer, DWNL_ID, LOGO_ID)"),
            std::string::npos);
}

TEST_F(ChannelDb, OpeningTwiceKeepsTheConnections) {
  // The connections are compared as pointers: a second open that closed and reopened them would
  // leave every earlier copy of a handle dangling.
  sqlite3* before[] = {g_pISDBTChHOMEDB, g_pISDBTChAUTODB, g_pISDBTMemroyDB, g_pISDBTLogoDB};
  // An index of 5 reads back as 1.
  SetDB_ChannelDBIndex(5);
  EXPECT_EQ(GetDB_ChannelDBIndex(), 1);
  // Answers 1 when the files are already open, where a first open gives 0. It also puts the index
  // back to 0, so a caller that wants the AUTO list has to select it again afterwards.
  EXPECT_EQ(OpenDB_Table(), 1);
  sqlite3* after[] = {g_pISDBTChHOMEDB, g_pISDBTChAUTODB, g_pISDBTMemroyDB, g_pISDBTLogoDB};
  EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(after)));
  EXPECT_EQ(GetDB_ChannelDBIndex(), 0);
  SetDB_ChannelDBIndex(1);
  // Turns the index into the handle the queries use: index 1 gives the AUTO connection.
  SetDB_Basic_Handle();
  EXPECT_EQ(ISDBT_GetDB_Handle(), g_pISDBTChAUTODB.load());
}

// A plain TEST, because the handle must be null here. It therefore installs the hooks itself and
// takes them away at the end.
TEST(ChannelDbNoHandle, QueriesGiveTheirFailureValues) {
  dbtest::install_hooks();
  // The handle is null in two ways: nothing opened, and opened without SetDB_Basic_Handle to
  // select a list. Both passes must give the same answers.
  for (bool opened : {false, true}) {
    SCOPED_TRACE(opened ? "opened, none selected" : "closed");
    if (opened) {
      ASSERT_EQ(OpenDB_Table(), 0);
    }
    ASSERT_EQ(ISDBT_GetDB_Handle(), nullptr);
    KVOISDBT_ChannelRow row{};
    int n = 0;
    char name[32];
    // Counts answer 0 without a handle, so a caller can't tell "no store" from "no rows"; the
    // reads below answer -1.
    EXPECT_EQ(kvo_db_get_channel_totalcount_ForALL(), 0);
    EXPECT_EQ(kvo_db_get_channel_totalcount_ByChannel(20), 0);
    EXPECT_EQ(kvo_db_get_channel_totalcount_BySvcType(0), 0);
    EXPECT_EQ(kvo_db_get_channel2_totalcount_ByChannel(20), 0);
    EXPECT_EQ(kvo_db_get_channel2_totalcount_BySvcType(1), 0);
    EXPECT_EQ(kvo_db_get_channel_count(), 0);
    EXPECT_EQ(GetCountDB_ServiceListTable(1, 20, 0), 0);
    EXPECT_EQ(kvo_db_get_channel_data_ForChannelandServiceID(&row, 20, 1), -1);
    EXPECT_EQ(kvo_db_get_channel_data_ForChannelandDigitNo(&row, 20, 11), -1);
    EXPECT_EQ(kvo_db_get_channel_ThreeDigitNo_ForChannelAndServiceTypeAndIndex(&n, 20, 1, 0), -1);
    EXPECT_EQ(kvo_db_get_service_name_ForChannelandServiceID(name, sizeof name, 20, 1), -1);
    EXPECT_EQ(kvo_db_get_channel_name_ForChannelandDigitNo(name, sizeof name, 20, 11), -1);
    EXPECT_EQ(kvo_db_get_channel_preset_ById(1, &n, &n), -1);
    EXPECT_EQ(InsertDB_Channel(nullptr), 0);
    // 1 is the failure value here; a delete that ran gives SQLITE_OK, which is 0.
    EXPECT_EQ(DeleteDB_Table(), 1);
    // Closing belongs to both passes, so the first also closes with nothing open.
    CloseDB_Table();
  }
  ISDBT_DB_SetHooks(nullptr);
}

TEST_F(ChannelDb, FlushAndSingleRowRead) {
  add_service(si(20, 0x0400, 1, "NHK G"));
  add_service(si(20, 0x0588, 192, "NHK 1seg"));
  flush(20);
  // List 1 is the one the wrappers fill in state 1. The flush must leave it empty, or the records
  // would be written again by the next one.
  EXPECT_EQ(KVOISDBT_MsgList_Count(g_pChannelMsg[1]), 0);

  // Zeroed first, so the two entries below that expect 0 cover words that stay empty: the second
  // audio slot and the word after the remote key.
  KVOISDBT_ChannelRow row{};
  ASSERT_EQ(kvo_db_get_channel_data_ForChannelandServiceID(&row, 20, 0x0400), 0);
  // Several values follow from the service id 0x0400: the region is 0x0400 >> 10 = 1, and the
  // three-digit number is remote key 1 times 10, plus the low three bits (0), plus 1, which is 11.
  struct Word {
    int index;
    uint32_t value;
  } words[] = {{kRowChannel, 20},      {kRowCountry, 0},       {kRowAudio, 0x110},
               {kRowVideo, 0x100},     {kRowSt, 0x130},        {kRowSi, 0x138},
               {kRowPmt, 0x1F0},       {kRowRemote, 1},        {kRowServiceType, 1},
               {kRowServiceId, 0x400}, {kRowRegion, 1},        {kRowThreeDigit, 11},
               {kRowTsId, 0x7FE0},     {kRowNetwork, 0x7FE0},  {kRowAudioType, 0x0F},
               {kRowVideoType, 2},     {kRowPcr, 0x1FF},       {kRowAudioTotal, 1},
               {kRowAudioPids, 0x110}, {kRowAudioTypes, 0x0F}, {kRowAudioPids + 1, 0},
               {kRowRemote + 1, 0}};
  for (const Word& w : words) EXPECT_EQ(row.word[w.index], w.value) << "word " << w.index;

  KVOISDBT_ChannelRow one{};
  // 611 belongs to the one-seg service 0x0588: bits 7 and 8 are 3, giving 600, then 10 for remote
  // key 1, then 0 + 1 for the low three bits.
  ASSERT_EQ(kvo_db_get_channel_data_ForChannelandDigitNo(&one, 20, 611), 0);
  EXPECT_EQ(one.word[kRowServiceId], 0x588u);
  EXPECT_EQ(one.word[kRowServiceType], 192u);

  char name[64];
  ASSERT_EQ(kvo_db_get_channel_name_ForChannelandDigitNo(name, sizeof name, 20, 11), 0);
  EXPECT_STREQ(name, "NHK G");
  ASSERT_EQ(kvo_db_get_service_name_ForChannelandServiceID(name, sizeof name, 20, 0x0588), 0);
  EXPECT_STREQ(name, "NHK 1seg");
  // A buffer shorter than the name gets what fits, terminated.
  char small[4] = {'#', '#', '#', '#'};
  // Four bytes hold "NHK" and the terminator; the result is still 0, so a cut name is not reported
  // as a failure.
  ASSERT_EQ(kvo_db_get_service_name_ForChannelandServiceID(small, sizeof small, 20, 0x0588), 0);
  EXPECT_STREQ(small, "NHK");

  int number = 0;
  // The index counts among the rows of the given service type. Channel 20 has one row of type 192,
  // so index 0 finds it and index 1 is past the end.
  ASSERT_EQ(kvo_db_get_channel_ThreeDigitNo_ForChannelAndServiceTypeAndIndex(&number, 20, 192, 0),
            0);
  EXPECT_EQ(number, 611);
  EXPECT_EQ(kvo_db_get_channel_ThreeDigitNo_ForChannelAndServiceTypeAndIndex(&number, 20, 192, 1),
            -1);

  int audio, video, caption, super, sid, pmt, net, atype, vtype, pcr;
  ASSERT_EQ(kvo_db_get_channel_pids_ForChannelAndServiceType(
                20, 1, &audio, &video, &caption, &super, &sid, &pmt, &net, &atype, &vtype, &pcr),
            0);
  EXPECT_EQ(sid, 0x400);
  EXPECT_EQ(pcr, 0x1FF);
  EXPECT_EQ(vtype, 2);
  // Starting values differ from the expected 20 and 0, which shows that the call writes both.
  int channel = 0, preset = 9;
  // The id is read from the table instead of being assumed to start at 1.
  int first_id = std::stoi(home("select _id from channels order by _id limit 1")[0]);
  ASSERT_EQ(kvo_db_get_channel_preset_ById(first_id, &channel, &preset), 0);
  EXPECT_EQ(channel, 20);
  EXPECT_EQ(preset, 0);
  int count = 0, stype = 0;
  ASSERT_EQ(kvo_db_get_channel_pids_ById(first_id, &channel, &audio, &video, &caption, &super,
                                         &stype, &sid, &pmt, &net, &atype, &vtype, &pcr, &count),
            0);
  EXPECT_EQ(count, 1);
  // A failed lookup still writes its output: channel held 20 and is 0 afterwards. A caller can't
  // keep an earlier value across a failed call.
  EXPECT_EQ(kvo_db_get_channel_preset_ById(9999, &channel, &preset), -1);
  EXPECT_EQ(channel, 0);

  // Counts channels, not rows: the two services of channel 20 make 1 here and 2 in the total
  // below.
  EXPECT_EQ(kvo_db_get_channel_count(), 1);
  EXPECT_EQ(kvo_db_get_channel_totalcount_ForALL(), 2);
  EXPECT_EQ(GetCountDB_ServiceListTable(0x0400, 20, 0), 1);
  // With one-seg tables off, one-seg rows are no longer listed.
  g_hook.oneseg = 0;
  // The setting is applied when the query runs. The type 192 row stays stored, and the total falls
  // from 2 to 1 without a new flush.
  EXPECT_EQ(kvo_db_get_channel_totalcount_ForALL(), 1);
}

// Makes the stored total and the number of audio rows both larger than the four slots of a row.
// The total is passed on as 6, while the slots take the first four PIDs.
TEST_F(ChannelDb, SingleRowReadFillsAtMostFourAudioSlots) {
  ISDBT_SI_STATE s = si(20, 0x0400, 1, "A");
  s.audio_count = 4;
  for (int k = 0; k < 4; ++k)
    s.audio[k] = {static_cast<uint16_t>(0x110 + k), 0, 0x0F, 3, {'j', 'p', 'n'}};
  add_service(s);
  // Raised for this one call, so the stored total becomes 6 although four entries are filled in.
  s.audio_count = 6;  // the PMT had six
  UpdateDB_Service_PMTInfo(0x0400, 20, 0, &s);
  flush(20);
  // Back to the number of filled entries, since the insert below goes by this count.
  s.audio_count = 4;
  ASSERT_EQ(InsertDB_AudioPIDTable(0, 20, 0, &s), 1);
  // Adds the fifth and sixth rows by hand; 1024 is service 0x0400. A read that copied every row
  // would run past the four PID slots.
  sqlite3_exec(
      ISDBT_GetDB_Handle(),
      "INSERT INTO audioPID (usServiceID, uiCurrentChannelNumber, uiAudio_PID, ucAudio_StreamType) "
      "VALUES (1024, 20, 0x114, 17), (1024, 20, 0x115, 17)",
      nullptr, nullptr, nullptr);
  KVOISDBT_ChannelRow row;
  // A pattern no expected value uses, so words the read leaves alone can be told from words it
  // sets to 0.
  std::memset(&row, 0xEE, sizeof row);
  ASSERT_EQ(kvo_db_get_channel_data_ForChannelandServiceID(&row, 20, 0x0400), 0);
  EXPECT_EQ(row.word[kRowAudioTotal], 6u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(row.word[kRowAudioPids + k], 0x110u + k);
  EXPECT_EQ(row.word[kRowAudioTypes + 3], 0x0Fu);
  EXPECT_EQ(row.word[kRowAudioType - 1], 0xEEEEEEEEu)
      << "the words between kRowNetwork and kRowAudioType are not filled";

  uint32_t pids[3], types[3];
  // Capacity on the way in, number found on the way out.
  int count = 3;
  // Leaves 0x110 and 0x111, one fewer than the arrays hold. The unused third slot must then be
  // filled with 0xFFFF and not left as it was.
  sqlite3_exec(ISDBT_GetDB_Handle(), "DELETE FROM audioPID WHERE uiAudio_PID > 0x111", nullptr,
               nullptr, nullptr);
  ASSERT_EQ(kvo_db_get_audio(0x0400, 20, &count, pids, types), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(pids[2], 0xFFFFu);
  EXPECT_EQ(types[2], 0xFFFFu);
}

TEST_F(ChannelDb, ChannelRowWithoutServicesRow) {
  add_service(si(20, 0x0400, 1, "A"));
  // Flushes channels alone, so the services row for the same id does not exist.
  ASSERT_EQ(UpdateDB_Channel_SQL(20, 0, -1), 0);
  KVOISDBT_ChannelRow row{};
  EXPECT_EQ(kvo_db_get_channel_data_ForChannelandServiceID(&row, 20, 0x0400), -1);
  // -1 does not mean an untouched row: the values from channels are already filled in when the
  // services lookup fails, and those from services stay 0.
  EXPECT_EQ(row.word[kRowServiceId], 0x400u);
  EXPECT_EQ(row.word[kRowNetwork], 0x7FE0u);
  EXPECT_EQ(row.word[kRowAudioType], 0u);
}

TEST_F(ChannelDb, DrainFlushCases) {
  // Stored: one service of channel 20.
  add_service(si(20, 0x0400, 1, "Old"));
  flush(20);
  // The list starts with channel 21: nothing of channel 20 is deleted and its
  // new record is inserted beside the stored row.
  add_service(si(21, 0x0800, 1, "Other"));
  add_service(si(20, 0x0401, 1, "New"));
  ASSERT_EQ(UpdateDB_Channel_SQL(20, 0, -1), 0);
  // There is no filter on the channel, so this also shows that service 2048 of channel 21 was not
  // stored. Its record is freed by the drain all the same and can't be flushed later.
  EXPECT_EQ(home("select serviceID, channelName from channels order by _id"),
            (std::vector<std::string>{"1024|Old", "1025|New"}));
  EXPECT_EQ(KVOISDBT_MsgList_Count(g_pChannelMsg[1]), 0) << "the drain frees every record";

  // Types 192 and 1 are written, type 2 is not; a record without a name
  // gives a null name.
  add_service(si(22, 0x0C00, 1, "Full"));
  add_service(si(22, 0x0D88, 192));
  add_service(si(22, 0x0C10, 2, "Radio"));
  ASSERT_EQ(UpdateDB_Channel_SQL(22, 0, -1), 0);
  // 3072 is 0x0C00 and 3464 is 0x0D88; the radio service 0x0C10 would be 3088. quote() tells a
  // null name from an empty one.
  EXPECT_EQ(
      home(
          "select serviceID, serviceType, quote(channelName), branchID, preset, UsrOpt1, "
          "length(frequency), length(affiliationID) from channels where channelNumber=22 order by _id"),
      (std::vector<std::string>{"3072|1|'Full'|0|0|0|64|1030", "3464|192|NULL|0|0|0|64|1030"}));
  // A single flush replaces one service's row only.
  add_service(si(22, 0x0C00, 1, "Renamed"));
  // The third argument is a service id here, where -1 flushes the whole channel.
  ASSERT_EQ(UpdateDB_Channel_SQL(22, 0, 0x0C00), 0);
  // The row is deleted and inserted anew, not updated in place: it gets a higher _id and now comes
  // after the one-seg row.
  EXPECT_EQ(home("select channelName from channels where channelNumber=22 order by _id"),
            (std::vector<std::string>{"NULL", "Renamed"}));
}

// Updates of a record already in the list follow two rules: the first name stays, while the
// service type is overwritten by each later call.
TEST_F(ChannelDb, NameKeptTypeTakenFromTheLastCall) {
  ISDBT_SI_STATE s = si(20, 0x0400, 1, "First");
  add_service(s);
  ISDBT_SI_STATE again = si(20, 0x0400, 192, "Second");
  UpdateDB_Channel_Name(0x0400, 20, 0, &again);
  UpdateDB_Service_Name(0x0400, 20, 0, &again);
  flush(20);
  EXPECT_EQ(home("select serviceType, channelName from channels"),
            std::vector<std::string>{"192|First"});
  // The length belongs to the kept name: "First" has 5 bytes, "Second" would give 6.
  EXPECT_EQ(home("select strServiceName, ucNameLen from services"),
            std::vector<std::string>{"First|5"});
}

TEST_F(ChannelDb, ListCapacityAndLookups) {
  // One more than a list holds, so the last insert finds both lists full.
  for (int k = 0; k < 65; ++k) {
    ISDBT_SI_STATE s = si(20, 0x0400 + k, 1);
    InsertDB_Channel(&s);
    InsertDB_Service(&s);
  }
  EXPECT_EQ(KVOISDBT_MsgList_Count(g_pChannelMsg[1]), 64);
  EXPECT_EQ(KVOISDBT_MsgList_Count(g_pServiceMsg[1]), 64);
  // Id 0x0400 + 63 took the last place. The one after it was refused, and no older record was
  // pushed out for it.
  EXPECT_EQ(GetDB_Channel_ExistServiceID(20, 0x0400 + 63), 1);
  EXPECT_EQ(GetDB_Channel_ExistServiceID(20, 0x0400 + 64), 0);
  // A service id that is in no record gives 1 from both calls.
  EXPECT_EQ(KVOISDBT_ChannelDB_CheckDoneUpdateInfo(1, 20, 0, 0x9999), 1);
  EXPECT_EQ(KVOISDBT_ChannelDB_UpdatePMTPID(1, 20, 0, 0x9999, 5), 1);
  EXPECT_EQ(KVOISDBT_ChannelDB_Insert(2, nullptr), 0);
  // The lists are 0 and 1. A bad index is -1 here but 0 from the insert above.
  EXPECT_EQ(KVOISDBT_ChannelDB_Clear(2), -1);
  // GetDB_Service_PMTCount takes no channel argument, so the channel is set in the parser's state
  // first.
  ISDBT_TSPARSE_GetSIState()->channel_number = 20;
  EXPECT_EQ(GetDB_Service_PMTCount(), 64);
  // Starts at 1, so that the 0 below must have been written by the call.
  uint32_t ts = 1;
  EXPECT_EQ(GetDB_Channel_TStreamID(20, 0, &ts), 1);
  EXPECT_EQ(ts, 0u) << "no record has its TS id yet";
  ASSERT_EQ(ClearDB_Channel(), 0);
  EXPECT_EQ(KVOISDBT_MsgList_Count(g_pChannelMsg[1]), 0);
}

// The receiver's state picks the list the wrappers work on: 0 and 2 use list 0, 1 uses list 1, and
// 3 uses none, where the insert answers 0.
TEST_F(ChannelDb, WrappersOutsideScanPlayAndHandoverDoNothing) {
  struct Case {
    int state;
    int list;  // -1: none
  } cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    g_hook.state = c.state;
    ISDBT_SI_STATE s = si(20, 0x0400, 1);
    EXPECT_EQ(InsertDB_Channel(&s), c.list < 0 ? 0 : 1);
    for (int l = 0; l < 2; ++l)
      EXPECT_EQ(KVOISDBT_MsgList_Count(g_pChannelMsg[l]), l == c.list ? 1 : 0);
    // Both lists are emptied so that a record from one state isn't counted in the next.
    KVOISDBT_ChannelDB_Clear(0);
    KVOISDBT_ChannelDB_Clear(1);
  }
}

// Stores one row per (channel, service id) with the given remote key.
void store_channel(int channel, int service_id, int key) {
  // One flush per call, so the caller can give each channel its own region through the service
  // id's upper bits.
  ISDBT_SI_STATE s = si(channel, service_id, 1, "X");
  s.remote_control_key_id = static_cast<uint8_t>(key);
  add_service(s);
  flush(channel);
}

// Channels that share a remote key are told apart by branch number. A single channel gets 0.
// Otherwise the home region's channel gets 1 and the others count up from 2 by region: with home 2
// and regions 3, 1, 2 on channels 13, 14, 15, region 1 gets 2 and region 3 gets 3.
TEST_F(ChannelDb, BranchIds) {
  struct Case {
    const char* what;
    int home;
    std::vector<int> regions;       // one channel per region value, channels 13, 14, ...
    std::vector<std::string> want;  // "channel|branch" by channel
  } cases[] = {
      {"one channel", 1, {2}, {"13|0"}},
      {"two channels, one at home", 2, {1, 2}, {"13|2", "14|1"}},
      {"three channels, two away", 2, {3, 1, 2}, {"13|3", "14|2", "15|1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteDB_Table();
    g_hook.region = c.home;
    for (size_t k = 0; k < c.regions.size(); ++k)
      store_channel(13 + static_cast<int>(k), c.regions[k] << 10 | 1, 7);
    // Gives channel 13 a branch of 9 beforehand, so a wanted value on it, the 0 of the single
    // channel included, must have been written by the numbering.
    KVOISDBT_ChannelDB_ModifyBranchIDtoSQLfile(ISDBT_GetDB_Handle(), 13, 0, 9);
    EXPECT_EQ(kvo_db_set_channel_branchID_ForRemoconID(7), 1);
    EXPECT_EQ(home("select channelNumber, branchID from channels order by channelNumber"), c.want);
  }
  // Twenty-two channels outside home: only the first twenty are numbered.
  DeleteDB_Table();
  g_hook.region = 63;
  // Regions 1 to 22, none of them the home region 63, so nobody gets branch 1.
  for (int k = 0; k < 22; ++k) store_channel(13 + k, (k + 1) << 10 | 1, 8);
  kvo_db_set_channel_branchID_ForRemoconID(8);
  auto got = home("select branchID from channels order by channelNumber");
  ASSERT_EQ(got.size(), 22u);
  // Numbers 2 to 21 go to the first twenty channels; the last two keep the 0 they were stored
  // with.
  for (int k = 0; k < 20; ++k) EXPECT_EQ(got[k], std::to_string(2 + k));
  EXPECT_EQ(got[20], "0");
  EXPECT_EQ(got[21], "0");
}

// One transport stream received on two channels is kept once. The stored channel has strength 50:
// a scan at 70 deletes it and answers 0, a scan at 30 leaves it and answers 1, which tells the
// caller to drop the new channel.
TEST_F(ChannelDb, TransportStreamOverlap) {
  struct Case {
    const char* what;
    int strength;
    int result;
    std::vector<std::string> left;  // stored channels afterwards
  } cases[] = {
      {"stronger scan replaces the stored channel", 70, 0, {}},
      {"weaker scan is dropped by the caller", 30, 1, {"20"}},
      {"the same channel again", 90, 0, {"20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteDB_Table();
    add_service(si(20, 0x0400, 1, "A"));
    // Sets the strength before the flush, so that it is stored with the rows and can be compared
    // with the scanned one.
    UpdateDB_Channel_BerAVG(20, 0, 50);
    flush(20);
    // The 90 case scans channel 20 itself. Without the check for the same channel, its higher
    // strength would delete the very rows being renewed.
    int scanned = c.strength == 90 ? 20 : 21;
    EXPECT_EQ(kvo_db_check_channel_overlapped_ByTStreamID(scanned, 0x7FE0, c.strength), c.result);
    EXPECT_EQ(home("select distinct channelNumber from channels"), c.left);
  }
  // No stored row has this TS id, so there is no overlap and even a low strength gives 0.
  EXPECT_EQ(kvo_db_check_channel_overlapped_ByTStreamID(20, 0x1234, 10), 0);
}

// A scan's new list: written beside the stored one (another connection reads
// the old list meanwhile, the writers' own transactions joining the open one)
// and replacing it in one commit at the end, or given up whole.
TEST_F(ChannelDb, NewChannelListReplacesTheStoredOneInOneCommit) {
  const std::string channels = "select distinct channelNumber from channels order by 1";
  add_service(si(20, 0x0400, 1, "Old"));
  flush(20);
  // The second round starts from the 21 and 22 stored by the first. Its expected list is taken
  // from `before`, so its `after` is not read.
  struct Case {
    const char* what;
    int keep;
    std::vector<std::string> after;
  } cases[] = {
      {"kept", 1, {"21", "22"}},
      {"given up", 0, {"21", "22"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = home(channels);
    ASSERT_EQ(kvo_db_begin_channel_list(), 0);
    EXPECT_NE(kvo_db_begin_channel_list(), 0) << "one list at a time";
    // Empties the new list inside the open transaction; the check of home() below shows that other
    // connections don't see it.
    ASSERT_EQ(DeleteDB_Table(), 0);
    for (int ch : {21, 22}) {
      add_service(si(ch, 0x0400 + ch, 1, "New"));
      flush(ch);
    }
    // Channel 23 has no rows. The call matters because it writes in a transaction of its own,
    // which must join the open one and not commit it early.
    kvo_db_delete_channel(23, 0x7FE0);
    EXPECT_EQ(home(channels), before) << "the stored list until the end";
    // The writer's connection sees its own uncommitted rows, here channels 21 and 22, while home()
    // still gives the stored list.
    EXPECT_EQ(kvo_db_get_channel_count(), 2) << "the writer reads its new list";
    EXPECT_EQ(kvo_db_end_channel_list(c.keep), 0);
    EXPECT_EQ(home(channels), c.keep ? c.after : before);
    // One service per channel, so equal counts show that services were replaced or kept together
    // with channels.
    EXPECT_EQ(home("select count(*) from services"),
              (std::vector<std::string>{std::to_string(home(channels).size())}));
  }
  EXPECT_NE(kvo_db_end_channel_list(1), 0) << "no list open";
  // Without a list open the writers commit on their own as before.
  DeleteDB_Table();
  EXPECT_EQ(home(channels), std::vector<std::string>{});
}

// While a new list is written, a delete of the tables from another thread
// (a command of the main loop) does not nest in the list's transaction: it is
// refused, and the list commits whole. The list's own writer still empties it.
TEST_F(ChannelDb, DeleteFromAnotherThreadDuringANewListIsRefused) {
  const std::string channels = "select distinct channelNumber from channels order by 1";
  add_service(si(20, 0x0400, 1, "Old"));
  flush(20);
  // -1 means no list is open, while 0, as below, means an open list that is still empty.
  EXPECT_EQ(kvo_db_channel_list_count(), -1) << "no list open";
  ASSERT_EQ(kvo_db_begin_channel_list(), 0);
  ASSERT_EQ(DeleteDB_Table(), 0) << "the list's writer";
  EXPECT_EQ(kvo_db_channel_list_count(), 0);
  add_service(si(21, 0x0415, 1, "New"));
  flush(21);
  int other = -1;
  // The refusal is reported on standard output as well as by the return value, so the output is
  // captured around the thread.
  testing::internal::CaptureStdout();
  // Joined at once: the delete has ended and `other` is set before it is read. The list is still
  // open at this point, which is the case being tested.
  std::thread([&] { other = DeleteDB_Table(); }).join();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(other, 0);
  EXPECT_NE(out.find("a new channel list is being written: not deleted"), std::string::npos) << out;
  // The refused delete took nothing from the list: channel 21 is still counted.
  EXPECT_EQ(kvo_db_channel_list_count(), 1);
  EXPECT_EQ(kvo_db_end_channel_list(1), 0);
  EXPECT_EQ(home(channels), std::vector<std::string>{"21"});
  // With no list open, a delete from any thread runs.
  std::thread([&] { other = DeleteDB_Table(); }).join();
  EXPECT_EQ(other, 0);
  EXPECT_EQ(home(channels), std::vector<std::string>{});
}

// While a new list is written, a change of the list in use from another thread
// (159, then a re-selection) leaves the handle on the list's connection: the
// rest of the list still lands in its own store and commits there. The change
// is made at the list's end.
TEST_F(ChannelDb, ListInUseChosenDuringANewListChangesAtItsEnd) {
  const std::string channels = "select distinct channelNumber from channels order by 1";
  // The test depends on starting with the HOME list; otherwise the thread's choice of index 1
  // would change nothing.
  ASSERT_EQ(ISDBT_GetDB_Handle(), g_pISDBTChHOMEDB.load());
  ASSERT_EQ(kvo_db_begin_channel_list(), 0);
  add_service(si(21, 0x0415, 1, "New"));
  flush(21);
  testing::internal::CaptureStdout();
  // Both calls are made as the main loop would make them. The index may change, but the handle
  // must not, since the flushes find their connection through it.
  std::thread([] {
    SetDB_ChannelDBIndex(1);
    SetDB_Basic_Handle();
  }).join();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("the list in use changes at its end"), std::string::npos) << out;
  EXPECT_EQ(ISDBT_GetDB_Handle(), g_pISDBTChHOMEDB.load()) << "still the list's store";
  // Written after the attempted change: had the handle moved, channel 27 would land in the AUTO
  // file, outside the list's transaction.
  add_service(si(27, 0x0416, 1, "Next"));
  flush(27);
  EXPECT_EQ(kvo_db_channel_list_count(), 2);
  EXPECT_EQ(kvo_db_end_channel_list(1), 0);
  EXPECT_EQ(home(channels), (std::vector<std::string>{"21", "27"}));
  // AUTO stays empty, so no part of the list went to the newly chosen store.
  EXPECT_EQ(dbtest::rows(kChannelAutoPath, channels), std::vector<std::string>{});
  EXPECT_EQ(ISDBT_GetDB_Handle(), g_pISDBTChAUTODB.load()) << "the change, made at the end";
  // With no list open, the change is made at once.
  SetDB_ChannelDBIndex(0);
  SetDB_Basic_Handle();
  EXPECT_EQ(ISDBT_GetDB_Handle(), g_pISDBTChHOMEDB.load());
}

// The channel file removed or replaced (a `mv` onto its name) while the
// store holds it open: the check before a scan or set opens the file at the
// path again, and what is written after lands there.
TEST_F(ChannelDb, StoreFileRemovedOrReplacedIsOpenedAgain) {
  const std::string path = kvo::platform::path(kChannelHomePath);
  const std::string channels = "select distinct channelNumber from channels order by 1";
  struct Case {
    const char* what;
    // A plain function pointer, which works because the lambdas below capture nothing and get the
    // path as their argument.
    void (*fault)(const std::string& path);
    std::vector<std::string> after;
  } cases[] = {
      {"removed", [](const std::string& p) { std::remove(p.c_str()); }, {"21"}},
      {"replaced",
       [](const std::string& p) {
         // The copy is made beside the original and renamed over it, so the name points to another
         // file at one stroke while the store's connection stays on the old one. Copying straight
         // onto the path would rewrite the same file and change nothing the check looks for.
         const std::string copy = p + ".new";
         ASSERT_EQ(std::system(("cp " + p + " " + copy).c_str()), 0);
         ASSERT_EQ(std::rename(copy.c_str(), p.c_str()), 0);
       },
       {"20", "21"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the round before left, so channel 21 can't come from there.
    DeleteDB_Table();
    add_service(si(20, 0x0400, 1, "Old"));
    flush(20);
    // After this the connection still works, but on a file that no longer has the name; writes
    // made through it would not be found at the path.
    c.fault(path);
    testing::internal::CaptureStdout();
    EXPECT_EQ(kvo_db_open_channel_store(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(path + " was removed or replaced since it was opened: opened again"),
              std::string::npos)
        << out;
    EXPECT_EQ(kvo_db_channel_store_writable(), 1);
    testing::internal::CaptureStdout();
    // A second check must find nothing to do. If the store had not taken over the new file's
    // identity, it would reopen before every scan.
    EXPECT_EQ(kvo_db_open_channel_store(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("opened again"), std::string::npos)
        << "the file at the path is the one open now";
    add_service(si(21, 0x0421, 1, "New"));
    flush(21);
    // The removed file took channel 20 with it, while the copy still has it. Channel 21, written
    // after the reopening, is in both.
    EXPECT_EQ(home(channels), c.after);
  }
}

// A new list whose file is removed before its end, or some of whose writes
// failed, is not committed: the end answers failure.
TEST_F(ChannelDb, NewListOnAFileRemovedOnTheWayIsNotStored) {
  const std::string path = kvo::platform::path(kChannelHomePath);
  ASSERT_EQ(kvo_db_begin_channel_list(), 0);
  ASSERT_EQ(DeleteDB_Table(), 0);
  add_service(si(21, 0x0421, 1, "New"));
  flush(21);
  // Removed while the transaction is open: the flush above has succeeded, so the loss can only be
  // noticed at the end.
  std::remove(path.c_str());
  testing::internal::CaptureStdout();
  EXPECT_NE(kvo_db_end_channel_list(1), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("the file was removed or replaced on the way: the new list is not stored"),
            std::string::npos)
      << out;

  // A failed write on the way (the table gone) fails the list too.
  testing::internal::CaptureStdout();
  // The file is gone from the path, so the store has to be opened again before a list can be
  // started on it.
  ASSERT_EQ(kvo_db_open_channel_store(), 0);
  ASSERT_EQ(kvo_db_begin_channel_list(), 0);
  // The counter is compared with its value at this moment, not with 0, as earlier writes may have
  // added to it.
  const unsigned failures = kvo_db_channel_write_failures();
  sqlite3_exec(ISDBT_GetDB_Handle(), "DROP TABLE services", nullptr, nullptr, nullptr);
  add_service(si(22, 0x0422, 1, "New"));
  // Flushes services alone, the table that was just dropped. The failure must be remembered until
  // the end, which then answers failure although the caller asked to keep the list.
  UpdateDB_Service_SQL(22, 0, -1);
  EXPECT_GT(kvo_db_channel_write_failures(), failures);
  EXPECT_NE(kvo_db_end_channel_list(1), 0);
  testing::internal::GetCapturedStdout();
}

// The scan's end takes out the services whose PAT entry or PMT never came
// (all of the channel's without its PAT); other channels' records stay.
TEST_F(ChannelDb, IncompleteServicesLeaveTheListsBeforeTheFlush) {
  g_hook.state = 0;  // scan: list 0
  // `all` drops every record of the channel, four of them. Without it three go: 0x0401 and 0x0402,
  // whose PMT never came, and 0x0588, which has no PAT entry. 0x0400 stays.
  struct Case {
    const char* what;
    int all;
    std::vector<std::string> stored;  // service ids of the channel after its flush
  } cases[] = {
      {"incomplete ones", 0, {"1024"}},
      {"the whole channel", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteDB_Table();
    add_service(si(20, 0x0400, 1, "Whole"));
    ISDBT_SI_STATE no_pmt = si(20, 0x0401, 1, "No PMT");  // in the NIT, its PMT never came
    // Plain inserts, without the PMT data, leave the record as the NIT alone would.
    ASSERT_EQ(InsertDB_Service(&no_pmt), 1);
    ASSERT_EQ(InsertDB_Channel(&no_pmt), 1);
    ISDBT_SI_STATE no_pat = si(20, 0x0588, 192);  // its PMT came, its PAT entry not
    add_service(no_pat);
    // A PMT PID of 0 marks a service for which no PAT entry was seen, even though its PMT data is
    // there.
    UpdateDB_Channel_PMTPID(0x0588, 0);
    ISDBT_SI_STATE radio = si(20, 0x0402, 2, "Radio");  // no PMT either
    // Entered in the channel list alone, so the drop can't rely on a matching record in the
    // service list.
    ASSERT_EQ(InsertDB_Channel(&radio), 1);
    add_service(si(21, 0x0800, 1, "Other"));
    add_service(si(21, 0x0801, 1, "Other 2"));
    UpdateDB_Channel_PMTPID(0x0801, 0);  // channel 21 is not the one scanned
    EXPECT_EQ(DropDB_Channel_Incomplete(20, 0, c.all), c.all ? 4 : 3);
    EXPECT_EQ(KVOISDBT_ServiceDB_GetPMTCount(0, 20), c.all ? 0 : 1);
    // Both stay, although 0x0801 has a PMT PID of 0 too: the channel is checked before
    // completeness.
    EXPECT_EQ(KVOISDBT_ServiceDB_GetPMTCount(0, 21), 2);
    EXPECT_EQ(GetDB_Channel_ExistServiceID(21, 0x0801), 1);
    flush(20);
    // No filter on the channel is needed: flush(20) stores no rows for channel 21, and 1024 is the
    // complete service 0x0400.
    EXPECT_EQ(home("select serviceID from channels order by 1"), c.stored);
    EXPECT_EQ(home("select usServiceID from services order by 1"), c.stored);
  }
}

TEST_F(ChannelDb, AudioRefreshWhilePlayingAndScanning) {
  ISDBT_SI_STATE s = si(20, 0x0400, 1);
  s.audio_count = 2;
  s.audio[1] = {0x111, 0, 0x0F, 3, {'e', 'n', 'g'}};
  ASSERT_EQ(InsertDB_AudioPIDTable(0, 20, 0, &s), 1);
  // Gives the rows in stored order, so a rewrite with the two PIDs swapped shows even though the
  // set of PIDs is the same.
  auto ids = [] { return home("select _id, uiAudio_PID from audioPID order by _id"); };
  auto before = ids();
  ASSERT_EQ(before.size(), 2u);

  std::swap(s.audio[0], s.audio[1]);  // the same PIDs in another order
  // 0 means nothing was written. PIDs are compared without regard to order while playing, so a PMT
  // that merely lists them differently leaves the rows alone.
  EXPECT_EQ(InsertDB_AudioPIDTable(0, 20, 0, &s), 0);
  EXPECT_EQ(ids(), before) << "untouched while playing";

  g_hook.state = 0;  // scanning: always rewritten
  EXPECT_EQ(InsertDB_AudioPIDTable(0, 20, 0, &s), 1);
  EXPECT_NE(ids(), before);

  g_hook.state = 1;
  // After the swap audio[0] is 0x111 (273), and audio[1] changes from 0x110 to 0x120 (288). One
  // new PID is enough to replace the rows.
  s.audio[1].pid = 0x120;  // a new PID
  EXPECT_EQ(InsertDB_AudioPIDTable(0, 20, 0, &s), 1);
  EXPECT_EQ(home("select uiAudio_PID from audioPID order by _id"),
            (std::vector<std::string>{"273", "288"}));
  // The remaining PID is already stored, so it is the different count that causes the rewrite.
  s.audio_count = 1;  // count changed
  EXPECT_EQ(InsertDB_AudioPIDTable(0, 20, 0, &s), 1);
  EXPECT_EQ(home("select count(*) from audioPID"), std::vector<std::string>{"1"});
  s.audio_count = 0;
  // With rows still stored, a count of 0 would be a change; the table is emptied so that both
  // sides have none.
  sqlite3_exec(ISDBT_GetDB_Handle(), "DELETE FROM audioPID", nullptr, nullptr, nullptr);
  EXPECT_EQ(InsertDB_AudioPIDTable(0, 20, 0, &s), 0) << "nothing stored, nothing to store";
}

TEST_F(ChannelDb, LanguageCodeIsStoredAsItsThreeBytes) {
  ISDBT_SI_STATE s = si(20, 0x0400, 1);
  // A quote would end a text literal if the code were pasted into the SQL, and 0xE9 followed by
  // 'x' is not valid UTF-8. Both must arrive unchanged: 27 E9 78.
  s.audio[0] = {0x110, 0, 0x0F, 3, {'\'', static_cast<char>(0xE9), 'x'}};
  ASSERT_EQ(InsertDB_AudioPIDTable(0, 20, 0, &s), 1);
  EXPECT_EQ(home("select hex(acLangCode), typeof(acLangCode) from audioPID"),
            std::vector<std::string>{"27E978|text"});
}

TEST_F(ChannelDb, PresetFill) {
  // Area 9 is refused with -1; the search below starts at 10.
  EXPECT_EQ(UpdateDB_ChannelTablePreset(9), -1);
  g_hook.japan = 0;
  // With the Japan setting off the fill answers 0 but writes nothing, so 0 alone doesn't mean that
  // rows exist.
  EXPECT_EQ(UpdateDB_ChannelTablePreset(13), 0);
  EXPECT_TRUE(home("select * from channels").empty());
  g_hook.japan = 1;

  // An area whose first region value is unset (64) and one whose is set.
  int unset_area = -1, set_area = -1;
  for (int area = 10; area <= 62; ++area) {
    ISDBT_Reset_CurPresetChannelList();
    // An area without a list, or with an empty one, has no first entry to look at.
    if (!ISDBT_Set_CurPresetChannelListByRegion(area) || ISDBT_Get_PresetCount() == 0) continue;
    if (ISDBT_Get_CurPresetBankRegionKey(0) == kPresetNoKey) {
      if (unset_area < 0) unset_area = area;
    } else if (set_area < 0) {
      set_area = area;
    }
  }
  // An area with a region value is required, while one without is optional and leads to the skip
  // at the end.
  ASSERT_GE(set_area, 0);
  for (int area : {set_area, unset_area}) {
    if (area < 0) continue;
    SCOPED_TRACE(area);
    // The search left the last area's list loaded. It is loaded anew here because the expected
    // count, region and remote key are read from it.
    ISDBT_Reset_CurPresetChannelList();
    ISDBT_Set_CurPresetChannelListByRegion(area);
    int count = ISDBT_Get_PresetCount();
    int region = ISDBT_Get_CurPresetBankRegionKey(0);
    // When the first entry has no region value, the second entry's is expected in every row of the
    // area.
    if (region == kPresetNoKey) region = ISDBT_Get_CurPresetBankRegionKey(1);
    std::string first_remote = std::to_string(ISDBT_Get_CurPresetRemoconKey(0));
    ASSERT_EQ(UpdateDB_ChannelTablePreset(area), 0);
    // One count over all the conditions: it equals the size of the preset only if each entry meets
    // them. Nothing is deleted between the two areas, so rows left from the first would make the
    // second count too high.
    EXPECT_EQ(home("select count(*) from channels where preset=1 and regionID=" +
                   std::to_string(region) + " and serviceType=1 and audioPID=8191"),
              std::vector<std::string>{std::to_string(count)});
    EXPECT_EQ(home("select count(*) from services where preset=1 and ucVideo_StreamType=2"),
              std::vector<std::string>{std::to_string(count)});
    EXPECT_EQ(home("select remoconID from channels order by _id limit 1"),
              std::vector<std::string>{first_remote});
    EXPECT_EQ(
        home("select count(*) from channels where channelName is null or channelName='NoName'"),
        std::vector<std::string>{"0"});
  }
  // Reached after the area with a region value has been checked; the skip reports that the other
  // case did not occur.
  if (unset_area < 0) GTEST_SKIP() << "no area preset starts with an unset region value";
}

TEST_F(ChannelDb, LogoStore) {
  // A 64 x 36 true-colour logo (type 5).
  std::vector<uint8_t> rgb(64 * 36 * 3);
  // A pattern that changes from byte to byte, so swapped colours or shifted rows would differ from
  // the expected picture.
  for (size_t k = 0; k < rgb.size(); ++k) rgb[k] = static_cast<uint8_t>(k * 7);
  std::vector<uint8_t> png = dbtest::make_png(64, 36, rgb);
  std::vector<uint32_t> expected(64 * 36);
  // The expected pixels come from the same decoder, so the test checks what is stored and not the
  // decoding itself.
  ASSERT_EQ(kvo_isdbt_png_dec(png.data(), static_cast<int>(png.size()), expected.data(), 64, 0, 0,
                              64, 36, 2, 1),
            0);
  ISDBT_LOGO_INFO logo{0x10, 0, 0, 0x7FE0, 5, 3, 1, static_cast<uint16_t>(png.size()), png.data()};

  g_hook.state = 0;
  EXPECT_EQ(UpdateDB_Logo_Info(&logo, 1), 0) << "ignored while scanning";
  g_hook.state = 1;
  EXPECT_EQ(UpdateDB_Logo_Info(nullptr, 1), 0);
  ASSERT_EQ(UpdateDB_Logo_Info(&logo, 1), 1);
  EXPECT_EQ(g_hook.logo_notes, 1) << "a new picture of any type may change what the screens show";
  auto stored = dbtest::rows(
      kLogoPath,
      "select quote(_id), NetID, DWNL_ID, LOGO_ID, LOGO_Type, Ver, Size, length(Image) from logo");
  // The image is stored decoded: 64 x 36 pixels of 4 bytes make 9216. 32736 is the network id
  // 0x7FE0 and 16 the download id 0x10.
  EXPECT_EQ(stored, std::vector<std::string>{"NULL|32736|16|3|5|1|9216|9216"});
  {
    sqlite3* db = g_pISDBTLogoDB;
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select Image from logo", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    ASSERT_EQ(sqlite3_column_bytes(s, 0), 9216);
    // The blob pointer is valid until the statement moves on or is finalized, so the comparison
    // has to come first.
    EXPECT_EQ(std::memcmp(sqlite3_column_blob(s, 0), expected.data(), 9216), 0);
    sqlite3_finalize(s);
  }
  // The same version is not written again (and not notified); a new version
  // replaces the image.
  EXPECT_EQ(UpdateDB_Logo_Info(&logo, 1), 1);
  EXPECT_EQ(g_hook.logo_notes, 1);
  logo.logo_version = 2;
  std::vector<uint8_t> black = dbtest::make_png(64, 36, std::vector<uint8_t>(64 * 36 * 3, 0));
  logo.data = black.data();
  logo.data_size = static_cast<uint16_t>(black.size());
  EXPECT_EQ(UpdateDB_Logo_Info(&logo, 1), 1);
  // One row, so the new version replaced the old. A black pixel is stored as 00 00 00 FF, with the
  // opaque alpha byte last.
  EXPECT_EQ(dbtest::rows(kLogoPath, "select Ver, count(*), hex(substr(Image, 1, 4)) from logo"),
            std::vector<std::string>{"2|1|000000FF"});
  EXPECT_EQ(g_hook.logo_notes, 2);

  // Headers that do not give their type's size, or an unknown type: refused
  // before anything is allocated.
  struct Bad {
    const char* what;
    int type;
    uint32_t w, h;
  } bad[] = {{"65535 x 65535", 5, 65535, 65535},
             {"type 5 with a type 0 size", 5, 48, 24},
             {"type 6", 6, 64, 36},
             {"1 x 1", 2, 1, 1}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    std::vector<uint8_t> header = dbtest::png_with_header(b.w, b.h);
    ISDBT_LOGO_INFO l{0x11,
                      0,
                      0,
                      0x7FE0,
                      static_cast<uint8_t>(b.type),
                      4,
                      1,
                      static_cast<uint16_t>(header.size()),
                      header.data()};
    // None of these adds a note either: the count is 2 before the loop and 3 after the single type
    // 3 logo below.
    EXPECT_EQ(UpdateDB_Logo_Info(&l, 1), 0);
  }
  // A type 3 logo notifies even when it is not stored.
  std::vector<uint8_t> broken = dbtest::png_with_header(72, 36);
  ISDBT_LOGO_INFO l3{0x12,         0, 0, 0x7FE0, 3, 4, 1, static_cast<uint16_t>(broken.size()),
                     broken.data()};
  EXPECT_EQ(UpdateDB_Logo_Info(&l3, 1), 0) << "an image that does not decode is not stored";
  EXPECT_EQ(g_hook.logo_notes, 3);
  // Still the type 5 logo alone; the failed decode left no row behind.
  EXPECT_EQ(dbtest::rows(kLogoPath, "select count(*) from logo"), std::vector<std::string>{"1"});
  EXPECT_EQ(DeleteDB_LOGO_Table(), SQLITE_OK);
  EXPECT_EQ(dbtest::rows(kLogoPath, "select count(*) from logo"), std::vector<std::string>{"0"});
}

TEST_F(ChannelDb, CountsOfRepeatedRows) {
  // Two services of one channel share video PID and type and follow each
  // other: counted once by the "2" queries, twice by the plain ones.
  ISDBT_SI_STATE a = si(20, 0x0400, 1, "A"), b = si(20, 0x0401, 1, "B"), c = si(20, 0x0402, 1, "C");
  // Services a and b keep the same video PID. With 0x101 here, the rows in order form two runs, a
  // with b and then c, so the "2" queries give 2 and the plain ones 3.
  c.video_pid = 0x101;
  add_service(a);
  add_service(b);
  add_service(c);
  flush(20);
  EXPECT_EQ(kvo_db_get_channel2_totalcount_ByChannel(20), 2);
  EXPECT_EQ(kvo_db_get_channel_totalcount_ByChannel(20), 3);
  EXPECT_EQ(kvo_db_get_channel2_totalcount_BySvcType(0), 2);
  EXPECT_EQ(kvo_db_get_channel_totalcount_BySvcType(0), 3);
  EXPECT_EQ(kvo_db_get_channel_totalcount_ForChannel(20), 3);

  KVOISDBT_ChannelRow rows[4] = {};
  EXPECT_EQ(kvo_db_get_channel2_alldata_ByChannel(rows, 4, 20), 0);
  // b is passed over as a repeat of a, so c moves up to the second place; the plain query below
  // has b there.
  EXPECT_EQ(rows[1].word[kRowServiceId], 0x402u);
  EXPECT_EQ(kvo_db_get_channel_alldata_ByChannel(rows, 4, 20), 0);
  EXPECT_EQ(rows[1].word[kRowServiceId], 0x401u);
  // Three rows exactly fill three places, and that already gives -1. To get 0 the array needs one
  // place more than there are rows.
  EXPECT_EQ(kvo_db_get_channel_alldata_ByChannel(rows, 3, 20), -1) << "filled up";
  // No room at all is a third answer, 1, different from both success and a full array.
  EXPECT_EQ(kvo_db_get_channel_alldata_ByChannel(rows, 0, 20), 1);
  EXPECT_EQ(kvo_db_get_channel_alldata_ForChannel(rows, 4, 20), 0);
  KVOISDBT_ChannelRow all[4] = {};
  EXPECT_EQ(kvo_db_get_channel_alldata_ForALL(all, 4), 0);
  EXPECT_EQ(all[2].word[kRowServiceId], 0x402u);
  EXPECT_EQ(all[2].word[kRowVideoType], 2u);
  EXPECT_EQ(all[2].word[kRowAudioTypes], 0x0Fu);
  int channels[4] = {};
  EXPECT_EQ(kvo_db_get_channel_data(channels, 4), 0);
  EXPECT_EQ(channels[0], 20);
}

TEST_F(ChannelDb, DeletesAndSingleColumnUpdates) {
  add_service(si(20, 0x0400, 1, "A"));
  flush(20);
  ISDBT_SI_STATE s = si(20, 0x0400, 1);
  InsertDB_AudioPIDTable(0, 20, 0, &s);
  // Each call gets its own value, 0x200 to 0x204, so a write to the wrong column would show up in
  // the checks as a number out of order.
  ModifyDB_VideoPID_Channel_SQL(20, 0, 0x0400, 0x200);
  ModifyDB_AudioPID_Channel_SQL(20, 0, 0x0400, 0x201);
  ModifyDB_StPID_Channel_SQL(20, 0, 0x0400, 0x202);
  ModifyDB_SiPID_Channel_SQL(20, 0, 0x0400, 0x203);
  // The PCR PID is a column of services, unlike the four before it, so it is checked in that
  // table.
  ModifyDB_PcrPID_Service_SQL(20, 0, 0x0400, 0x204);
  EXPECT_EQ(home("select videoPID, audioPID, stPID, siPID from channels"),
            std::vector<std::string>{"512|513|514|515"});
  EXPECT_EQ(home("select uiPCR_PID from services"), std::vector<std::string>{"516"});
  int remote = 0;
  uint8_t *freq = nullptr, *aff = nullptr;
  EXPECT_EQ(kvo_db_get_channel_broadcasterinfo(20, 0x0400, &remote, &freq, &aff), 0);
  EXPECT_EQ(remote, 1);
  ASSERT_NE(freq, nullptr);

  kvo_db_delete_channel(20, 0x7FE0);
  // Counts are never negative, so a sum of 0 means each of the three tables is empty: deleting a
  // channel takes its services and audio PIDs along.
  EXPECT_EQ(home("select (select count(*) from channels) + (select count(*) from services) + "
                 "(select count(*) from audioPID)"),
            std::vector<std::string>{"0"});
  add_service(si(21, 0x0400, 1, "A"));
  flush(21);
  EXPECT_EQ(DeleteDB_Table(), SQLITE_OK);
  EXPECT_EQ(home("select count(*) from channels"), std::vector<std::string>{"0"});
}

TEST(ChannelDbNumbers, ThreeDigitAndPartialReceptionIds) {
  // 0x0401 has bits 7 and 8 at 0 and low bits 1: 0 + 1 x 10 + 1 + 1 = 12. The service type is the
  // last argument.
  EXPECT_EQ(ISDBT_Get_ThreeDigitNumber(99, 0x0401, 1, 1), 12);
  EXPECT_EQ(ISDBT_Get_ThreeDigitNumber(0, 0x0588, 1, 192), 611);
  // In all three results the bits from 10 up, where BranchIds puts the region, stay 1; the part
  // below them changes.
  EXPECT_EQ(ISDBT_Get_PartialReceptionServiceID(1, 0x0408, 1, 0), 0x0418);
  EXPECT_EQ(ISDBT_Get_PartialReceptionServiceID(1, 0x0418, 0, 0), 0x0400);
  EXPECT_EQ(ISDBT_Get_PartialReceptionServiceID(0, 0x0587, 0, 1), 0x0401);
}

}  // namespace
