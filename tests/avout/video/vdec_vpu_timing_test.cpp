// The completion wait of the device layer ends after its time-out when the
// device never answers, and the device is usable afterwards.
#include <gtest/gtest.h>

#include <chrono>

#include "avout/video/vdec_vpu.h"
#include "platform/devices/vpu/vpu_device.h"
#include "tests/avout/video/video_test_util.h"

namespace {

using namespace kvo::vpu;
namespace vpu = kvo::platform::vpu;

// Each pass arms one fault, times the call that meets it and repeats the call on the same handle,
// so a wait that left the handle unusable fails the last check.
TEST(VdecTiming, CommandThatNeverCompletesTimesOut) {
  vpu::install();
  vpu_dec_set_poll_timeout(300);
  vpu_dec_handle* h = vpu_dec_handle_new();
  vdec_init_t init{};
  init.codec_format = kFormatMpeg2;
  int reset = 0;
  ASSERT_EQ(vdec_vpu(VDEC_INIT, 0, &init, &reset, h), 0);
  std::vector<uint8_t> seq = kvo::test::video::mpeg2_sequence_header(720, 480);
  vdec_input_t in{};
  in.bitstream_virtual = seq.data();
  in.length = static_cast<uint32_t>(seq.size());
  vdec_output_t out{};
  // Runs before any fault is armed, so a later failure belongs to the command under test.
  ASSERT_EQ(vdec_vpu(VDEC_DEC_SEQ_HEADER, 0, &in, &out, h), 0);

  struct Case {
    unsigned long command;
    int op;
  };
  for (Case c : {Case{kCmdDecode, VDEC_DECODE}, Case{kCmdSwReset, V_DEC_SWRESET}}) {
    SCOPED_TRACE(c.command);
    // The last argument arms the fault for one command, so the repeat below can succeed.
    vpu::inject_fault(0, c.command, vpu::Fault::kTimeout, 1);
    auto start = std::chrono::steady_clock::now();
    int rc = vdec_vpu(c.op, 0, &in, &out, h);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(rc, c.op == VDEC_DECODE ? -16 : -static_cast<int>(kResultNotDone));
    // The limit is 50 below the 300 set above, which leaves slack yet still catches a call that
    // fails without waiting.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    // The next command goes through.
    EXPECT_EQ(vdec_vpu(c.op, 0, &in, &out, h), 0);
  }
  EXPECT_EQ(vdec_vpu(VDEC_CLOSE, 0, nullptr, nullptr, h), 0);
  vpu_dec_handle_free(h);
}

}  // namespace
