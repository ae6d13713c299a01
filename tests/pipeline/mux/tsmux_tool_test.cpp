// kvo-tsmux on streams made with ffmpeg; ffprobe and ffmpeg must read the
// result without a complaint.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/platform_root.h"

namespace {

// Standard error is folded into the returned text, so a test can search messages from either
// stream. status receives the raw pclose value: 0 means the command exited with 0, while other
// values are wait statuses rather than plain exit codes.
std::string run(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  if (status) *status = st;
  return out;
}

// The shell prints the path of a tool it finds, so a slash in the output means it is installed.
bool have(const char* tool) {
  return run(std::string("command -v ") + tool).find('/') != std::string::npos;
}

struct ToolCase {
  const char* video;    // kvo-tsmux --video
  const char* encoder;  // ffmpeg video options
  // ffmpeg picks the raw H.264 format from this ending; the MPEG-2 row names its format with -f as
  // well.
  const char* suffix;
  const char* codec;  // ffprobe codec_name
};

class TsmuxTool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(TsmuxTool, OutputPassesFfprobeAndFfmpeg) {
  if (!have("ffmpeg") || !have("ffprobe")) GTEST_SKIP() << "ffmpeg not installed";
  const ToolCase& c = GetParam();
  const std::string dir = kvo::test::root();
  const std::string v = dir + "/v" + c.suffix, a = dir + "/a.adts", out = dir + "/out.ts";
  int st = 0;
  // Without B-frames, decode and display order agree. Three seconds at 30000/1001 frames a second
  // come to 89.9, so 90 frames are made, which is the packet count looked for at the end.
  std::string log =
      run("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=30000/1001 -t 3 " +
              std::string(c.encoder) + " -bf 0 -g 15 " + v,
          &st);
  ASSERT_EQ(st, 0) << log;
  log = run(
      "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 -ac 2 -c:a aac -b:a 128k -f adts " +
          a,
      &st);
  ASSERT_EQ(st, 0) << log;
  log = run(std::string(KVO_BINARY_DIR) + "/tools/kvo-tsmux " + out + " --video " + c.video + " " +
                v + " --audio aac " + a,
            &st);
  ASSERT_EQ(st, 0) << log;

  std::string probe = run(
      "ffprobe -v error -show_entries program=pmt_pid,pcr_pid:stream=codec_name,id -of compact " +
          out,
      &st);
  ASSERT_EQ(st, 0) << probe;
  EXPECT_NE(probe.find("pmt_pid=256"), std::string::npos) << probe;
  // 1010 is 0x3F2, the video PID checked next, so the PCR has to travel with the video.
  EXPECT_NE(probe.find("pcr_pid=1010"), std::string::npos) << probe;
  EXPECT_NE(probe.find(std::string("codec_name=") + c.codec + "|id=0x3f2"), std::string::npos)
      << probe;
  EXPECT_NE(probe.find("codec_name=aac|id=0x3fc"), std::string::npos) << probe;

  // Decodes each mapped stream and discards the result; at this log level any text at all is a
  // complaint.
  std::string errors = run("ffmpeg -v error -i " + out + " -map 0 -f null -", &st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(errors, "") << "continuity, PCR and timestamps are clean";

  // Every video and audio frame arrives with its timestamps.
  std::string frames = run(
      "ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " + out);
  EXPECT_NE(frames.find("90"), std::string::npos) << frames;
}

// The video field doubles as the test name suffix, so it must be unique among the rows and use
// only characters gtest accepts in names.
INSTANTIATE_TEST_SUITE_P(
    Codecs, TsmuxTool,
    ::testing::Values(ToolCase{"h264", "-c:v libx264 -pix_fmt yuv420p", ".h264", "h264"},
                      ToolCase{"mpeg2", "-c:v mpeg2video -f mpeg2video", ".m2v", "mpeg2video"}),
    [](const auto& info) { return std::string(info.param.video); });

TEST(TsmuxToolErrors, RefusesUnreadableOrEmptyInput) {
  const std::string tool = std::string(KVO_BINARY_DIR) + "/tools/kvo-tsmux";
  const std::string dir = kvo::test::root();
  int st = 0;
  std::string log = run(tool + " " + dir + "/o.ts --video h264 " + dir + "/missing.h264", &st);
  EXPECT_NE(st, 0);
  EXPECT_NE(log.find("cannot read"), std::string::npos) << log;
  // ASCII text holds no 0xFF byte, so it cannot contain an ADTS sync word.
  kvo::test::write_file("/garbage.adts", "not audio at all");
  log = run(tool + " " + dir + "/o.ts --audio aac " + dir + "/garbage.adts", &st);
  EXPECT_NE(st, 0);
  EXPECT_NE(log.find("no ADTS sync"), std::string::npos) << log;
  log = run(tool + " " + dir + "/o.ts --video vp9 x", &st);
  EXPECT_NE(st, 0);
}

// Audio given as video: ADTS frames whose payload happens to hold start codes
// with slice and picture types are still no video stream.
TEST(TsmuxToolErrors, RefusesInputWithoutVideoStartCodes) {
  const std::string tool = std::string(KVO_BINARY_DIR) + "/tools/kvo-tsmux";
  const std::string dir = kvo::test::root();
  std::string adts;
  for (int f = 0; f < 20; ++f) {
    adts += std::string("\xFF\xF1\x50\x80\x04\x1F\xFC", 7);
    // The length is passed because the bytes contain zeros; without it the string would end after
    // 0x21. 00 00 01 65 reads as an H.264 IDR slice and 00 00 01 00 as an MPEG-2 picture, yet the
    // file itself begins with 0xFF, and that is what gets it refused.
    adts += std::string("\x21\x00\x00\x01\x65\x88\x84\x00\x00\x01\x00\x00\x0F\xFF", 14);
    adts += std::string(12, '\x5A');
  }
  kvo::test::write_file("/audio.adts", adts);
  for (const char* kind : {"h264", "mpeg2"}) {
    int st = 0;
    std::string log =
        run(tool + " " + dir + "/o.ts --video " + kind + " " + dir + "/audio.adts", &st);
    EXPECT_NE(st, 0) << kind << ": " << log;
    EXPECT_NE(log.find("does not begin with a start code"), std::string::npos) << log;
  }
  // A stream that begins with a start code but has no parameter set is refused too.
  kvo::test::write_file("/slices.h264", std::string("\x00\x00\x00\x01\x65\x88\x84\x21", 8));
  int st = 0;
  // 0x65 & 0x1F is 5, a slice, where a sequence parameter set would be 7. The input therefore gets
  // past the start code check and fails at the next one.
  std::string log = run(tool + " " + dir + "/o.ts --video h264 " + dir + "/slices.h264", &st);
  EXPECT_NE(st, 0) << log;
  EXPECT_NE(log.find("no sequence parameter set"), std::string::npos) << log;
}

}  // namespace
