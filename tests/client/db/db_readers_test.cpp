// The user interface's database readers on databases written by the
// service's own writers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "captions/png/kvo_isdbt_png.h"
#include "client/kvo_ui_db_hooks.h"
#include "tests/client/db/reader_fixture.h"
#include "tests/si/db/epg_fixture.h"

namespace {

using readertest::Readers;
using readertest::write_service;

// Channel 20: remote 1 with a full-seg service and its one-seg partner;
// channel 21: remote 2, two full-seg services and a one-seg service without
// PIDs (excluded); channel 22: remote 1 too (branch 2 beside channel 20).
void write_three_channels() {
  // The ids carry the three-digit numbers the tests expect: with remote 1, 0x0400 gives 11 and the
  // one-seg 0x0588 gives 611; with remote 2, 0x0800 and 0x0801 give 21 and 22.
  write_service(20, 0x0400, 1, 1, "Alpha");
  write_service(20, 0x0588, 192, 1, "Alpha 1seg");
  dbtest::flush(20);
  write_service(21, 0x0800, 1, 2, "Beta");
  write_service(21, 0x0801, 1, 2, "Beta 2");
  write_service(21, 0x0988, 192, 2, "Beta 1seg", false);
  dbtest::flush(21);
  write_service(22, 0x0C00, 1, 1, "Gamma");
  dbtest::flush(22);
}

TEST_F(Readers, ListOrderPositionsAndRows) {
  dbtest::g_hook.region = 1;  // channel 20 (region 1) is home, 22 (region 3) is not
  write_three_channels();
  // This runs after all three flushes because it has to tell channels 20 and 22 apart, which share
  // remote 1: the home channel gets branch 1 and the other 2. Remote 2 is not passed here, and its
  // rows show branch 0.
  kvo_db_set_channel_branchID_ForRemoconID(1);
  // The rows sort by remote, then branch, then three-digit number, not by channel: channel 22
  // comes before 21 because its remote number is lower.
  struct Row {
    int channel, three, remote, branch;
  } want[] = {{20, 11, 1, 1}, {22, 11, 1, 2}, {21, 21, 2, 0}, {21, 22, 2, 0}};
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    // No reader gives -9 as a result here, so an output that was left unwritten shows up in the
    // comparisons.
    int32_t three = -9, branch = -9, remote = -9, channel = -9;
    ASSERT_EQ(kvo_isdbt_db_get_channelThreeDigitNo_byIndex(&three, &branch, &remote, n), 0);
    ASSERT_EQ(kvo_isdbt_db_get_channeNo_byIndex(&channel, n), 0);
    EXPECT_EQ(channel, want[n].channel);
    EXPECT_EQ(three, want[n].three);
    EXPECT_EQ(remote, want[n].remote);
    EXPECT_EQ(branch, want[n].branch);
  }
  // Row n at the list's length: -1, outputs untouched.
  int32_t three = -9, branch = -9, remote = -9, channel = -9;
  EXPECT_EQ(kvo_isdbt_db_get_channelThreeDigitNo_byIndex(&three, &branch, &remote, 4), -1);
  EXPECT_EQ(kvo_isdbt_db_get_channeNo_byIndex(&channel, 4), -1);
  // Four outputs still at -9 add up to -36.
  EXPECT_EQ(three + branch + remote + channel, -36);

  int32_t position = -1, b = -1;
  EXPECT_EQ(kvo_isdbt_db_get_dbIndex_byChInfo(&position, &b, 21, 22), 0);
  // Positions count from 0 over the whole list, so 21/22, the fourth row, is 3.
  EXPECT_EQ(position, 3);
  EXPECT_EQ(kvo_isdbt_db_get_dbIndex_byChInfo(&position, &b, 21, 99), -1);
  EXPECT_EQ(position, 4) << "a missing pair gives the list's length";
  int32_t rmt = 0;
  EXPECT_EQ(kvo_isdbt_db_get_ChInfo_bythreedigitnumberChNo(&position, &rmt, 11, 22), 0);
  EXPECT_EQ(position, 1);
  // A miss sets the position to 0 here, where the look-up by channel above set it to the list's
  // length. Neither value marks a failure by itself, since 0 is also a real row, so callers must
  // test the return code.
  EXPECT_EQ(kvo_isdbt_db_get_ChInfo_bythreedigitnumber(&position, &channel, &rmt, 99), -1);
  EXPECT_EQ(position, 0);

  // The one-seg list: the service without PIDs is left out.
  KVO_UI_ISDBT_Set_CurrentListType(1);
  // The index readers take no list argument; they follow the current list type, so row 0 is now
  // channel 20's one-seg service, not its full-seg one.
  EXPECT_EQ(kvo_isdbt_db_get_channeNo_byIndex(&channel, 0), 0);
  EXPECT_EQ(channel, 20);
  EXPECT_EQ(kvo_isdbt_db_get_channeNo_byIndex(&channel, 1), -1);
  EXPECT_EQ(kvo_isdbt_db_get_dbIndex_onesegIndex(&position, 20, 611, 1), 0);
  EXPECT_EQ(kvo_isdbt_db_get_channel_count2_byServiceType(0, 1), 1);
  // The counter goes by its second argument: it still finds the four full-seg services while the
  // current list type is one-seg.
  EXPECT_EQ(kvo_isdbt_db_get_channel_count2_byServiceType(0, 0), 4);
  // One call fills both counts of the state block, whichever list is current.
  KVO_UI_ISDBT_Update_ChannelCount(0);
  EXPECT_EQ(KVO_UI_ISDBT_GetStateBlock()->fullseg_list_count, 4);
  EXPECT_EQ(KVO_UI_ISDBT_GetStateBlock()->oneseg_list_count, 1);
  KVO_UI_ISDBT_Set_CurrentListType(0);

  // Look-ups by remote number and by channel information.
  EXPECT_EQ(kvo_isdbt_db_get_channeNo_byRmtNum(&channel, 2, 0), 0);
  EXPECT_EQ(channel, 21);
  // With 1 as the last argument, remote 1 gives the one-seg number 611 although the current list
  // type is 0 again.
  EXPECT_EQ(kvo_isdbt_db_get_channelThreeDigitNo_byRmtNum(&three, 1, 1), 0);
  EXPECT_EQ(three, 611);
  int32_t sid = 0, video = 0;
  EXPECT_EQ(kvo_isdbt_db_get_channelServiceID_byCHInfo(&sid, &video, 22, 0, 2, 21), 0);
  EXPECT_EQ(sid, 0x0801);
  // Channel 22 and channel 20 both have number 11 on remote 1; the fourth digit that separates
  // them is the branch, 2 for channel 22.
  EXPECT_EQ(kvo_isdbt_db_get_fourthdigit_bychinfo(22, 11, 1, &b), 0);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(kvo_isdbt_db_get_rmtnumber_byChInfo(&rmt, 0, 21, 21), 0);
  EXPECT_EQ(rmt, 2);
  int32_t type = 0, digits = 0;
  EXPECT_EQ(kvo_isdbt_db_get_channelServiceID_isfirst(&type, &sid, &video, &digits, &b, 2, 21, 0),
            0);
  EXPECT_EQ(sid, 0x0800);
  EXPECT_EQ(kvo_isdbt_db_get_channelServiceID_isfirst(&type, &sid, &video, &digits, &b, 2, 21, 2),
            -1);
  // The same remote, channel and last argument that isfirst has just refused give the second
  // service here, so the two calls are not interchangeable.
  EXPECT_EQ(kvo_isdbt_db_get_channelServiceID_iscorrect(&type, &sid, &video, &digits, &b, 2, 21, 2),
            0);
  EXPECT_EQ(sid, 0x0801);
  // Channel 21 has numbers 21 and 22 on this video PID, and the lower one is returned.
  EXPECT_EQ(kvo_isdbt_db_get_minThreedigitNumber_ByVideoPID(&three, 0x100, 21), 0);
  EXPECT_EQ(three, 21);
  EXPECT_EQ(kvo_isdbt_db_get_videoPIDChannelNumber_byDBindex(&video, &channel, &three, 2), 0);
  EXPECT_EQ(channel, 21);

  // The audio track the user chose.
  int32_t track = -1, total = 0;
  // The chosen track is stored under service id, video PID, channel and remote, in that order. The
  // total below takes remote before channel, so arguments can't be copied from one call to the
  // other.
  EXPECT_EQ(kvo_isdbt_db_set_currentchannelAudioTrackIdx(1, 0x0800, 0x100, 21, 2), 0);
  EXPECT_EQ(kvo_isdbt_db_get_currentchannelAudioTrackIdx_byIndex(&track, 0x0800, 0x100, 21, 2), 0);
  EXPECT_EQ(track, 1);
  EXPECT_EQ(kvo_isdbt_db_get_channelTotalAudioTrack_byCHInfo(&total, 0x0800, 0x100, 2, 21), 0);
  EXPECT_EQ(total, 1);
}

TEST_F(Readers, ExcludedServicesAndNames) {
  write_service(20, 0x0588, 192, 1, "One seg without PIDs", false);
  write_service(20, 0x0400, 1, 1, "Full");
  dbtest::flush(20);
  // A full-seg service with service id 0 (a single-service flush writes it).
  ISDBT_SI_STATE zero = dbtest::si(23, 0, 1, "Zero");
  dbtest::add_service(zero);
  // The last argument is the service id to flush, here 0, where -1 stands for the whole channel.
  ASSERT_EQ(UpdateDB_Channel_SQL(23, 0, 0), 0);
  EXPECT_EQ(dbtest::home("select count(*) from channels where serviceID=0"),
            std::vector<std::string>{"1"});
  // Two full-seg rows are now stored, on channels 20 and 23, but the one with service id 0 is not
  // counted. The one-seg count is 0 because its service has no PIDs.
  EXPECT_EQ(kvo_isdbt_db_get_channel_count2_byServiceType(0, 0), 1);
  EXPECT_EQ(kvo_isdbt_db_get_channel_count2_byServiceType(0, 1), 0);

  // The name of the first valid row whatever its type.
  char name[KVO_UI_NAME_SIZE] = {};
  EXPECT_EQ(kvo_isdbt_db_get_channel_name(name, 20, 11), 0);
  EXPECT_STREQ(name, "Full");
  EXPECT_EQ(kvo_isdbt_db_get_channel_name(name, 20, 611), -1) << "its only row is not valid";
  EXPECT_EQ(kvo_isdbt_db_get_channel_name(name, 23, 1), -1);

  // A long name is cut at a character boundary and terminated.
  std::string latin(200, static_cast<char>(0xE9));  // 200 x "é": 400 bytes of UTF-8
  write_service(24, 0x0400, 1, 4, latin.c_str());
  dbtest::flush(24);
  // Filling the buffer with '#' makes the terminator the reader's own work: the zeros left by the
  // initialiser can't stand in for it.
  std::memset(name, '#', sizeof name);
  EXPECT_EQ(kvo_isdbt_db_get_channel_name(name, 24, 41), 0);
  // 254 bytes are 127 whole two-byte characters; a 255th byte would be half of one.
  EXPECT_EQ(std::strlen(name), 254u);
  EXPECT_EQ(std::string(name, 2), "é");
}

TEST_F(Readers, AutoDatabaseByIndexCounterByArgument) {
  write_service(20, 0x0400, 1, 1, "Home");
  dbtest::flush(20);
  // The index must be set before SetDB_Basic_Handle picks the handle, so that the writes below go
  // to the other channel database. It steers the writers only; the readers have an index of their
  // own, set further down.
  SetDB_ChannelDBIndex(1);
  SetDB_Basic_Handle();
  write_service(30, 0x0800, 1, 3, "Auto");
  write_service(30, 0x0801, 1, 3, "Auto 2");
  dbtest::flush(30);
  char name[KVO_UI_NAME_SIZE] = {};
  int32_t channel = 0;
  KVO_UI_ISDBT_Set_ChannelDBIndex(1);
  EXPECT_EQ(kvo_isdbt_db_get_channeNo_byIndex(&channel, 0), 0);
  EXPECT_EQ(channel, 30);
  EXPECT_EQ(kvo_isdbt_db_get_channel_name(name, 30, 31), 0);
  EXPECT_STREQ(name, "Auto");
  // The "Home" service is in the database of index 0, so it can't be found while the readers are
  // on index 1.
  EXPECT_EQ(kvo_isdbt_db_get_channel_name(name, 20, 11), -1);
  EXPECT_EQ(kvo_isdbt_db_get_channel_count2_byServiceType(0, 0), 1)
      << "the counter takes its argument";
  EXPECT_EQ(kvo_isdbt_db_get_channel_count2_byServiceType(1, 0), 2);
  KVO_UI_ISDBT_Set_ChannelDBIndex(0);
  EXPECT_EQ(kvo_isdbt_db_get_channel_name(name, 20, 11), 0);
  EXPECT_STREQ(name, "Home");
}

std::vector<uint8_t> logo_png(int type, uint8_t shade) {
  int w, h;
  kvo_db_logo_size(type, &w, &h);
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  // The picture is one flat colour with its three components 0x40 apart: shade 0x30 gives red
  // 0x30, green 0x70 and blue 0xB0. Swapped colour bytes therefore change the pixel values and
  // can't go unnoticed.
  for (size_t k = 0; k < rgb.size(); ++k) rgb[k] = static_cast<uint8_t>(shade + k % 3 * 0x40);
  return dbtest::make_png(w, h, rgb);
}

void store_logo(int type, const std::vector<uint8_t>& png) {
  // The record only points at the PNG bytes, so the vector must outlive the call, and their number
  // has to fit the 16-bit size field.
  ISDBT_LOGO_INFO l{
      0x0400,    0, 0, 0x7FE0, static_cast<uint8_t>(type), 7, 1, static_cast<uint16_t>(png.size()),
      png.data()};
  ASSERT_EQ(UpdateDB_Logo_Info(&l, 1), 1);
}

TEST_F(Readers, LogoTypes) {
  // The service names logo 7 of download id 0x0400 on network 0x7FE0.
  ISDBT_SI_STATE s = dbtest::si(20, 0x0400, 1, "Logo");
  dbtest::add_service(s);
  ISDBT_DESC_LOGO desc{2, 1, 7, 1, 0x0400};
  ISDBT_TSPARSE_SetDescInfo(kDescLogoTransmission, &desc);
  s.logo_id = 7;
  // The logo id is put on the service before the flush, so that the channel's stored row names
  // logo 7 when the image is later asked for by channel alone.
  UpdateDB_Service_LogoID(0x0400, 20, 0, &s);
  dbtest::flush(20);

  // Starting at -1 shows that the failing call writes its outputs: left alone they would add up to
  // -3, not 0.
  int32_t type = -1, w = -1, h = -1;
  EXPECT_EQ(kvo_isdbt_logodb_get_type(0x7FE0, 0x0400, 7, &type, &w, &h), -1);
  EXPECT_EQ(type + w + h, 0) << "no logo: all outputs 0";
  EXPECT_EQ(kvo_isdbt_logodb_get_img(&w, &h, 20), nullptr);

  // A station without type 3: its best type is shown, at that type's size.
  store_logo(2, logo_png(2, 0x20));
  EXPECT_EQ(kvo_isdbt_logodb_get_type(0x7FE0, 0x0400, 7, &type, &w, &h), 0);
  EXPECT_EQ(std::vector<int32_t>({type, w, h}), std::vector<int32_t>({2, 48, 27}));
  // The logos are stored from the least to the most preferred, 2, then 5, then 3, and each new one
  // takes over from the last. The order is a ranking, not the size of the type number: 3 wins over
  // 5.
  const std::vector<uint8_t> png5 = logo_png(5, 0x10);
  store_logo(5, png5);
  EXPECT_EQ(kvo_isdbt_logodb_get_type(0x7FE0, 0x0400, 7, &type, &w, &h), 0);
  EXPECT_EQ(std::vector<int32_t>({type, w, h}), std::vector<int32_t>({5, 64, 36})) << "5 before 2";
  {
    const uint8_t* image5 = kvo_isdbt_logodb_get_img(&w, &h, 20);
    ASSERT_NE(image5, nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 36);
    std::vector<uint32_t> decoded(64 * 36);
    ASSERT_EQ(kvo_isdbt_png_dec(png5.data(), static_cast<int>(png5.size()), decoded.data(), 64, 0,
                                0, 64, 36, 2, 1),
              0);
    // In an image 64 pixels wide, 63 ends the first row, 64 starts the second and 2303 is the last
    // pixel of all, so rows laid out at another width or cut short can be noticed.
    for (int p : {0, 63, 64, 64 * 36 - 1}) {
      const uint32_t v = decoded[static_cast<size_t>(p)];
      EXPECT_EQ(image5[p * 4], (v >> 16) & 0xFF) << p;
      EXPECT_EQ(image5[p * 4 + 2], v & 0xFF) << p;
    }
  }

  std::vector<uint8_t> png = logo_png(3, 0x30);
  store_logo(3, png);
  EXPECT_EQ(kvo_isdbt_logodb_get_type(0x7FE0, 0x0400, 7, &type, &w, &h), 0);
  EXPECT_EQ(type, 3);
  const uint8_t* image = kvo_isdbt_logodb_get_img(&w, &h, 20);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(w, 72);
  EXPECT_EQ(h, 36);
  std::vector<uint32_t> decoded(72 * 36);
  ASSERT_EQ(kvo_isdbt_png_dec(png.data(), static_cast<int>(png.size()), decoded.data(), 72, 0, 0,
                              72, 36, 2, 1),
            0);
  for (int p = 0; p < 72 * 36; ++p) {
    uint32_t v = decoded[static_cast<size_t>(p)];  // 0xAARRGGBB
    // Four bytes per pixel, rows without gaps. The picture's red 0x30, green 0x70 and blue 0xB0
    // must lie in memory as 30 70 B0, followed by alpha.
    const uint8_t* px = image + p * 4;
    ASSERT_EQ(px[0], (v >> 16) & 0xFF) << p;  // red first: bytes 2, 1, 0, 3 of the stored word
    ASSERT_EQ(px[1], (v >> 8) & 0xFF) << p;
    ASSERT_EQ(px[2], v & 0xFF) << p;
    ASSERT_EQ(px[3], v >> 24) << p;
  }
  // A type 3 image takes 72 x 36 x 4 = 10368 bytes, exactly the buffer's size, so the first of the
  // 16 extra bytes is the first one an overrun would change.
  std::vector<uint8_t> icon(KVO_UI_LOGO_BUFFER_SIZE + 16, 0xAB);
  EXPECT_EQ(kvo_isdbt_logodb_get_chicon(icon.data(), 0x7FE0, 0x0400, 7, 3), 0);
  EXPECT_EQ(icon[KVO_UI_LOGO_BUFFER_SIZE], 0xAB) << "never past the 10368-byte buffer";
  EXPECT_EQ(kvo_isdbt_logodb_get_chicon(nullptr, 0x7FE0, 0x0400, 7, 9), -1);
}

// The channel's services rows without a logo of their own (-1 ids, as a
// one-seg service stores) neither hide the logo nor are chosen over a row
// that names one, whichever row was written first.
TEST_F(Readers, LogoOfAChannelComesFromARowThatNamesOne) {
  struct Service {
    int id, type, logo_id;  // logo_id -1: the service names no logo
  };
  // All three orders must end at logo 7. In the third, the one-seg row names logo 9 and is written
  // first, so neither the first row nor the first row with a logo is the right pick: full-seg goes
  // before one-seg.
  const std::vector<std::vector<Service>> orders = {
      {{0x0420, 0xC0, -1}, {0x0400, 1, 7}, {0x0401, 1, -1}},
      {{0x0401, 1, -1}, {0x0400, 1, 7}, {0x0420, 0xC0, -1}},
      {{0x0420, 0xC0, 9}, {0x0401, 1, -1}, {0x0400, 1, 7}},  // the full-seg service's logo first
  };
  for (size_t o = 0; o < orders.size(); ++o) {
    SCOPED_TRACE(o);
    // Each order gets its own channel, 40 to 42, so rows of an earlier round can't supply the
    // answer.
    const int channel = 40 + static_cast<int>(o);
    for (const Service& v : orders[o]) {
      ISDBT_SI_STATE s = dbtest::si(channel, v.id, v.type, "Logo");
      dbtest::add_service(s);
      if (v.logo_id < 0) continue;
      ISDBT_DESC_LOGO desc{2, 1, static_cast<uint16_t>(v.logo_id), 1, 0x0400};
      ISDBT_TSPARSE_SetDescInfo(kDescLogoTransmission, &desc);
      s.logo_id = static_cast<uint16_t>(v.logo_id);
      UpdateDB_Service_LogoID(v.id, channel, 0, &s);
    }
    dbtest::flush(channel);
    int32_t network = 0, download = 0, logo = 0;
    ASSERT_EQ(kvo_isdbt_db_get_logoinfo(&network, &download, &logo, channel), 0);
    EXPECT_EQ(std::vector<int32_t>({network, download, logo}),
              std::vector<int32_t>({0x7FE0, 0x0400, 7}));
  }
  // The rows name a logo without holding its image, so the picture is stored separately before the
  // look-up by channel can return one.
  store_logo(3, logo_png(3, 0x30));
  int32_t w = 0, h = 0;
  EXPECT_NE(kvo_isdbt_logodb_get_img(&w, &h, 40), nullptr);
  // A channel whose every row lacks a logo has none.
  write_service(21, 0x0500, 0xC0, 1, "No logo");
  dbtest::flush(21);
  int32_t network = 0, download = 0, logo = 0;
  EXPECT_EQ(kvo_isdbt_db_get_logoinfo(&network, &download, &logo, 21), -1);
  EXPECT_EQ(kvo_isdbt_logodb_get_img(&w, &h, 21), nullptr);
}

TEST_F(Readers, EpgReaders) {
  using epgtest::header;
  // Event 0x10 starts at 19:00:00 and lasts 45 minutes. Table 0x4E carries the present and
  // following events and 0x50 the schedule, so the two events end up in different tables of the
  // database.
  epgtest::store(20, header(0x4E, 0x0400, 1, 0),
                 {{0x10, 60000, 19, 0, 0, 0, 45, 0, "A rather long event name"}});
  epgtest::store(20, header(0x50, 0x0400, 1, 0), {{0x11, 60000, 21, 0, 0, 1, 0, 0, "Later"}});
  ASSERT_EQ(EPGDB_UpdateAll(0, 20, 0x0400, 0), 0);
  // Texts: the present event's text in EPG_PF, the later one only in EPG_Schedule.
  sqlite3_exec(ISDBT_GetDB_EPGHandle(), "UPDATE EPG_Schedule SET EvtText='Only in the schedule'",
               nullptr, nullptr, nullptr);
  char name[KVO_UI_NAME_SIZE] = {};
  EXPECT_EQ(kvo_isdbt_epgdb_get_CurrEPGInfo(name, 20), 0);
  EXPECT_STREQ(name, "A rather long event name");
  int32_t sh = 0, sm = 0, dh = 0, dm = 0;
  EXPECT_EQ(kvo_isdbt_epgdb_get_CurrEPGInfo_TimeInfo(&sh, &sm, &dh, &dm, 20), 0);
  // Each part has its own decimal places, so one comparison checks all four: start 19:00 gives
  // 1900, zero hours add nothing and 45 minutes add 45000000.
  EXPECT_EQ(sh * 100 + sm + dh * 10000 + dm * 1000000, 1900 + 45 * 1000000);
  char detail[KVO_UI_DETAIL_SIZE] = {};
  EXPECT_EQ(kvo_isdbt_epgdb_get_detailinfo(detail, 20, 0x11), 0);
  EXPECT_STREQ(detail, "Only in the schedule");
  EXPECT_EQ(kvo_isdbt_epgdb_get_detailinfo(detail, 20, 0x99), -1);

  // A shorter present name leaves nothing of the longer one.
  KVO_UI_ISDBT_Set_ChannelNumber(20);
  KVO_UI_ISDBT_Set_ServiceID(0x0400);
  ASSERT_EQ(KVO_UI_ISDBT_Set_CurrentEPGInfo(), 0);
  EXPECT_STREQ(KVO_UI_ISDBT_Get_CurrentPresentInfo_EventName(), "A rather long event name");
  // The new version replaces the present event with one starting at 19:45, which is how the start
  // minute below tells the two apart.
  epgtest::store(20, header(0x4E, 0x0400, 2, 0), {{0x12, 60000, 19, 45, 0, 0, 15, 0, "Short"}});
  ASSERT_EQ(EPGDB_UpdateAll(0, 20, 0x0400, 1), 0);
  ASSERT_EQ(KVO_UI_ISDBT_Set_CurrentEPGInfo(), 0);
  PresentEventInfo p;
  KVO_UI_ISDBT_Get_PresentInfoSnapshot(&p);
  EXPECT_STREQ(p.event_name, "Short");
  // The old name had 24 characters, so checking only up to the terminator would miss its tail
  // behind "Short".
  for (size_t k = std::strlen("Short"); k < sizeof p.event_name; ++k)
    ASSERT_EQ(p.event_name[k], 0) << k;
  EXPECT_EQ(p.start_minute, 45);
  EXPECT_EQ(KVO_UI_ISDBT_Get_CurrentPresentNameLen(), 5);
  EXPECT_EQ(kvo_isdbt_epgdb_get_CurrentEPGEvnetTimeInfo(0x0999, 20), -1);
}

TEST_F(Readers, MissingFilesAreNotMade) {
  // The writers' handle is closed first, so that the file is really gone and not held open by this
  // process.
  CloseDB_EPG_Table();
  std::remove(kvo::platform::path(kEpgPath).c_str());
  char name[KVO_UI_NAME_SIZE] = {};
  EXPECT_EQ(kvo_isdbt_epgdb_get_CurrEPGInfo(name, 20), -1);
  // SQLite creates a missing file when opened with its default flags; a reader must fail without
  // leaving an empty database behind.
  EXPECT_FALSE(std::ifstream(kvo::platform::path(kEpgPath)).good());
  KVO_UI_ISDBT_Set_ChannelDBIndex(1);
  std::remove(kvo::platform::path(kChannelAutoPath).c_str());
  EXPECT_EQ(kvo_isdbt_db_get_channel_count2_byServiceType(1, 0), -1);
  // The fixture's TearDown closes the EPG database, so it is opened again here.
  OpenDB_EPG_Table();
}

TEST_F(Readers, CounterWaitsForAHeldLock) {
  write_service(20, 0x0400, 1, 1, "A");
  dbtest::flush(20);
  // The pipe orders the two processes: the child writes a byte only once it holds the lock, so the
  // parent can't count too early and pass without having waited.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // The child opens its own connection, since an SQLite connection must not be carried across a
    // fork.
    sqlite3* db = nullptr;
    sqlite3_open(kvo::platform::path(kChannelHomePath).c_str(), &db);
    sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    char c = 1;
    (void)!write(fds[1], &c, 1);
    usleep(400 * 1000);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // _exit ends the child without running the test program's exit handlers or the rest of the
    // tests a second time.
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(fds[0], &c, 1), 1);
  // The lock is held for about 400 ms after the byte; the counter has to wait it out and return
  // the count, not -1.
  EXPECT_EQ(kvo_isdbt_db_get_channel_count2_byServiceType(0, 0), 1);
  waitpid(writer, nullptr, 0);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(Readers, ReaderTableForTheUiState) {
  KVO_UI_ISDBT_InstallDbReaders();
  const KvoUiDbReaders* r = KVO_UI_ISDBT_GetDbReaders();
  ASSERT_NE(r, nullptr);
  write_service(20, 0x0400, 1, 1, "Via table");
  dbtest::flush(20);
  char name[KVO_UI_NAME_SIZE] = {};
  EXPECT_EQ(r->channel_name(name, 20, 11), 0);
  EXPECT_STREQ(name, "Via table");
  // The table is global to the process, so it is taken out again for the tests that follow.
  KVO_UI_ISDBT_SetDbReaders(nullptr);
}

}  // namespace
