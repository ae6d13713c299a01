// Query builders, the MetaDB schema, the media parsers against ffprobe, and
// the folder scan.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/platform_root.h"
#include "si/query/dbsql_api.h"
#include "si/query/metadata.h"
#include "tests/si/db/sql_rows.h"
#include "tests/support/platform_root.h"
#include "tests/support/run_command.h"

namespace {

using kvo::test::run_command;

using Slots = std::vector<std::array<char, DBSQL_SLOT_SIZE>>;

// Checks that queries are built as exact text, that media files are probed into a MetaDataRecord,
// and that a folder scan stores what it finds as rows of MetaDB. Inputs are either bytes laid out
// by hand, whose expected values can be computed, or files made by ffmpeg, for which ffprobe
// supplies them. Probe and scan calls take paths below the test root, while ffmpeg and ffprobe get
// full paths. The MetaDb fixture makes that root the working directory, because query_rows opens
// the database by a relative name.
Slots slots(std::initializer_list<std::string> texts) {
  Slots s(texts.size());
  size_t i = 0;
  for (const std::string& t : texts) {
    std::snprintf(s[i].data(), DBSQL_SLOT_SIZE, "%s", t.c_str());
    ++i;
  }
  return s;
}

// system gives 0 only when the shell ran the program and it succeeded, so a missing tool lets the
// callers skip instead of fail.
bool have_ffmpeg() {
  return system("ffmpeg -version >/dev/null 2>&1") == 0 &&
         system("ffprobe -version >/dev/null 2>&1") == 0;
}

// Values ffprobe gives, as "key=value" lines.
std::map<std::string, std::string> ffprobe(const std::string& file) {
  std::map<std::string, std::string> values;
  std::string out = run_command(
      "ffprobe -v error -show_entries "
      "format=duration:stream=sample_rate,channels,bit_rate:format_tags=title,artist,album "
      "-of default=nw=1 '" +
      file + "'");
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    // A last line without a newline ends where the output ends.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    size_t eq = line.find('=');
    if (eq != std::string::npos) {
      std::string key = line.substr(0, eq);
      // Format tags come as "TAG:title=..."; dropping the prefix lets callers look up plain
      // "title".
      if (key.rfind("TAG:", 0) == 0) key = key.substr(4);
      // emplace keeps the first value when a key comes twice.
      values.emplace(key, line.substr(eq + 1));
    }
    at = end + 1;
  }
  return values;
}

// Bytes of a text not marked utf16 are returned as they are. UTF-16 is read low byte first, so
// 'A', 0 gives "A"; an odd last byte is ignored.
std::string utf8(const MetaText& t) {
  if (!t.utf16) return std::string(reinterpret_cast<const char*>(t.bytes), t.length);
  std::string out;
  for (size_t i = 0; i + 1 < t.length; i += 2) {
    unsigned c = t.bytes[i] | (t.bytes[i + 1] << 8);
    EXPECT_LT(c, 0x80u) << "test texts are ASCII";
    out += static_cast<char>(c);
  }
  return out;
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// Runs a query on ./kvodb.db and returns the rows as "a|b|c" lines.
std::vector<std::string> query_rows(const std::string& sql) {
  // The name is relative, so this finds the tests' database only after MetaDb::SetUp has changed
  // directory. Elsewhere sqlite3_open would create an empty file and still return SQLITE_OK.
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open("./kvodb.db", &db), SQLITE_OK);
  std::vector<std::string> rows = dbtest::statement_rows(db, sql);
  sqlite3_close(db);
  return rows;
}

// Runs a test with the root as working directory and goes back afterwards, so later tests in the
// same process start from the directory they expect. getcwd returns its buffer on success, hence
// the comparison with old_.
class MetaDb : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(getcwd(old_, sizeof old_), old_);
    ASSERT_EQ(chdir(kvo::test::root().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(old_), 0); }
  char old_[4096];
};

// Column, value and definition texts are joined exactly as passed, so the caller supplies the
// commas between them. The texts around LIKE, SET and WHERE lose their trailing comma instead:
// "FileName," with "'%s'," becomes FileName LIKE '%s'.
TEST(QueryBuilders, TextsOfTheQueries) {
  char out[DBSQL_QUERY_SIZE];
  // The count, not the number of slots, ends the column list: with 2 the third slot is left out.
  Slots cols = slots({"FilePath,", "FileName", "Ignored"});
  ASSERT_EQ(dbsql_api_makeqry_select(cols[0].data(), 2, "MetaDB", out), 0);
  EXPECT_STREQ(out, "SELECT FilePath,FileName FROM MetaDB");

  ASSERT_EQ(dbsql_api_makeqry_delete("MetaDB", "FileName,", "'%s',", out), 0);
  EXPECT_STREQ(out, "DELETE FROM MetaDB WHERE FileName LIKE '%s'");

  ASSERT_EQ(
      dbsql_api_makeqry_select_where(cols[0].data(), 1, "MetaDB", "FileName,", "'%.jpg',", out), 0);
  EXPECT_STREQ(out, "SELECT FilePath, FROM MetaDB WHERE FileName LIKE '%.jpg'");

  ASSERT_EQ(dbsql_api_makeqry_update("MetaDB", "Artist,", "'X',", "FileName,", "'1.jpg',", out), 0);
  EXPECT_STREQ(out, "UPDATE MetaDB SET Artist = 'X' WHERE FileName = '1.jpg'");

  // The format specifiers stay in the query unfilled; a later formatting step can put the values
  // in.
  Slots formats = slots({"'%s',", "%d"});
  ASSERT_EQ(dbsql_api_makeqry_insert(formats[0].data(), 2, "T", out), 0);
  EXPECT_STREQ(out, "INSERT INTO T VALUES('%s',%d)");

  Slots defs = slots({"a int,", "b text"});
  ASSERT_EQ(dbsql_api_create_table(defs[0].data(), 2, "T", out), 0);
  EXPECT_STREQ(out, "CREATE TABLE T( a int,b text)");

  ASSERT_EQ(dbsql_api_makeqry_droptable("T", out), 0);
  EXPECT_STREQ(out, "DROP TABLE T");
}

TEST(QueryBuilders, QueryThatDoesNotFitIsRefused) {
  // Nine full 511-byte slots make 4599 bytes of columns: past the output.
  Slots cols(9);
  // Each slot holds the longest text it can, 511 characters and the terminator. The builders get
  // just the first slot's address, so they rely on the slots lying next to each other.
  for (auto& s : cols) {
    std::memset(s.data(), 'c', DBSQL_SLOT_SIZE - 1);
    s[DBSQL_SLOT_SIZE - 1] = '\0';
  }
  // The 64 '#' bytes behind the output area reveal a write past DBSQL_QUERY_SIZE.
  std::vector<char> out(DBSQL_QUERY_SIZE + 64, '#');
  EXPECT_EQ(dbsql_api_makeqry_select(cols[0].data(), 9, "MetaDB", out.data()), -1);
  // A refused query leaves an empty string, not a cut one that could still be run.
  EXPECT_EQ(out[0], '\0');
  for (size_t i = DBSQL_QUERY_SIZE; i < out.size(); ++i) ASSERT_EQ(out[i], '#') << i;
  // Seven slots (3577 bytes) still fit.
  EXPECT_EQ(dbsql_api_makeqry_select(cols[0].data(), 7, "MetaDB", out.data()), 0);
  // 3577 bytes of columns and 19 of fixed text make 3596, so nothing was cut.
  EXPECT_EQ(std::strlen(out.data()), 7u * 511 + std::strlen("SELECT  FROM MetaDB"));
}

TEST_F(MetaDb, MetaDbSchema) {
  ASSERT_EQ(MetaDB_Create(), 0);
  ASSERT_EQ(MetaDB_Create(), 0);  // dropped and made again
  auto rows = query_rows("select sql from sqlite_master where name='MetaDB'");
  ASSERT_EQ(rows.size(), 1u);
  // sqlite_master keeps the column list as it was written, so spacing counts here, even the tab
  // after Samplerating.
  EXPECT_EQ(
      rows[0],
      "CREATE TABLE MetaDB( FilePath unsigned char(512),FileName unsigned char(512),"
      "Duration unsigned int(1),Samplerating\tunsigned int(1),AudioBitRate unsigned int(1),"
      "AudioWaveCodec unsigned short(1),NumerOfChannel unsigned short(1),"
      "BitRateType unsigned short(1),Track unsigned short(1),"
      "OriginalReleasedDate unsigned char(40),Name unsigned char(512),"
      "Artist unsigned char(512),Genre unsigned char(512),AlbumName unsigned char(512),"
      "AlbumArtist unsigned char(512),AlbumArtFlag unsigned int(1),"
      "StartDataPosition unsigned int(1),FileSize unsigned int(1),HeaderRef unsigned int(1))");
}

// Upper and lower case are treated alike, and a name with an unknown extension or none gives 0.
// The rm and rmvb cases make sure that the longer extension is not taken for the shorter one.
TEST(MediaType, ByExtension) {
  struct Case {
    const char* name;
    int type;
  } cases[] = {{"a.MP3", 16}, {"a.mp3", 16}, {"x.rmvb", 8}, {"x.rm", 9},    {"b.Wav", 20},
               {"c.mp4", 3},  {"d.txt", 0},  {"noext", 0},  {"e.m2ts", 10}, {"f.wma", 19}};
  for (const Case& c : cases) EXPECT_EQ(MetaDB_MediaType(c.name), c.type) << c.name;
}

TEST(Probe, FilesMadeByFfmpegAgreeWithFfprobe) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  const std::string dir = kvo::test::root() + "/media";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  struct Case {
    const char* file;
    const char* args;
    bool tags;
  } cases[] = {
      {"cbr.mp3", "-f lavfi -i sine=f=440:d=5 -ac 2 -b:a 128k", false},
      {"vbr.mp3", "-f lavfi -i sine=f=440:d=7 -ac 1 -q:a 4", false},
      {"layer2.mp2", "-f lavfi -i sine=d=4 -c:a mp2 -b:a 192k -ar 48000", false},
      {"pcm16.wav", "-f lavfi -i sine=d=3 -ac 2", false},
      {"pcm8.wav", "-f lavfi -i sine=d=2 -c:a pcm_u8 -ar 22050", false},
      {"tagged.wma",
       "-f lavfi -i sine=d=6 -c:a wmav2 -b:a 64k -metadata title=MyTitle -metadata "
       "artist=Someone -metadata album=TheAlbum",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = dir + "/" + c.file;
    ASSERT_EQ(
        system(
            ("ffmpeg -nostdin -loglevel error " + std::string(c.args) + " '" + path + "'").c_str()),
        0);
    auto ref = ffprobe(path);
    // The probe gets the path below the root, whereas ffmpeg and ffprobe above were given the full
    // one.
    ASSERT_EQ(PROFILE_GetMetaData(("/media/" + std::string(c.file)).c_str()), 1);
    const MetaDataRecord& r = *PROFILE_GetMetaDataRecord();
    // ffprobe reports seconds and the record holds milliseconds. The 2 % margin allows for
    // estimated lengths: 5000 ms may be off by 100. A key ffprobe did not print reads as an empty
    // string, on which stod throws, so the test fails rather than compares with 0.
    double want_ms = std::stod(ref["duration"]) * 1000;
    EXPECT_NEAR(r.duration_ms, want_ms, want_ms * 0.02);
    double want_rate = std::stod(ref["bit_rate"]);
    EXPECT_NEAR(r.bit_rate, want_rate, want_rate * 0.02);
    EXPECT_EQ(r.sample_rate, std::stoul(ref["sample_rate"]));
    EXPECT_EQ(r.channels, std::stoul(ref["channels"]));
    EXPECT_EQ(r.file_size, read_bytes(path).size());
    if (c.tags) {
      EXPECT_EQ(utf8(r.name), ref["title"]);
      EXPECT_EQ(utf8(r.artist), ref["artist"]);
      EXPECT_EQ(utf8(r.album_name), ref["album"]);
    }
  }
}

// A canonical 44-byte WAV header over `data` bytes of samples.
std::vector<uint8_t> wav(uint32_t rate, uint16_t channels, uint16_t bits, uint32_t data) {
  std::vector<uint8_t> b(44 + data, 0);
  // WAV fields are little-endian; put32 writes the low half first, then the high half two bytes
  // on.
  auto put16 = [&](size_t at, uint32_t v) { b[at] = v & 0xFF, b[at + 1] = (v >> 8) & 0xFF; };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
  std::memcpy(&b[0], "RIFF", 4);
  // The RIFF size leaves out its own 8-byte start: 44 + data - 8 = 36 + data.
  put32(4, 36 + data);
  std::memcpy(&b[8], "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, channels);
  put32(24, rate);
  // Bytes per second and, below, bytes per sample frame: 8000 Hz stereo 16-bit gives 32000 and 4.
  put32(28, rate * channels * bits / 8);
  put16(32, channels * bits / 8);
  put16(34, bits);
  std::memcpy(&b[36], "data", 4);
  put32(40, data);
  return b;
}

// The duration is the data size over the byte rate: 32000 bytes at 32000 per second last 1000 ms,
// and 4000 bytes at 8000 last 500 ms. A sample rate of 0 makes the byte rate 0 as well; the probe
// must still return 1, with zeros in the record.
TEST(Probe, WavHeaderCases) {
  struct Case {
    const char* what;
    uint32_t rate;
    uint16_t channels, bits;
    uint32_t data;
    uint32_t bit_rate, duration_ms, sample_rate;
  } cases[] = {
      {"sample rate 0", 0, 2, 16, 400, 0, 0, 0},
      {"one second stereo 16-bit", 8000, 2, 16, 32000, 256000, 1000, 8000},
      {"half a second mono 8-bit", 8000, 1, 8, 4000, 64000, 500, 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(kvo::test::prepare_path("/m/x.wav"), wav(c.rate, c.channels, c.bits, c.data));
    ASSERT_EQ(PROFILE_GetMetaData("/m/x.wav"), 1);
    const MetaDataRecord& r = *PROFILE_GetMetaDataRecord();
    EXPECT_EQ(r.bit_rate, c.bit_rate);
    EXPECT_EQ(r.duration_ms, c.duration_ms);
    EXPECT_EQ(r.sample_rate, c.sample_rate);
  }
  // A data size beyond the file counts only the bytes present.
  auto w = wav(8000, 1, 8, 8000);
  // The header still claims 8000 bytes, or 1000 ms, but 800 bytes at 8000 per second are 100 ms.
  w.resize(44 + 800);
  write_bytes(kvo::test::prepare_path("/m/short.wav"), w);
  ASSERT_EQ(PROFILE_GetMetaData("/m/short.wav"), 1);
  EXPECT_EQ(PROFILE_GetMetaDataRecord()->duration_ms, 100u);
}

// A result of 1 says that a parser took the file, not that it found anything. A missing file, an
// empty one and an extension without a parser give 0.
TEST(Probe, MissingEmptyAndUnparsedFiles) {
  EXPECT_EQ(PROFILE_GetMetaData("/m/absent.mp3"), 0);
  EXPECT_EQ(PROFILE_GetMetaDataRecord()->file_size, 0u);
  kvo::test::write_file("/m/empty.mp3", "");
  EXPECT_EQ(PROFILE_GetMetaData("/m/empty.mp3"), 0);
  kvo::test::write_file("/m/a.txt", "hello");
  EXPECT_EQ(PROFILE_GetMetaData("/m/a.txt"), 0);
  // MPEG audio without any frame: parsed, nothing found, no division by zero.
  kvo::test::write_file("/m/zero.mp3", std::string(5000, '\0'));
  EXPECT_EQ(PROFILE_GetMetaData("/m/zero.mp3"), 1);
  EXPECT_EQ(PROFILE_GetMetaDataRecord()->duration_ms, 0u);
  EXPECT_EQ(PROFILE_GetMetaDataRecord()->file_size, 5000u);
}

TEST(Probe, XingFrameCountZeroAndOffsetPastTheRead) {
  // One MPEG-1 layer III frame (128 kbit/s, 44.1 kHz, stereo) holding a Xing
  // header whose frame count is 0; then a copy of the frame.
  std::vector<uint8_t> frame(417, 0);
  // At 128 kbit/s and 44.1 kHz a frame takes 144 * 128000 / 44100 = 417 bytes, rounded down, so
  // the copy starts where the next frame is expected.
  frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = 0x90, frame[3] = 0x00;
  // Offset 36 is the 4-byte frame header plus the 32 bytes of side information of a stereo MPEG-1
  // frame.
  std::memcpy(&frame[36], "Xing", 4);
  // The flags are four bytes, high byte first, right after "Xing", so this is their lowest byte;
  // the count in the next four stays 0.
  frame[36 + 7] = 1;  // frames field present, count 0
  std::vector<uint8_t> file = frame;
  file.insert(file.end(), frame.begin(), frame.end());
  write_bytes(kvo::test::prepare_path("/m/x.mp3"), file);
  ASSERT_EQ(PROFILE_GetMetaData("/m/x.mp3"), 1);
  // With no usable count the bit rate comes from the frame header.
  EXPECT_EQ(PROFILE_GetMetaDataRecord()->bit_rate, 128000u);
  EXPECT_EQ(PROFILE_GetMetaDataRecord()->bitrate_type, 0u);
  // The file ends inside the Xing field: the header is not read past the end.
  write_bytes(kvo::test::prepare_path("/m/cut.mp3"),
              std::vector<uint8_t>(frame.begin(), frame.begin() + 42));
  ASSERT_EQ(PROFILE_GetMetaData("/m/cut.mp3"), 1);
  EXPECT_EQ(PROFILE_GetMetaDataRecord()->bitrate_type, 0u);
}

TEST(Id3, TextFramesAndV1Tag) {
  // ID3v2.3: a Latin-1 title longer than 40 bytes, a UTF-16 artist with a
  // byte-order mark, a track, and a frame whose size runs past the tag.
  std::vector<uint8_t> tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
  // Appends a frame to whatever tag holds at the time: the id, the body size high byte first, two
  // zero flag bytes, then the body.
  auto frame = [&](const char* id, std::vector<uint8_t> body) {
    tag.insert(tag.end(), id, id + 4);
    uint32_t n = static_cast<uint32_t>(body.size());
    tag.insert(tag.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0, 0});
    tag.insert(tag.end(), body.begin(), body.end());
  };
  // One encoding byte and 60 letters, of which the record keeps 40.
  std::vector<uint8_t> title(61, 'T');
  title[0] = 0;  // Latin-1
  frame("TIT2", title);
  frame("TPE1", {1, 0xFF, 0xFE, 'A', 0, 'b', 0});
  frame("TRCK", {0, '1', '2', '/', '9'});
  frame("TALB", std::vector<uint8_t>(200, 0));  // body reaches past the tag
  // The tag claims 20 of the last body's 200 bytes, while its frame header claims all of them;
  // that frame is dropped and album_name stays empty. Here the size is 323 - 10 - 200 + 20 = 133.
  size_t size = tag.size() - 10 - 200 + 20;
  // The tag size is stored in four bytes of 7 bits each: 133 is 1 * 128 + 5, giving 0, 0, 1, 5.
  tag[6] = (size >> 21) & 0x7F, tag[7] = (size >> 14) & 0x7F, tag[8] = (size >> 7) & 0x7F,
  tag[9] = size & 0x7F;
  MetaDataRecord r{};
  ASSERT_EQ(ID3_ReadV2(tag.data(), tag.size(), &r), 1);
  EXPECT_EQ(r.name.length, 40u);
  EXPECT_EQ(utf8(r.name), std::string(40, 'T'));
  EXPECT_TRUE(r.artist.utf16);
  EXPECT_EQ(utf8(r.artist), "Ab");
  // Of "12/9" the number before the slash is kept.
  EXPECT_EQ(r.track, 12u);
  EXPECT_EQ(r.album_name.length, 0u);

  // A UTF-16 text longer than a slot keeps 80 bytes and its terminator.
  std::vector<uint8_t> big = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
  // frame writes to tag, so the new header has to be swapped in before the next frame is added.
  tag.swap(big);
  std::vector<uint8_t> body = {1, 0xFF, 0xFE};
  // 100 characters make 200 bytes; the 80 bytes kept are 40 characters.
  for (int i = 0; i < 100; ++i) body.insert(body.end(), {'x', 0});
  frame("TPE2", body);
  size = tag.size() - 10;
  tag[6] = (size >> 21) & 0x7F, tag[7] = (size >> 14) & 0x7F, tag[8] = (size >> 7) & 0x7F,
  tag[9] = size & 0x7F;
  MetaDataRecord r2{};
  ASSERT_EQ(ID3_ReadV2(tag.data(), tag.size(), &r2), 1);
  EXPECT_EQ(r2.album_artist.length, 80u);
  EXPECT_EQ(r2.album_artist.bytes[80], 0);

  std::vector<uint8_t> file(300, 0);
  // An ID3v1 tag is the last 128 bytes of the file, with the title at offset 3 and the artist at
  // 33. The spaces that pad both must not reach the record.
  std::memcpy(&file[300 - 128], "TAGSong   ", 10);
  std::memcpy(&file[300 - 128 + 33], "Band  ", 6);
  MetaDataRecord r3{};
  ASSERT_EQ(ID3_ReadV1(file.data(), file.size(), &r3), 1);
  EXPECT_EQ(utf8(r3.name), "Song");
  EXPECT_EQ(utf8(r3.artist), "Band");
  // The v1 tag does not replace texts a v2 tag gave.
  ASSERT_EQ(ID3_ReadV1(file.data(), file.size(), &r2), 1);
  // r2 had no title yet, so the v1 tag fills it in.
  EXPECT_EQ(utf8(r2.name), "Song");
  EXPECT_EQ(r2.album_artist.length, 80u);
}

// The scan goes into subfolders but passes over image_res, hidden names and unknown extensions. A
// link to a file gets a row under its own name, while the folder link back to /scan must not be
// followed round and round.
TEST_F(MetaDb, ScanCases) {
  const std::string media = kvo::test::root() + "/scan";
  ASSERT_EQ(mkdir(media.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((media + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((media + "/image_res").c_str(), 0755), 0);
  write_bytes(media + "/a.MP3", std::vector<uint8_t>(64, 0));
  write_bytes(media + "/a.txt", {1, 2, 3});
  write_bytes(media + "/sub/clip.rmvb", {1, 2, 3});
  // The quote in the name would end an SQL string early if it were not escaped on insert.
  write_bytes(media + "/sub/it's.wav", wav(8000, 1, 8, 8000));
  write_bytes(media + "/image_res/skip.mp3", {1});
  write_bytes(media + "/.hidden.mp3", {1});
  ASSERT_EQ(symlink("..", (media + "/sub/loop").c_str()), 0);
  ASSERT_EQ(symlink("a.MP3", (media + "/link.mp3").c_str()), 0);

  ASSERT_EQ(MetaDB_Create(), 0);
  ASSERT_EQ(MetaDB_ScanDir("/scan"), 1);  // no trailing "/", a link loop inside

  // Sorting makes the result independent of the order in which the folder is read.
  auto rows = query_rows(
      "select FilePath, FileName, Duration, AudioBitRate from MetaDB "
      "order by FilePath, rowid");
  std::vector<std::string> want = {
      "/scan/a.MP3|a.MP3|0|0",
      "/scan/link.mp3|link.mp3|0|0",
      "/scan/sub/clip.rmvb|clip.rmvb|0|0",
      "/scan/sub/clip.rmvb|clip.rmvb|0|0",
      "/scan/sub/it's.wav|it's.wav|1000|64000",
  };
  EXPECT_EQ(rows, want);

  // The sample queries run on what the scan stored.
  EXPECT_EQ(MetaDB_TestSelect(), 5);
  EXPECT_EQ(MetaDB_TestSelectWhere(), 0);
  EXPECT_EQ(MetaDB_TestUpdate(), 5);
  EXPECT_EQ(MetaDB_TestDelete(), 5);
}

// The scans return 1 here as they do in ScanCases, so the table has to be checked to see that
// nothing was stored.
TEST_F(MetaDb, MissingFolderIsReported) {
  ASSERT_EQ(MetaDB_Create(), 0);
  EXPECT_EQ(MetaDB_ScanDir("/no/such/folder"), 1);
  EXPECT_EQ(MetaDB_ScanNand(), 1);
  EXPECT_TRUE(query_rows("select * from MetaDB").empty());
}

// Accented letters and single quotes have to survive both the conversion to UTF-8 and the insert.
// The whole row is compared, since utf8 above accepts ASCII texts alone.
TEST_F(MetaDb, TagTextsAreStoredAsTheirCharacters) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::string dir = kvo::test::root() + "/nand1";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(system(("ffmpeg -nostdin -loglevel error -f lavfi -i sine=d=1 -c:a wmav2 -metadata "
                    "\"title=Élan 'q'\" -metadata artist=Zoë '" +
                    dir + "/t.wma'")
                       .c_str()),
            0);
  ASSERT_EQ(MetaDB_Create(), 0);
  ASSERT_EQ(MetaDB_ScanNand(), 1);
  auto rows = query_rows("select FilePath, Name, Artist from MetaDB");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], "/nand1/t.wma|Élan 'q'|Zoë");
}

// No MetaDB_Create is called here: the tool itself has to make the table that query_rows then
// reads. 16000 bytes at 8000 per second give the 2000 ms expected.
TEST_F(MetaDb, ToolScansAndProbes) {
  const std::string dir = kvo::test::root() + "/music";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  write_bytes(dir + "/tone.wav", wav(8000, 1, 8, 16000));
  const std::string tool = KVO_BINARY_DIR "/tools/kvo-metadb --root " + kvo::test::root();
  std::string out = run_command(tool + " /music 2>&1");
  EXPECT_NE(out.find("type=20 duration_ms=2000 bitrate=64000 samplerate=8000 channels=1"),
            std::string::npos)
      << out;
  EXPECT_EQ(query_rows("select FileName from MetaDB"), std::vector<std::string>{"tone.wav"});
  out = run_command(tool + " --probe /music/tone.wav 2>&1");
  EXPECT_NE(out.find("duration_ms=2000"), std::string::npos) << out;
  // The tool's own output is discarded, so what is compared is the exit status printed by echo;
  // "0" would mean the probe succeeded.
  EXPECT_NE(run_command(tool + " --probe /music/none.txt >/dev/null 2>&1; echo $?"), "0\n");
}

}  // namespace
