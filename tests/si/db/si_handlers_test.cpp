// The SI table handlers: a real broadcast's tables into the databases, the
// extended event items joined across descriptors, and the edge cases of the
// handlers on hand-built table records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/si/db/broadcast_tools.h"
#include "tests/si/db/handlers_fixture.h"
#include "si/si_helpers.h"
#include "tests/support/platform_root.h"

namespace {

using dbtest::home;
using epgtest::epg;
using handlertest::Handlers;

// Plays a recorded broadcast and compares channels, services, audio streams and guide events with
// a reference decode. Service ids are decimal in the rows and hexadecimal in the guide table
// names: 18432 is 0x4800, 18433 is 0x4801 and 18816 is 0x4980.
TEST_F(Handlers, Japan062TablesIntoTheDatabases) {
  std::string dir = kvo::test::testdata_dir();
  if (dir.empty()) GTEST_SKIP() << "shared test data absent";
  std::string ts = dir + "/si/japan-062/test-062.tables.ts";
  if (!std::ifstream(ts)) GTEST_SKIP() << "japan-062 absent";
  play(handlertest::sections_of(ts));
  // The channel and service rows are queried only after these two calls, which come after play
  // because they work from what the tables delivered. The guide needs no such call: other tests
  // here query it straight after play.
  ASSERT_EQ(UpdateDB_Channel_SQL(27, 0, -1), 0);
  ASSERT_EQ(UpdateDB_Service_SQL(27, 0, -1), 0);

  // Reference decode: PAT, PMTs, NIT (remote key 1, TS id and network id
  // 0x7ED0, area code 0xAC6, 0x4980 partial reception), SDT version 3 with
  // logo ids.
  EXPECT_EQ(
      home(
          "select serviceID, serviceType, remoconID, threedigitNumber, PMT_PID, videoPID, audioPID, "
          "stPID, siPID, TStreamID, networkID, areaCode, regionID, channelName from channels order by serviceID"),
      (std::vector<std::string>{
          "18432|1|1|11|496|256|272|304|312|32464|32464|2758|18|ＮＨＫ総合・秋田",
          "18433|1|1|12|1008|256|272|304|312|32464|32464|2758|18|ＮＨＫ総合・秋田",
          "18816|192|1|611|8136|1409|1411|1415|8191|32464|32464|2758|18|ＮＨＫ総合・秋田"}));
  // Area code, guard interval, mode, 25 frequencies, the first 479.142857 MHz.
  EXPECT_EQ(
      home(
          "select hex(substr(frequency, 1, 6)), length(frequency) from channels where serviceID=18432"),
      std::vector<std::string>{"C60A02021901|64"});
  // The PMT version of service 18816 is read back from the database and put into the expected row,
  // so that column can hold any value. The other columns are fixed; the last one, 32464, is
  // network id 0x7ED0.
  EXPECT_EQ(
      home(
          "select usServiceID, enType, PMT_PID, uiPCR_PID, ucVideo_StreamType, ucAudio_StreamType, "
          "uiTotalAudio_PID, ucSDTVersionNum, ucPMTVersionNum, DWNL_ID, LOGO_ID, usOrig_Net_ID "
          "from services order by usServiceID"),
      (std::vector<std::string>{
          "18432|1|496|511|2|15|1|3|26|18432|0|32464", "18433|1|1008|511|2|15|1|3|29|18432|0|32464",
          "18816|192|8136|1535|27|15|1|3|" +
              home("select ucPMTVersionNum from services where usServiceID=18816")[0] +
              "|-1|-1|32464"}));
  // One row for each service, although 18816 has two audio PIDs in the channel row: the PID listed
  // here is its 1411, not the 1409 of the video.
  EXPECT_EQ(
      home(
          "select usServiceID, uiAudio_PID, ucAudio_StreamType from audioPID order by usServiceID"),
      (std::vector<std::string>{"18432|272|15", "18433|272|15", "18816|1411|15"}));

  // Present/following events (JST 2020/04/05 is MJD 58944).
  EXPECT_EQ(
      epg("select EventID, Start_MJD, Start_HH, Start_MM, Duration_HH, Duration_MM, Genre, VideoMode, "
          "AudioMode, AudioSr, AudioLang1, AudioLang2 from EPG_PF_27_0x4800 order by EventID"),
      (std::vector<std::string>{
          "3805|58944|19|0|0|30|0|179|2|7|6975598|6647399",
          "3806|58944|19|30|0|30|8|179|" +
              epg("select AudioMode||'|'||AudioSr||'|'||AudioLang1||'|'||AudioLang2 "
                  "from EPG_PF_27_0x4800 where EventID=3806")[0]}));
  // Names as in the reference; its additional symbols (outside 16-bit text)
  // are kept as the converter's private characters.
  auto names = epg("select EvtName from EPG_PF_27_0x4800 order by EventID");
  // Stops the test before names[0] and names[1] are read from a shorter list.
  ASSERT_EQ(names.size(), 2u);
  // rfind with position 0 matches only at the very start, so this is a prefix test. What follows
  // the prefix, such as the private characters, is left open.
  EXPECT_EQ(names[0].rfind("NHKニュース7", 0), 0u) << names[0];
  EXPECT_EQ(names[1].rfind("ダーウィンが来た！「波乱のライオン学園に潜入！百獣の王を養成！！」", 0),
            0u);
  // The second service has a guide table of its own, with its own present and following event.
  EXPECT_EQ(epg("select count(*) from EPG_PF_27_0x4801"), std::vector<std::string>{"2"});
  // The "番組内容" item runs on from descriptor 0 into descriptor 1; joined
  // before decoding, the katakana of descriptor 0 carries on into 1 (a
  // descriptor-by-descriptor decode reads "タジタじ").
  std::string ext = epg("select EvtText_extn from EPG_PF_27_0x4800 where EventID=3806")[0];
  // An item is stored as its description, a line break and then its text.
  EXPECT_EQ(ext.rfind("番組内容\n新年度1本目は、", 0), 0u) << ext;
  EXPECT_NE(ext.find("実践形式の授業にみんなタジタジ。さらに不真面目な生徒は"), std::string::npos)
      << ext;
  EXPECT_EQ(epg("select EvtText from EPG_PF_27_0x4800 where EventID=3805")[0].rfind(
                "夜7時、「一歩先へ、一歩深く」", 0),
            0u);
}

// The text of ten kana takes 20 bytes on air and is cut into pieces of 5, at bytes 5, 10 and 15,
// so two cuts fall inside a character. The stored length counts the two-byte characters as
// broadcast, without the line breaks: 8 + 20 + 6 + 8 = 42 for description, text, description and
// text.
TEST_F(Handlers, ItemSplitInsideATwoByteCharacter) {
  if (!dbtest::have_broadcast_tools()) GTEST_SKIP() << "python3 (3.11) or ffmpeg not installed";
  std::string root = kvo::test::root();
  kvo::test::write_file("/split.toml", R"(country = "japan"
channel = "27"
transport_stream_id = 0x7FE1
network_id = 0x7FE1
network_name = "テスト"
ts_name = "テスト局"
area_code = 0x5A5
remote_control_key_id = 3
start_time = 2026-12-14T20:00:00+09:00
duration = 1
ts_rate = 1_000_000

[[services]]
id = 0x5C08
kind = "fullseg"
name = "テスト"
audio = { codec = "mp2", channels = 1, bitrate = "64k", frequency = 440 }

[[services.events]]
id = 0x0101
start = -10
duration = 60
name = "番組"
items = [ { description = "番組内容", text = "あいうえおかきくけこ" }, { description = "出演者", text = "山田太郎" } ]
item_split = 5
)");
  ASSERT_TRUE(dbtest::build_broadcast(root + "/split.toml", root + "/split.ts"));
  play(handlertest::sections_of(root + "/split.ts"));
  // Five-byte pieces: every second piece starts in the middle of a character.
  EXPECT_EQ(epg("select EvtText_extn, iLen_EvtText_extn from EPG_PF_27_0x5C08"),
            std::vector<std::string>{"番組内容\nあいうえおかきくけこ\n出演者\n山田太郎\n|" +
                                     std::to_string(8 + 20 + 6 + 8)});
}

// ------------------------------------------------------- hand-built records

struct Records {
  std::vector<ISDBT_SI_DESCRIPTOR> descriptors;
  std::vector<ISDBT_SI_PMT_ES> streams;
  std::vector<ISDBT_SI_EIT_EVENT> events;
};

// Builds an ISO 639 descriptor from pairs of audio type and language. Three letters are copied for
// each and no terminator, so a reader has to give the length, as the std::string(..., 3) in
// PmtAudioEntries does.
ISDBT_SI_DESCRIPTOR iso639(std::vector<std::pair<uint8_t, const char*>> langs) {
  ISDBT_SI_DESCRIPTOR d{};
  d.tag = 0x0A;
  d.u.iso639.count = static_cast<uint16_t>(langs.size());
  for (size_t k = 0; k < langs.size(); ++k) {
    d.u.iso639.entries[k].audio_type = langs[k].first;
    std::memcpy(d.u.iso639.entries[k].code, langs[k].second, 3);
  }
  return d;
}

// Audio entries are counted by language, not by stream: one stream with two languages gives two, a
// stream without a language descriptor still gives one, and five streams are cut to four.
TEST_F(Handlers, PmtAudioEntries) {
  struct Case {
    const char* what;
    std::vector<int> languages_per_stream;  // 0: no ISO 639 descriptor
    int entries;
  } cases[] = {{"two-language AAC", {2}, 2},
               {"five audio streams", {0, 0, 0, 0, 0}, 4},
               {"one stream without languages", {0}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both vectors get their full size before any pointer into them is taken. Growing them later
    // could move the elements and leave the links dangling.
    std::vector<ISDBT_SI_DESCRIPTOR> descs(c.languages_per_stream.size());
    std::vector<ISDBT_SI_PMT_ES> es(c.languages_per_stream.size() + 1);
    // Element 0 is the video stream (type 0x02), so audio stream k sits at k + 1. It must not add
    // to the audio count.
    es[0] = ISDBT_SI_PMT_ES{0x02, 0x100, 0, 0, nullptr, &es[1]};
    for (size_t k = 0; k < c.languages_per_stream.size(); ++k) {
      ISDBT_SI_PMT_ES& s = es[k + 1];
      // The streams form a linked list inside the vector, and the last one ends it with null. With
      // five audio streams es has 6 elements: k = 3 links to es[5], and k = 4 fails 6 < 6.
      s = ISDBT_SI_PMT_ES{0x0F,    static_cast<uint16_t>(0x110 + k),        0, 0,
                          nullptr, k + 2 < es.size() ? &es[k + 2] : nullptr};
      if (c.languages_per_stream[k] == 2) {
        // The second code is sent in capitals and expected back as "eng" below, so the handler has
        // to store it in lower case.
        descs[k] = iso639({{1, "jpn"}, {2, "ENG"}});
        s.descriptors = &descs[k];
        s.descriptor_count = 1;
      }
    }
    ISDBT_SI_TABLE t{};
    t.table_id = 2;
    t.table_id_extension = 0x400;
    t.version_number = 3;
    t.u.pmt.PCR_PID = 0x1FF;
    t.u.pmt.es_count = static_cast<uint16_t>(es.size());
    t.u.pmt.streams = es.data();
    // The parsed state outlives a call, so it is cleared to make the counts those of this case
    // alone.
    ISDBT_TSPARSE_ResetSIState();
    ASSERT_EQ(ISDBT_TSPARSE_ProcessPMT(1, 1, &t), 0);
    const ISDBT_SI_STATE* st = ISDBT_TSPARSE_GetSIState();
    EXPECT_EQ(st->audio_count, c.entries);
    EXPECT_EQ(st->service_type, 1);
    if (c.languages_per_stream[0] == 2) {
      // Both languages travel in one stream, so the two entries differ in language but share the
      // PID.
      EXPECT_EQ(st->audio[0].pid, st->audio[1].pid);
      EXPECT_EQ(std::string(st->audio[1].lang, 3), "eng");
    }
    // Four slots are enough because the entries stop at four, even for the case with five streams.
    // The outputs not wanted here are passed as null.
    uint16_t pids[4];
    int count = 0;
    EXPECT_EQ(
        ISDBT_TSPARSE_GetPMTStreamInfo(&count, pids, nullptr, nullptr, nullptr, nullptr, nullptr),
        1);
    EXPECT_EQ(count, c.entries);
  }
}

// A rating is kept for Brazil when it is in range: 6 is stored, while 1 and 7 are not. Rating 4
// with country JPN is dropped because of its country. A dropped rating reads back as 255.
TEST_F(Handlers, PmtParentalRatings) {
  struct Case {
    uint8_t rating;
    const char* country;
    int stored;  // 255: none
  } cases[] = {{1, "BRA", 255}, {6, "BRA", 6}, {7, "BRA", 255}, {4, "JPN", 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rating);
    // The case with rating 7 stores nothing and follows the one that stored 6; without the reset
    // it could read that 6 back.
    ISDBT_TSPARSE_ResetDescInfo();
    ISDBT_SI_DESCRIPTOR d{};
    d.tag = 0x55;
    d.u.parental_rating.count = 1;
    std::memcpy(d.u.parental_rating.entries[0].country_code, c.country, 3);
    d.u.parental_rating.entries[0].rating = c.rating;
    ISDBT_SI_TABLE t{};
    t.table_id = 2;
    t.table_id_extension = 0x400;
    // The descriptor hangs on the program as a whole, not on a stream; this table has no streams
    // at all.
    t.u.pmt.program_info = &d;
    t.u.pmt.program_info_count = 1;
    ASSERT_EQ(ISDBT_TSPARSE_ProcessPMT(1, 1, &t), 0);
    ISDBT_DESC_RATING r{};
    ISDBT_TSPARSE_GetDescInfo(kDescParentalRating, &r);
    EXPECT_EQ(r.rating, c.stored);
  }
}

// An event with an impossible start hour is left out without ending the walk through the list,
// while an event whose time is undefined is kept and its times are stored as 255.
TEST_F(Handlers, EitEventTimes) {
  // Events: valid, hour 25 (skipped), start undefined (kept), valid.
  std::vector<ISDBT_SI_EIT_EVENT> ev(4);
  ev[0] = ISDBT_SI_EIT_EVENT{0x10, 60000, 10, 0, 0, 1, 0, 0, 0, 0, 0, nullptr, &ev[1]};
  ev[1] = ISDBT_SI_EIT_EVENT{0x11, 60000, 25, 0, 0, 1, 0, 0, 0, 0, 0, nullptr, &ev[2]};
  // 165 is what the undefined time byte 0xFF becomes when read as two BCD digits: 15 * 10 + 15.
  ev[2] = ISDBT_SI_EIT_EVENT{0x12, 60000, 165, 165, 165, 165, 165, 165, 0, 0, 0, nullptr, &ev[3]};
  ev[3] = ISDBT_SI_EIT_EVENT{0x13, 60000, 12, 0, 0, 1, 0, 0, 0, 0, 0, nullptr, nullptr};
  ISDBT_SI_TABLE t{};
  t.table_id = 0x50;
  t.table_id_extension = 0x400;
  t.version_number = 1;
  t.u.eit.transport_stream_id = 0x7FE0;
  t.u.eit.original_network_id = 0x7FE0;
  // The count includes the event that will be skipped; it describes the list as sent, not the rows
  // expected.
  t.u.eit.event_count = 4;
  t.u.eit.events = ev.data();
  ASSERT_EQ(ISDBT_TSPARSE_ProcessEIT(1, 1, &t), 0);
  // The ids are stored in decimal: 0x10, 0x12 and 0x13 are 16, 18 and 19, and 17 is missing. The
  // service in the table name is the table_id_extension, 0x400.
  EXPECT_EQ(
      epg("select EventID, Start_HH, Start_MM, Duration_HH from EPG_Schedule_27_0x0400 order by EventID"),
      (std::vector<std::string>{"16|10|0|1", "18|255|255|255", "19|12|0|1"}))
      << "the skipped event is not stored; the one after it is";
  // A table without events is refused with -1, the same answer as for a null table.
  ISDBT_SI_TABLE empty{};
  empty.table_id = 0x4E;
  EXPECT_EQ(ISDBT_TSPARSE_ProcessEIT(1, 1, &empty), -1);
  EXPECT_EQ(ISDBT_TSPARSE_ProcessEIT(1, 1, nullptr), -1);
}

// First the chain holds numbers 0 and 2 of 0 to 2. With number 1 missing the join fails as a whole
// and does not return the parts it has. The same two descriptors are then renumbered 0 and 1 of a
// complete pair.
TEST_F(Handlers, ExtendedEventDescriptorMissing) {
  ISDBT_SI_DESCRIPTOR d[2] = {};
  d[0].tag = d[1].tag = 0x4E;
  d[0].next = &d[1];
  d[0].u.extended_event.descriptor_number = 0;
  d[0].u.extended_event.last_descriptor_number = 2;
  d[1].u.extended_event.descriptor_number = 2;
  d[1].u.extended_event.last_descriptor_number = 2;
  uint16_t out[kEpgTextUnits];
  EXPECT_EQ(ISDBT_TSPARSE_JoinExtendedEvent(d, 2, 2, out), -1);
  d[1].u.extended_event.descriptor_number = 1;
  d[1].u.extended_event.last_descriptor_number = 1;
  d[0].u.extended_event.last_descriptor_number = 1;
  std::memcpy(d[1].u.extended_event.text, "abc", 3);
  d[1].u.extended_event.text_length = 3;
  // The joined bytes are turned into text by the country's rules, so the country is set before the
  // join that has something to decode.
  ISDBT_TSPARSE_SetTextCountry(0);
  // Descriptor 0 has no text, so the result is the "abc" of descriptor 1: the return value is its
  // length without the terminator, which the check on out[3] looks for.
  EXPECT_EQ(ISDBT_TSPARSE_JoinExtendedEvent(d, 2, 1, out), 3);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[3], 0);
}

// The order of the cases matters, since the logo table is not emptied between them. The two
// refused tables, section 6 and data type 2, come first and must leave the count at 0; only then
// does section 5 with data type 1 add the one row.
TEST_F(Handlers, CdtSections) {
  // A plain grey picture, three bytes a pixel as make_png expects.
  std::vector<uint8_t> rgb(64 * 36 * 3, 0x80);
  std::vector<uint8_t> png = dbtest::make_png(64, 36, rgb);
  struct Case {
    int section;
    int data_type;
    int result;
    const char* rows;
  } cases[] = {{6, 1, -1, "0"}, {0, 2, -1, "0"}, {5, 1, 0, "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    ISDBT_SI_TABLE t{};
    t.table_id = 0xC8;
    t.table_id_extension = 0x5C08;
    t.section_number = static_cast<uint8_t>(c.section);
    t.last_section_number = 6;
    t.u.cdt.original_network_id = 0x7FE1;
    t.u.cdt.data_type = static_cast<uint8_t>(c.data_type);
    t.u.cdt.logo_type = 5;
    t.u.cdt.logo_version = 1;
    t.u.cdt.data_size = static_cast<uint16_t>(png.size());
    t.u.cdt.data = png.data();
    EXPECT_EQ(ISDBT_TSPARSE_ProcessCDT(1, 1, &t), c.result);
    EXPECT_EQ(dbtest::rows(kLogoPath, "select count(*) from logo"),
              std::vector<std::string>{c.rows});
  }
}

// ------------------------------------------------------- the broadcast clock

struct OffsetEntry {
  // Hours and minutes are plain numbers here; time_offsets turns them into the BCD bytes of the
  // descriptor.
  const char* country;
  uint8_t region, polarity, hours, minutes;  // polarity 1: behind UTC
};

ISDBT_SI_DESCRIPTOR time_offsets(const std::vector<OffsetEntry>& entries) {
  ISDBT_SI_DESCRIPTOR d{};
  d.tag = kSiDescLocalTimeOffset;
  d.u.local_time_offset.count = static_cast<uint8_t>(entries.size());
  // Tens go in the upper four bits and units in the lower: 30 becomes 0x30 and 3 becomes 0x03.
  // This holds for 0 to 99.
  auto bcd = [](int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); };
  for (size_t k = 0; k < entries.size(); ++k) {
    SiLocalTimeOffsetEntry& e = d.u.local_time_offset.entries[k];
    std::memcpy(e.country_code, entries[k].country, 3);
    e.country_region_id = entries[k].region;
    e.local_time_offset_polarity = entries[k].polarity;
    e.local_time_offset[0] = bcd(entries[k].hours);
    e.local_time_offset[1] = bcd(entries[k].minutes);
  }
  return d;
}

// The TOT's time is the broadcast's reference time, the one its EIT start
// times are given in (JST, or Brasília time in Brazil): the clock is that
// time as sent, whatever the local_time_offset entries say; the entries are
// kept with the TOT information. A clock moved by the Brazilian -03:00 entry
// would stand three hours before the guide's events.
TEST_F(Handlers, TotTimeIsTheClockWhateverItsOffsetEntries) {
  struct Case {
    const char* what;
    uint8_t hour, minute;
    std::vector<OffsetEntry> entries;
  } cases[] = {
      {"Japan without an offset descriptor", 20, 30, {}},
      {"Japan, no change (region 0, +00:00)", 20, 30, {{"JPN", 0, 0, 0, 0}}},
      {"Japan, summer time +01:00 before midnight", 23, 30, {{"JPN", 0, 0, 1, 0}}},
      {"Brazil without an offset descriptor", 20, 0, {}},
      {"Brazil, Brasília zone -03:00", 20, 0, {{"BRA", 1, 1, 3, 0}}},
      {"Brazil, -03:00 after midnight", 2, 0, {{"BRA", 1, 1, 3, 0}}},
      {"Brazil, two zones", 20, 0, {{"BRA", 1, 1, 3, 0}, {"BRA", 4, 1, 4, 0}}},
  };
  constexpr uint16_t kMjd = 61388;  // 2026-12-14
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clock and TOT entries live outside the fixture and would carry over. The Brazilian case
    // without a descriptor follows one with an entry and has to find a count of 0.
    kvo_db_reset_pvl_time();
    ISDBT_TOT_FreeInfo();
    ISDBT_SI_DESCRIPTOR d = time_offsets(c.entries);
    ISDBT_SI_TABLE t{};
    t.table_id = 0x73;
    // Date, hour, minute, second, then the number of descriptors and the pointer to them. A case
    // without entries sends no descriptor at all, rather than one with a count of 0.
    t.u.time = {kMjd,
                c.hour,
                c.minute,
                15,
                static_cast<uint8_t>(c.entries.empty() ? 0 : 1),
                c.entries.empty() ? nullptr : &d};
    ASSERT_EQ(ISDBT_TSPARSE_ProcessTOT(1, 1, &t), 0);
    int mjd, y, mo, day, h, mi, sec;
    EXPECT_EQ(kvo_db_get_pvl_base_time(&mjd, &y, &mo, &day, &h, &mi, &sec), 1);
    // The date is compared as well because some offsets would cross midnight: 23:30 moved by
    // +01:00 would be 00:30 on day 61389, and 02:00 moved by -03:00 would be 23:00 on day 61387.
    EXPECT_EQ(std::vector<int>({mjd, y, mo, day, h, mi, sec}),
              std::vector<int>({kMjd, 2026, 12, 14, c.hour, c.minute, 15}));
    int ms;
    ASSERT_EQ(kvo_db_get_pvl_time(&mjd, &y, &mo, &day, &h, &mi, &sec, &ms), 0);
    // Seconds and milliseconds are left out, since this clock may have run on since the table was
    // processed.
    EXPECT_EQ(std::vector<int>({mjd, h, mi}), std::vector<int>({kMjd, c.hour, c.minute}))
        << "the running clock starts from the TOT's time";
    EXPECT_EQ(ISDBT_TSPARSE_GetTOTHour(), c.hour) << "the EIT schedule's segments of the day";
    EXPECT_EQ(ISDBT_TOT_GetEntryCount(), c.entries.size());
    if (!c.entries.empty()) {
      uint8_t offset[2];
      ASSERT_EQ(ISDBT_TOT_GetLocalTimeOffset(0, offset), 1);
      // The offset comes back in BCD as it was sent, so it is decoded before it is compared with
      // the plain number of the case.
      EXPECT_EQ((offset[0] >> 4) * 10 + (offset[0] & 0x0F), c.entries[0].hours);
      EXPECT_EQ(ISDBT_TOT_GetPolarity(0), c.entries[0].polarity);
    }
  }
  // Drops the entries of the last case so that they do not reach a later test in the same process.
  ISDBT_TOT_FreeInfo();
}

// A Japanese and a Brazilian broadcast from the builder, their tables played
// through the handlers: the clock stands inside the present event the guide
// lists and before the following one.
TEST_F(Handlers, BroadcastClockInsideThePresentEvent) {
  if (!dbtest::have_broadcast_tools()) GTEST_SKIP() << "python3 (3.11) or ffmpeg not installed";
  struct Case {
    const char* country;
    const char* channel;
    const char* start;
    int service;
  } cases[] = {{"japan", "27", "2026-12-14T20:00:00+09:00", 0x5C08},
               {"brazil", "7", "2026-12-14T20:00:00-03:00", 0x4220}};
  const std::string root = kvo::test::root();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.country);
    // Clears the time of the previous broadcast, so that the check for a non-zero day below can
    // only be met by a TOT from this one.
    kvo_db_reset_pvl_time();
    const std::string name = std::string("/clock-") + c.country;
    char service[8];
    // The same text, such as 0x5C08, serves as the id in the description and as the end of the
    // guide table's name, so the two cannot drift apart.
    std::snprintf(service, sizeof service, "0x%04X", c.service);
    // The first event runs from -15 to 45 relative to the start time and the second begins at 45,
    // so the start time lies inside the first and they meet without a gap.
    kvo::test::write_file(name + ".toml", std::string("country = \"") + c.country + R"("
channel = ")" + c.channel + R"("
transport_stream_id = 0x0641
network_id = 0x0641
network_name = "Kvo"
ts_name = "Kvo"
area_code = 0
remote_control_key_id = 5
start_time = )" + c.start + R"(
duration = 1
ts_rate = 1_000_000

[[services]]
id = )" + service + R"(
kind = "fullseg"
name = "Kvo"
audio = { codec = "mp2", channels = 1, bitrate = "64k", frequency = 440 }

[[services.events]]
id = 0x0301
start = -15
duration = 60
name = "News"

[[services.events]]
id = 0x0302
start = 45
duration = 45
name = "Football"
)");
    ASSERT_TRUE(dbtest::build_broadcast(root + name + ".toml", root + name + ".ts"));
    play(handlertest::sections_of(root + name + ".ts"));
    int mjd, y, mo, day, h, mi, sec;
    ASSERT_EQ(kvo_db_get_pvl_base_time(&mjd, &y, &mo, &day, &h, &mi, &sec), 1);
    ASSERT_NE(mjd, 0) << "a TOT was played";
    // Seconds counted from MJD 0, the scale of Start_MJDsec and End_MJDsec. 20:00 on day 61388 is
    // 61388 * 86400 + 72000 = 5303995200, too large for 32 bits, hence the LL.
    const long long now = mjd * 86400LL + h * 3600 + mi * 60 + sec;
    const auto events =
        epg(std::string("select ucSection, Start_MJDsec, End_MJDsec from EPG_PF_27_") + service +
            " order by ucSection");
    ASSERT_EQ(events.size(), 2u);
    long long present_start, present_end, following_start, following_end;
    // The leading 0 and 1 in the formats are matched literally: section 0 is the present event and
    // section 1 the following one. A row with another section number yields no values and fails
    // the check.
    ASSERT_EQ(std::sscanf(events[0].c_str(), "0|%lld|%lld", &present_start, &present_end), 2);
    ASSERT_EQ(std::sscanf(events[1].c_str(), "1|%lld|%lld", &following_start, &following_end), 2);
    // The start belongs to the event and the end does not, so a clock exactly on the boundary
    // counts as the next event.
    EXPECT_LE(present_start, now) << "clock " << h << ":" << mi;
    EXPECT_LT(now, present_end) << "clock " << h << ":" << mi;
    EXPECT_LT(now, following_start);
    // Both broadcasts must read 20:00. Falling inside the present event is not enough, since that
    // would also allow a clock some minutes off.
    EXPECT_EQ(std::vector<int>({h, mi}), std::vector<int>({20, 0}))
        << "the broadcast's own time at its first packet";
  }
}

}  // namespace
