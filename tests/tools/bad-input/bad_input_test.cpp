// The developer tools as a newcomer runs them on the wrong thing: a folder, a
// missing or empty file, a root that does not exist, an output that cannot be
// written, data of another codec. Each tool says so in a line naming itself,
// exits non-zero, creates no root and leaves no output file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "si/db/channel_db.h"
#include "tests/pipeline/demux/ts_builder.h"
#include "tests/support/platform_root.h"
#include "tests/support/run_command.h"

namespace kvo::test {
namespace {

namespace fs = std::filesystem;
using ts::Bytes;

struct ToolRun {
  int status = -1;
  std::string err;  // standard error
  std::string out;  // standard output
};

// Runs "TOOL ARGS" from build/tools; {R} stands for the case's root, {T} for
// the shared test data.
ToolRun run(const std::string& line) {
  auto expand = [](std::string s) {
    for (auto [key, value] :
         {std::pair<std::string, std::string>{"{R}", root()}, {"{T}", testdata_dir()}})
      for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), value);
    return s;
  };
  const std::string err = root() + "/.stderr";
  ToolRun r;
  r.out =
      run_command(std::string(KVO_BINARY_DIR) + "/tools/" + expand(line) + " 2>" + err, &r.status);
  std::ifstream in(err);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  fs::remove(err);
  return r;
}

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
}

// Every path under the root, folders included.
std::set<std::string> listing() {
  std::set<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(root())) paths.insert(e.path().string());
  return paths;
}

// The caption data fields of a dump, one data group each.
std::vector<Bytes> caption_fields(const Bytes& file) {
  std::vector<Bytes> fields;
  for (size_t pos = 0; pos + 8 <= file.size();) {
    const size_t group = pos + 3 + (file[pos + 2] & 0x0F);
    const size_t end = group + 5 + ((file[group + 3] << 8) | file[group + 4]) + 2;
    if (end > file.size()) break;
    fields.emplace_back(file.begin() + static_cast<long>(pos),
                        file.begin() + static_cast<long>(end));
    pos = end;
  }
  return fields;
}

// A stream with a caption PES on PID 0x130 (stream type 0x06) whose data field
// carries two data groups, as the sample broadcasts send them: the first two
// groups of a caption dump, then the next two.
Bytes caption_stream(const std::vector<Bytes>& fields) {
  ts::Mux mux;
  mux.sections(0x0000, ts::section(0x00, 1, {0x00, 0x01, 0xE1, 0x00}));
  mux.sections(0x0100,
               ts::section(0x02, 1, {0xE1, 0x30, 0xF0, 0x00, 0x06, 0xE1, 0x30, 0xF0, 0x00}));
  for (size_t i = 0; i + 1 < fields.size() && i < 4; i += 2) {
    Bytes data = fields[i];
    const Bytes& second = fields[i + 1];
    const size_t header = 3 + (second[2] & 0x0F);
    data.insert(data.end(), second.begin() + static_cast<long>(header), second.end());
    mux.pes_packets(0x130, ts::pes(0xBD, data, 90000 * static_cast<int64_t>(i + 1)));
  }
  return mux.out;
}

class ToolsOnBadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() + "/folder");
    write_bytes(root() + "/empty.bin", {});
    write_bytes(root() + "/events.txt", {'a', 'd', 'd', '@', '/', '\n'});
    if (!testdata_dir().empty())
      write_bytes(
          root() + "/captions.ts",
          caption_stream(caption_fields(read_bytes(testdata_dir() + "/captions/aibou.es"))));
  }
};

TEST_F(ToolsOnBadInput, EachToolRefusesWithOneLineAndLeavesNothing) {
  if (testdata_dir().empty()) GTEST_SKIP() << "no shared test data";
  struct Case {
    const char* line;
    const char* says;  // a word of the refusal
  };
  const Case cases[] = {
      {"kvo-si-dump {R}/folder", "directory"},
      {"kvo-si-dump {R}/missing.ts", "cannot read"},
      {"kvo-si-dump {R}/empty.bin", "is empty"},
      {"kvo-png {R}/folder {R}/out.rgba", "directory"},
      {"kvo-png {R}/empty.bin {R}/out.rgba", "is empty"},
      {"kvo-png {R}/missing.png {R}/out.rgba", "cannot read"},
      {"kvo-capdump {R}/folder", "directory"},
      {"kvo-capdump {R}/empty.bin", "is empty"},
      {"kvo-capdump --root {R}/no-root {T}/captions/aibou.es", "no platform root"},
      {"kvo-dbq --root {R}/no-root count", "no platform root"},
      {"kvo-dbq --root {R} list", "no channel database"},
      {"kvo-epgview --root {R}/no-root 27 0x5C38", "no platform root"},
      {"kvo-epgview --root {R} 27 0x5C38", "no channel database"},
      {"kvo-tsdemux {R}/folder --es 0x130 {R}/out.es", "directory"},
      {"kvo-tsdemux {R}/empty.bin --es 0x130 {R}/out.es", "is empty"},
      {"kvo-tsdemux {R}/missing.ts --es 0x130 {R}/out.es", "cannot read"},
      {"kvo-tsdemux {R}/captions.ts --es 0x1FF0 {R}/out.es", "no es data for PID 0x1ff0"},
      {"kvo-tsdemux {R}/captions.ts --es 0x130 {R}/no-dir/out.es", "cannot write"},
      {"kvo-tsdemux {R}/captions.ts --es 0x130 {R}/folder", "directory"},
      {"kvo-adec --codec mp2 {T}/aac/lc_48k_ffmpeg.aac {R}/out.wav", "does not look like mp2"},
      {"kvo-adec --codec aac {R}/folder {R}/out.wav", "directory"},
      {"kvo-adec --codec aac {R}/empty.bin {R}/out.wav", "is empty"},
      {"kvo-adec --codec aac {T}/aac/lc_48k_ffmpeg.aac {R}/no-dir/out.wav", "cannot write"},
      {"kvo-adec --codec mp2 {T}/captions/aibou.es {R}/out.wav", "no mp2 frame"},
      {"kvo-jpeg {R}/folder {R}/out.bmp", "directory"},
      {"kvo-jpeg {R}/empty.bin {R}/out.bmp", "is empty"},
      {"kvo-uevent --root {R}/no-root {R}/events.txt", "no platform root"},
      {"kvo-console --root {R}/no-root help", "no platform root"},
      {"kvo-display --root {R}/no-root get", "no platform root"},
      {"kvo-screen --root {R}/no-root {R}/out.png", "no platform root"},
      {"kvo-esdump --root {R}/no-root 557143 --es 0:0:0x100:0x1B", "no platform root"},
      {"kvo-vdec --root {R}/no-root --codec h264 {R}/folder {R}/out.y4m", "no platform root"},
      {"kvo-tsmux {R}/out.ts --video h264 {R}/folder", "directory"},
      {"kvo-tsmux {R}/out.ts --audio aac {R}/empty.bin", "is empty"},
      {"kvo-wavinfo {R}/folder", "directory"},
      {"kvo-wavinfo {R}/empty.bin", "is empty"},
      {"kvo-wavinfo {R}/events.txt", "not a 16- or 24-bit PCM WAV"},
      {"kvo-uevent --root {R} {R}/folder", "directory"},
  };
  const std::set<std::string> before = listing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const ToolRun r = run(c.line);
    EXPECT_GT(r.status, 0) << "exit status (a crash shows as -1)";
    const std::string tool = std::string(c.line).substr(0, std::string(c.line).find(' '));
    EXPECT_EQ(r.err.rfind(tool + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(listing(), before) << "a file or folder was left or created";
  }
}

// A service the channel database does not list is named in one line, not
// answered with the readers' raw results.
TEST_F(ToolsOnBadInput, UnknownServiceIsRefused) {
  fs::create_directories(root() + "/kvo_data");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((root() + "/kvo_data/ISDBT_CH_HOME.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, kCreateChannels, nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, kCreateServices, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const std::pair<const char*, const char*> cases[] = {
      {"kvo-dbq --root {R} name 27 999",
       "kvo-dbq: no service on channel 27, number 999 in the database"},
      {"kvo-dbq --root {R} epg 27 0x5C38",
       "kvo-dbq: no present event of channel 27, service 0x5C38"},
      {"kvo-epgview --root {R} 27 0x5C38", "kvo-epgview: no service 0x5C38 on channel 27"},
  };
  for (const auto& [line, says] : cases) {
    SCOPED_TRACE(line);
    const ToolRun r = run(line);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(says, 0), 0u) << r.err;
    // One line of the tool's own; the databases' debug lines go to standard
    // error too, never into the answer on standard output.
    const std::string tool = std::string(line).substr(0, std::string(line).find(' '));
    size_t own = 0;
    for (size_t at = 0; (at = r.err.find(tool + ": ", at)) != std::string::npos; ++at) ++own;
    EXPECT_EQ(own, 1u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// The elementary stream of a caption PID is the dump kvo-capdump reads: the
// same groups and text as from the stream itself, also with two data groups in
// one data field.
TEST_F(ToolsOnBadInput, CaptionElementaryStreamReadsAsTheStream) {
  if (testdata_dir().empty()) GTEST_SKIP() << "no shared test data";
  ToolRun demux = run("kvo-tsdemux {R}/captions.ts --es 0x130 {R}/captions.es");
  ASSERT_EQ(demux.status, 0) << demux.err;
  const ToolRun from_es = run("kvo-capdump {R}/captions.es");
  const ToolRun from_ts = run("kvo-capdump --pid 0x130 {R}/captions.ts");
  ASSERT_EQ(from_es.status, 0) << from_es.err;
  ASSERT_EQ(from_ts.status, 0) << from_ts.err;
  EXPECT_EQ(from_es.err, "");
  // The stream's dump names the PID first and the PTS of each PES.
  std::string ts = from_ts.out.substr(from_ts.out.find('\n') + 1);
  for (size_t at; (at = ts.find(" pts ")) != std::string::npos;)
    ts.erase(at, ts.find(" ms", at) + 3 - at);
  EXPECT_EQ(from_es.out, ts);
  EXPECT_NE(from_es.out.find("statement group"), std::string::npos) << from_es.out;
}

// Timing the decoder still writes the decoded sound.
TEST_F(ToolsOnBadInput, AdecTimeStillWritesTheWav) {
  if (testdata_dir().empty()) GTEST_SKIP() << "no shared test data";
  const ToolRun timed = run("kvo-adec --codec aac --time {T}/aac/lc_48k_ffmpeg.aac {R}/timed.wav");
  ASSERT_EQ(timed.status, 0) << timed.err;
  const ToolRun plain = run("kvo-adec --codec aac {T}/aac/lc_48k_ffmpeg.aac {R}/plain.wav");
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Bytes wav = read_bytes(root() + "/timed.wav");
  EXPECT_GT(wav.size(), 44u);
  EXPECT_EQ(wav, read_bytes(root() + "/plain.wav"));
}

// An output that is a device is written into, not replaced: a file renamed
// over /dev/null would take the place of the device node. A null device made
// in the case's root stands for it.
TEST_F(ToolsOnBadInput, DeviceOutputIsWrittenInPlace) {
  if (testdata_dir().empty()) GTEST_SKIP() << "no shared test data";
  const std::string null = root() + "/null";
  if (::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
    GTEST_SKIP() << "cannot make a device node here (not root)";
  const std::set<std::string> before = listing();
  for (const char* line : {"kvo-adec --codec aac {T}/aac/lc_48k_ffmpeg.aac {R}/null",
                           "kvo-tsdemux {R}/captions.ts --es 0x130 {R}/null"}) {
    SCOPED_TRACE(line);
    const ToolRun r = run(line);
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(null.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced";
    EXPECT_EQ(listing(), before) << "a temporary file was left";
  }
}

// kvo-wavinfo tells a stream's length, its sound and its tone; --from-byte
// looks only at what came after an offset.
TEST_F(ToolsOnBadInput, WavinfoTellsLengthSoundAndTone) {
  const int rate = 48000;
  Bytes wav = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm', 't',
               ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x80, 0xBB, 0,   0,   0,   0x77,
               1,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0,   0,   0};
  for (int i = 0; i < 3 * rate; ++i) {  // a second of silence, two of 523 Hz
    const auto v = static_cast<int16_t>(
        i < rate ? 0 : std::lround(8000 * std::sin(2 * M_PI * 523 * i / rate)));
    wav.push_back(static_cast<uint8_t>(v));
    wav.push_back(static_cast<uint8_t>(v >> 8));
  }
  const uint32_t data = 3 * rate * 2;
  for (int k = 0; k < 4; ++k) {
    wav[40 + k] = static_cast<uint8_t>(data >> (8 * k));
    wav[4 + k] = static_cast<uint8_t>((data + 36) >> (8 * k));
  }
  write_bytes(root() + "/tone.wav", wav);
  ToolRun whole = run("kvo-wavinfo {R}/tone.wav");
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out, root() + "/tone.wav: 3.00 s, 2.00 s of sound, dominant 523 Hz\n");
  ToolRun tail =
      run("kvo-wavinfo --from-byte " + std::to_string(44 + 2 * rate * 2) + " {R}/tone.wav");
  EXPECT_EQ(tail.out, root() + "/tone.wav: 1.00 s, 1.00 s of sound, dominant 523 Hz\n");
}

// A command line a tool cannot use is refused with status 2 and one line
// that names the argument; nothing is created.
TEST_F(ToolsOnBadInput, BadArgumentsAreNamed) {
  const std::pair<const char*, const char*> cases[] = {
      {"kvo-scan --channel 500", "--channel 500"},
      {"kvo-scan --channel abc", "--channel abc"},
      {"kvo-scan --channel -1", "--channel -1"},
      {"kvo-scan --country 1 --channel 100",
       "--channel 100 is not a channel of the Brazilian plan"},
      {"kvo-scan --country 2", "--country 2"},
      {"kvo-scan --band 0", "--band 0"},
      {"kvo-scan --channel", "--channel needs a value"},
      {"kvo-scan --frob", "unknown argument --frob"},
      {"kvo-dbq --db 2 count", "--db 2"},
      {"kvo-dbq frob", "unknown command frob"},
      {"kvo-dbq epg 26", "epg takes 2 arguments"},
      {"kvo-dbq epg 26 0xZZ", "0xZZ is not a number"},
      {"kvo-dbq", "no command given"},
      {"kvo-epgview 26 sid", "SID sid"},
      {"kvo-epgview 26", "a channel and a service id are needed"},
      {"kvo-adec --framing mp4 a b", "--framing mp4"},
      {"kvo-adec --codec nope a b", "--codec nope"},
      {"kvo-adec --codec aac --bits 20 a b", "--bits 20"},
      {"kvo-adec --codec aac a", "an input and an output file are needed"},
      {"kvo-tsdemux {R}/x.ts --es 9000 {R}/out", "--es 9000"},
      {"kvo-tsdemux {R}/x.ts --frob", "unknown argument --frob"},
      {"kvo-tsdemux {R}/x.ts", "no output given"},
      {"kvo-tuner --country 5 scan", "--country 5"},
      {"kvo-tuner tune abc", "tune abc"},
      {"kvo-tuner frob", "unknown command frob"},
      {"kvo-esdump --seconds -1 557143 --es audio:0:0x111:15 {R}/p", "--seconds -1"},
      {"kvo-esdump 557143 --es radio:0:0x111:15 {R}/p", "--es radio:0:0x111:15"},
      {"kvo-esdump abc --es audio:0:0x111:15 {R}/p", "FREQ_KHZ abc"},
      {"kvo-capdump --type 9 {R}/x.es", "--type 9"},
      {"kvo-capdump --pid 0x2000 {R}/x.ts", "--pid 0x2000"},
      {"kvo-si-dump --frob {R}/x.ts", "unknown option --frob"},
      {"kvo-si-dump --text-country x {R}/x.ts", "--text-country x"},
      {"kvo-wavinfo --from-byte x {R}/x.wav", "--from-byte x"},
      {"kvo-wavinfo --gaps --level 3 {R}/x.wav", "--level 3"},
      {"kvo-wavinfo", "no WAV file given"},
  };
  const std::set<std::string> before = listing();
  for (const auto& [line, says] : cases) {
    SCOPED_TRACE(line);
    const ToolRun r = run(line);
    EXPECT_EQ(r.status, 2) << r.err;
    const std::string tool = std::string(line).substr(0, std::string(line).find(' '));
    EXPECT_EQ(r.err.rfind(tool + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(listing(), before) << "a file or folder was left or created";
  }
}

// kvo-scan and kvo-tuner take a platform root that exists: a missing one is
// refused, not laid out.
TEST_F(ToolsOnBadInput, ScanAndTunerRefuseAMissingRoot) {
  for (const char* line :
       {"kvo-scan --root {R}/no-root --channel 26", "kvo-tuner --root {R}/no-root tune 26"}) {
    SCOPED_TRACE(line);
    const ToolRun r = run(line);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("no platform root"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(root() + "/no-root"));
  }
}

// A LOAS stream, as the one-seg services carry their audio, decodes with
// the framing left to the tool or named latm as it does with loas.
TEST_F(ToolsOnBadInput, AdecTakesALoasStreamAsLatmOrAuto) {
  if (testdata_dir().empty()) GTEST_SKIP() << "no shared test data";
  for (const char* framing : {"--framing loas", "--framing latm", "--framing auto", ""}) {
    SCOPED_TRACE(framing);
    const ToolRun r =
        run(std::string("kvo-adec --codec aac ") + framing + " {T}/aac/he2_48k.latm {R}/out.wav");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" 0 errors, 48000 Hz, 2 channels"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(root() + "/out.wav"));
    fs::remove(root() + "/out.wav");
  }
}

}  // namespace
}  // namespace kvo::test
