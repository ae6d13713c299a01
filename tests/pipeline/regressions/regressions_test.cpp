// Cases of faults found in review: scrambled packets read as sections, an
// engine hook that calls back into the SI dispatcher, and O_DIRECTORY taken
// for O_TMPFILE by the device seam.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "captions/bits/bitparser.h"
#include "platform/device_seam.h"
#include "si/section_collector.h"
#include "si/table_dispatcher.h"
#include "tests/si/section_builder.h"
#include "tests/support/platform_root.h"

using namespace kvo::si::test;

namespace {

// Runs a whole recorded stream through the collector. Scrambled payload read as a section would
// almost surely fail its checksum, so an error count of zero shows that such packets were dropped.
TEST(Regressions, ScrambledPacketsAreNoSections) {
  const std::string dir = kvo::test::testdata_dir();
  if (dir.empty()) GTEST_SKIP() << "no shared test data";
  std::ifstream in(dir + "/si/bs-101/test-101.ts", std::ios::binary);
  if (!in) GTEST_SKIP() << "no bs-101 stream in the test data";
  const std::vector<uint8_t> ts((std::istreambuf_iterator<char>(in)), {});
  size_t sections = 0;
  kvo::si::SectionCollector c([&](uint16_t, std::span<const uint8_t>) { ++sections; });
  c.feed(ts);
  // Without this check a collector that found nothing at all would also pass with zero errors.
  EXPECT_GT(sections, 0u);
  EXPECT_EQ(c.crc_errors(), 0u) << "scrambled payloads were taken for sections";
}

// Sends the same table section twice, first marked as scrambled and then clear. Only the clear
// packet may deliver a section, and the scrambled one must not leave an error or a partial section
// behind.
TEST(Regressions, ScrambledPacketOfASectionPidIsSkipped) {
  // A program association section with one entry: program 0x4800 on PID 0x1F0, as 0xE1F0 carries
  // three reserved bits on top of the 13-bit PID.
  Bytes pat = long_section(0x00, 0x7ED0, 1, 0, 0, cat({u16(0x4800), u16(0xE1F0)}));
  // Bytes after the section stay 0xFF, which is the stuffing value for section packets.
  Bytes p(188, 0xFF);
  p[0] = 0x47;
  // 0x40 sets the payload start bit with PID 0, 0x10 means payload only with counter 0, and the
  // zero pointer byte says the section begins right after it, at byte 5.
  p[1] = 0x40;
  p[2] = 0x00;
  p[3] = 0x10;
  p[4] = 0;
  std::copy(pat.begin(), pat.end(), p.begin() + 5);
  size_t sections = 0;
  kvo::si::SectionCollector c([&](uint16_t, std::span<const uint8_t>) { ++sections; });
  Bytes scrambled = p;
  scrambled[3] = 0x90;  // transport_scrambling_control 2
  c.feed_packet(scrambled);
  EXPECT_EQ(sections, 0u);
  EXPECT_EQ(c.crc_errors(), 0u);
  // Clear payload again, with the continuity counter moved from 0 to 1 so that the packet follows
  // the scrambled one without a gap.
  p[3] = 0x11;
  c.feed_packet(p);
  EXPECT_EQ(sections, 1u);
}

// Global because the hooks are plain function pointers and their lambdas cannot capture. Atomic
// because they run on the helper thread while the test thread reads it.
std::atomic<int> g_callbacks{0};

// Both hooks call dispatcher functions while the dispatcher is processing a table. If it held its
// tables lock during a hook, the nested call would block for ever, so hooks must be called with
// that lock released.
TEST(Regressions, HooksMayCallBackIntoTheDispatcher) {
  ISDBT_TSPARSE_HOOKS h{};
  h.is_play_state = [] {
    ISDBT_TSPARSE_GetEITVersion(0x4800, 0x4E);  // takes the tables lock
    ++g_callbacks;
    return 1;
  };
  h.purge_pf_events = [](int service_id, int) {
    // Reads one version and writes another, so this hook enters the dispatcher twice in one call.
    ISDBT_TSPARSE_SetTableVersion(
        77, 0x4E, ISDBT_TSPARSE_GetEITVersion(static_cast<uint16_t>(service_id), 0x4E));
    ++g_callbacks;
  };
  h.eit = [](int, int, ISDBT_SI_TABLE*) { return 0; };
  ISDBT_TSPARSE_SetHooks(&h);
  ISDBT_TSPARSE_ResetTables();
  bitparser* bp = nullptr;
  ASSERT_EQ(bitparser_create(&bp), 0);
  // Event 0x100 starts at 19:00:00 and lasts 30 minutes; times and durations are in BCD, so 0x19
  // is hour 19.
  Bytes ev = eit_event(0x100, 58944, {0x19, 0, 0}, {0, 0x30, 0}, {});
  // A present/following section for service 0x4800, version 5, section 0 of a last section 1.
  Bytes eit = long_section(0x4E, 0x4800, 5, 0, 1, cat({u16(0x7ED0), u16(0x7ED0), {1, 0x4E}, ev}));
  // A deadlock would never return: run it aside and give it time.
  auto done = std::async(std::launch::async, [&] {
    testing::internal::CaptureStdout();
    const int r = ISDBT_TSPARSE_ProcessTableEx(bp, eit.data(), eit.size(), 40);
    testing::internal::GetCapturedStdout();
    return r;
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "deadlock";
  EXPECT_EQ(done.get(), 0x4E);
  // At least two hook runs prove that the nested calls took place and that the test did not pass
  // just because no hook was called.
  EXPECT_GE(g_callbacks.load(), 2);
  // Removes the hooks and the stored versions, so tests that run later in this process do not meet
  // them.
  ISDBT_TSPARSE_SetHooks(nullptr);
  ISDBT_TSPARSE_ResetTables();
  bitparser_destroy(bp);
}

// On Linux O_TMPFILE includes the O_DIRECTORY bit, so a test for any shared bit would take a plain
// directory open for a temporary file and read a mode that was never passed. All bits of O_TMPFILE
// have to be compared.
TEST(Regressions, DirectoryOpenNeedsNoMode) {
  kvo::test::prepare_path("/kvo_data/x");
  // O_DIRECTORY alone: no mode argument is read.
  const int fd = kvo_dev_open("/kvo_data", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  kvo_dev_close(fd);
}

}  // namespace

// ---------------------------------------------------------------------------
// Component framework
// ---------------------------------------------------------------------------
#include "pipeline/omx/omx_base_port.h"
#include "tests/pipeline/omx/omx_test_components.h"

namespace {

// Calls in the order in which the replaced port functions ran. It needs no lock because the
// message handler is called directly on the test thread.
std::vector<std::string> g_order;
OMX_ERRORTYPE record_flush(omx_base_PortType* p) {
  g_order.push_back("flush" + std::to_string(p->sPortParam.nPortIndex));
  return OMX_ErrorNone;
}
OMX_ERRORTYPE record_disable(omx_base_PortType* p) {
  g_order.push_back("disable" + std::to_string(p->sPortParam.nPortIndex));
  return OMX_ErrorNone;
}

// Replaces the flush and disable functions of three ports by recorders and sends one disable
// command for all ports. The expected order is every flush before the first disable, not flush and
// disable port by port.
TEST(Regressions, DisablingAllPortsFlushesEveryPortFirst) {
  OMX_COMPONENTTYPE* h = omxtest::create_bare(3);
  ASSERT_NE(h, nullptr);
  omx_base_component_PrivateType* priv = omx_private(h);
  OMX_ERRORTYPE (*flush[3])(omx_base_PortType*);
  OMX_ERRORTYPE (*disable[3])(omx_base_PortType*);
  for (int i = 0; i < 3; ++i) {
    // The real functions are kept and put back before the component is destroyed, so that its
    // clean-up does not run the recorders.
    flush[i] = priv->ports[i]->FlushProcessingBuffers;
    disable[i] = priv->ports[i]->DisablePort;
    priv->ports[i]->FlushProcessingBuffers = record_flush;
    priv->ports[i]->DisablePort = record_disable;
  }
  g_order.clear();
  priv->state = OMX_StateIdle;  // not Loaded: the ports are flushed
  internalRequestMessageType m{OMX_CommandPortDisable, OMX_ALL, nullptr};
  omx_base_component_MessageHandler(h, &m);
  // The state was set by hand without a real transition, so it is set back by hand as well.
  priv->state = OMX_StateLoaded;
  EXPECT_EQ(g_order, (std::vector<std::string>{"flush0", "flush1", "flush2", "disable0", "disable1",
                                               "disable2"}));
  for (int i = 0; i < 3; ++i) {
    priv->ports[i]->FlushProcessingBuffers = flush[i];
    priv->ports[i]->DisablePort = disable[i];
  }
  omxtest::destroy(h);
}

// The same port is flushed twice with only its domain changed. As audio it waits for an answer
// from the buffer thread and times out; as the other domain it returns at once without that
// exchange.
TEST(Regressions, FlushOfAnOtherDomainPortNeedsNoBufferThreadAnswer) {
  OMX_COMPONENTTYPE* h = omxtest::create_bare(1);
  ASSERT_NE(h, nullptr);
  omx_base_component_PrivateType* priv = omx_private(h);
  omx_base_PortType* port = priv->ports[0];
  // Shortens the wait, since the first flush is meant to run into the timeout.
  priv->nWaitTimeoutMs = 50;
  priv->bufferMgmtThreadRC = 0;  // as if a buffer thread ran (none answers here)
  testing::internal::CaptureStderr();
  EXPECT_EQ(port->FlushProcessingBuffers(port), OMX_ErrorTimeout)
      << "an audio port waits for the thread";
  port->sPortParam.eDomain = OMX_PortDomainOther;
  EXPECT_EQ(port->FlushProcessingBuffers(port), OMX_ErrorNone)
      << "no hand-shake for the other domain";
  testing::internal::GetCapturedStderr();
  // Domain and thread result are put back before the component is destroyed, so that the clean-up
  // does not count on a buffer thread that never existed.
  port->sPortParam.eDomain = OMX_PortDomainAudio;
  priv->bufferMgmtThreadRC = -1;
  omxtest::destroy(h);
}

}  // namespace

// ---------------------------------------------------------------------------
// kvo-tsmux takes the frame rate from the stream and refuses B pictures
// ---------------------------------------------------------------------------
namespace {

// Returns what the command wrote to standard output, or an empty string if it could not be
// started. The exit status is dropped and standard error is not collected, so callers add 2>&1 or
// echo the status when they need them.
std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(Regressions, TsmuxTakesTheFrameRateOfTheStream) {
  if (sh("command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null && echo yes") != "yes\n")
    GTEST_SKIP() << "ffmpeg/ffprobe not installed";
  const std::string d = kvo::test::root();
  const std::string tool = std::string(KVO_BINARY_DIR) + "/tools/kvo-tsmux";
  sh("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=15 -t 2 -c:v libx264 -bf 0 -f h264 " +
     d + "/v15.h264");
  sh("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v mpeg2video -bf 0 -f mpeg2video " +
     d + "/v25.m2v");
  // Up to two B pictures in a row are allowed here, unlike in the two files above; this is the
  // input the tool must refuse.
  sh("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v libx264 -bf 2 -f h264 " +
     d + "/vb.h264");
  struct Row {
    const char* kind;
    const char* file;
    // At 15 pictures a second the distance is 66.67 ms, rounded to 67, and 67 times 90 is 6030. At
    // 25 it is exactly 40 ms, or 3600.
    long step;  // 90 kHz between pictures (millisecond time mode)
  } rows[] = {{"h264", "/v15.h264", 6030}, {"mpeg2", "/v25.m2v", 3600}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    const std::string out = d + "/out.ts";
    sh(tool + " " + out + " --video " + r.kind + " " + d + r.file + " >/dev/null 2>&1");
    // At this log level ffmpeg prints errors only, so empty output means that the whole file was
    // read and decoded without complaint.
    EXPECT_EQ(sh("ffmpeg -v error -i " + out + " -f null - 2>&1"), "");
    const std::string pts =
        sh("ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 " + out);
    std::vector<long> v;
    for (size_t at = 0; at < pts.size();) {
      const size_t nl = pts.find('\n', at);
      // On a last line without a line break nl is npos; the length is then larger than what is
      // left, and substr takes the rest.
      const std::string line = pts.substr(at, nl - at);
      if (!line.empty() && line != ",") v.push_back(std::stol(line));
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    ASSERT_GE(v.size(), 10u);
    // The tolerance of 90 ticks is one millisecond, so a 66 ms step of 5940 still passes beside
    // 6030. Packet order equals display order because these streams have no B pictures.
    for (size_t i = 1; i < v.size(); ++i) EXPECT_NEAR(v[i] - v[i - 1], r.step, 90) << i;
  }
  // The exit status is echoed into the text because sh does not return it.
  const std::string refused =
      sh(tool + " " + d + "/b.ts --video h264 " + d + "/vb.h264 2>&1; echo rc=$?");
  EXPECT_NE(refused.find("has B pictures"), std::string::npos) << refused;
  EXPECT_NE(refused.find("rc=1"), std::string::npos);
}

}  // namespace
