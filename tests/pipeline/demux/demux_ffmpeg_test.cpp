// The demultiplexer against Debian's ffmpeg: on streams ffmpeg makes (H.264
// and MPEG-2 video with AAC and MP2 audio) and on the shared AAC test streams,
// the elementary-stream bytes equal what "ffmpeg -c copy" writes and the units'
// PTS equal the packet PTS that ffprobe reports.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "tests/pipeline/demux/demux_fixture.h"
#include "tests/support/platform_root.h"

namespace kvo::test {
namespace {

using ts::Bytes;

// Runs a program (no shell) and returns its standard output; "" and a failure
// when it does not exit with 0.
std::string run(const std::vector<std::string>& argv) {
  // out[0] is the end the parent reads and out[1] the end the child writes, which becomes the
  // program's standard output; standard error stays shared, so the program's messages show up in
  // the test log.
  int out[2];
  if (::pipe(out) != 0) return "";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    // execvp needs an array that ends with a null pointer. The pointers refer to the strings in
    // argv, which stay alive in the child's copy of the memory until the program replaces it.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The output is drained before the wait, because a child that has filled the pipe would block in
  // its write while the parent blocked in waitpid. The parent's own copy of the write end must be
  // closed by now, or read would never report the end.
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A failed execvp ends the child with 127 and so fails here too. The check does not stop the
  // caller, which still gets the text read so far. The message uses argv[1], so a command needs at
  // least one argument.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0] << " " << argv[1];
  return text;
}

// Both programs are needed: ffmpeg makes the streams and the reference bytes, ffprobe lists the
// streams and packets.
bool have_ffmpeg() {
  return std::filesystem::exists("/usr/bin/ffmpeg") && std::filesystem::exists("/usr/bin/ffprobe");
}

// A file that cannot be opened gives an empty result, which check() turns into a failure.
Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The index selects the stream in ffmpeg and ffprobe, the PID selects it in the demultiplexer.
struct Stream {
  int index;
  int pid;
  std::string codec;
};

// Each line is read as index, codec, id, because ffprobe prints the fields in its own order and
// not in that of the request. A line "0,h264,0x100" becomes index 0, codec "h264" and PID 256.
std::vector<Stream> streams_of(const std::string& file) {
  std::string csv = run({"ffprobe", "-v", "error", "-show_entries", "stream=index,id,codec_name",
                         "-of", "csv=p=0", file});
  std::vector<Stream> out;
  std::istringstream in(csv);
  std::string line;
  std::set<int> seen;  // streams are listed under their programs too
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream f(line);
    std::string index, codec, id;
    std::getline(f, index, ',');
    std::getline(f, codec, ',');
    std::getline(f, id, ',');
    // insert() reports false for an index already met, so a stream listed both under a program and
    // on its own is checked once.
    if (!seen.insert(std::stoi(index)).second) continue;
    out.push_back({std::stoi(index), std::stoi(id, nullptr, 16), codec});
  }
  return out;
}

struct Packet {
  int64_t pts;
  size_t size;
};

// Packets stay in the order ffprobe prints them, since check() pairs them with units by position
// or adds up their sizes to get byte offsets.
std::vector<Packet> packets_of(const std::string& file, int index) {
  std::string csv = run({"ffprobe", "-v", "error", "-select_streams", std::to_string(index),
                         "-show_entries", "packet=pts,size", "-of", "csv=p=0", file});
  std::vector<Packet> out;
  std::istringstream in(csv);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream f(line);
    std::string pts, size;
    std::getline(f, pts, ',');
    std::getline(f, size, ',');
    // A packet without a PTS is recorded as -1, and that is then the value the matching unit must
    // carry.
    out.push_back({pts == "N/A" ? -1 : std::stoll(pts), static_cast<size_t>(std::stoul(size))});
  }
  return out;
}

class DemuxVersusFfmpeg : public DemuxTest {
 protected:
  // Each stream gets a round of its own with a single filter, over the whole file in one push. A
  // failed ASSERT leaves only this function, so the calling test goes on to its next file.
  void check(const std::string& file) {
    SCOPED_TRACE(file);
    Bytes ts_bytes = read_bytes(file);
    ASSERT_FALSE(ts_bytes.empty());
    for (const Stream& s : streams_of(file)) {
      SCOPED_TRACE(s.codec);
      // The filter of the round before delivers into a Collector that ended with that round, so it
      // has to go before more data is pushed.
      TSDEMUXApi_DeleteAllFilters();
      // Any other codec gets 0 and is taken as audio: pes_filter() then sets no stream type, and
      // the units are whole PES payloads.
      int32_t type = s.codec == "h264"         ? kStreamTypeH264
                     : s.codec == "mpeg2video" ? kStreamTypeMpeg2Video
                                               : 0;
      Collector got;
      pes_filter(static_cast<uint16_t>(s.pid), type ? -1 : -3,
                 type ? TSDEMUX_PES_MAIN_VIDEO : TSDEMUX_PES_MAIN_AUDIO, &got, type, type ? 1 : 0);
      push(ts_bytes);
      TSDEMUXApi_EndOfStream();

      // The name depends only on the stream index, so a later file in the same test writes to the
      // same path; "-y" lets ffmpeg overwrite it without asking.
      std::string raw = root() + "/stream" + std::to_string(s.index) + ".bin";
      run({"ffmpeg", "-v", "error", "-y", "-i", file, "-map", "0:" + std::to_string(s.index), "-c",
           "copy", "-f", "data", raw});
      Bytes want = read_bytes(raw);
      ASSERT_FALSE(want.empty());
      EXPECT_TRUE(got.joined() == want)
          << "bytes differ: " << got.joined().size() << " vs " << want.size();

      std::vector<Packet> packets = packets_of(file, s.index);
      if (type) {
        // One picture per PES: a unit per packet, with its PTS.
        ASSERT_EQ(got.units.size(), packets.size());
        for (size_t i = 0; i < packets.size(); ++i) {
          EXPECT_EQ(got.units[i].pts, packets[i].pts) << "unit " << i;
          EXPECT_EQ(got.units[i].data.size(), packets[i].size) << "unit " << i;
        }
      } else {
        // A unit is a whole PES payload, which ffmpeg may cut into frames:
        // each unit starts where a packet starts, with that packet's PTS.
        std::map<size_t, int64_t> starts;
        // Byte offset in the elementary stream. With packets of 300, 300 and 400 bytes the starts
        // are 0, 300 and 600; units of 600 and 400 bytes then start at 0 and 600 and must carry
        // the PTS of the first and third packet.
        size_t at = 0;
        for (const Packet& p : packets) {
          starts.emplace(at, p.pts);
          at += p.size;
        }
        ASSERT_FALSE(got.units.empty());
        at = 0;
        for (size_t i = 0; i < got.units.size(); ++i) {
          auto it = starts.find(at);
          // This must be an ASSERT, as the next line reads through the iterator.
          ASSERT_NE(it, starts.end()) << "unit " << i << " at " << at;
          EXPECT_EQ(got.units[i].pts, it->second) << "unit " << i;
          at += got.units[i].data.size();
        }
      }
    }
  }
};

// The three pairs cover both video parsers and both kinds of audio. Allowing two B pictures in a
// row makes the PTS order differ from the stream order, so a PTS given to the wrong unit shows.
TEST_F(DemuxVersusFfmpeg, StreamsMadeByFfmpeg) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg absent";
  struct Make {
    const char* name;
    const char* video;
    const char* audio;
  };
  for (const Make& m :
       {Make{"h264_aac.ts", "libx264", "aac"}, Make{"mpeg2_mp2.ts", "mpeg2video", "mp2"},
        Make{"h264_mp2.ts", "libx264", "mp2"}}) {
    std::string file = root() + "/" + m.name;
    run({"ffmpeg", "-v",    "error", "-y",
         "-f",     "lavfi", "-i",    "testsrc=size=352x288:rate=30000/1001",
         "-f",     "lavfi", "-i",    "sine=frequency=1000:sample_rate=48000",
         "-t",     "3",     "-c:v",  m.video,
         "-g",     "15",    "-bf",   "2",
         "-c:a",   m.audio, "-f",    "mpegts",
         file});
    check(file);
  }
}

TEST_F(DemuxVersusFfmpeg, SharedAacStreams) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg absent";
  std::string dir = testdata_dir();
  if (dir.empty()) GTEST_SKIP() << "shared test data absent";
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir + "/aac")) {
    if (e.path().extension() != ".ts") continue;
    check(e.path().string());
    ++files;
  }
  // A directory without any ".ts" file fails here instead of passing with nothing checked.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace kvo::test
