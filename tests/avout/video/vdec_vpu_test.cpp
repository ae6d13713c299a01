// The device layer of the hardware video decoder: its checks and counts
// against a scripted decoding device, and decoding for real on the stand-in.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <array>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "avout/video/vdec_vpu.h"
#include "platform/device_registry.h"
#include "platform/device_seam.h"
#include "platform/devices/vpu/vpu_device.h"
#include "platform/devices/vpu/vpu_stream.h"
#include "tests/avout/video/video_test_util.h"
#include "tests/support/platform_root.h"

namespace {

using namespace kvo::vpu;
namespace vpu = kvo::platform::vpu;
namespace tv = kvo::test::video;

// ---- a scripted decoding device: every command completes at once with the
// answers the test set ----

struct Script {
  // Copied as it stands behind the result word of the sequence header, so a test picks the picture
  // size and buffer needs here, not through the stream bytes it passes.
  SeqInfo seq{};
  // Word 0 of each result query. Zero is success. `other_result` answers every command whose
  // outcome is fetched with `kGetResult`, such as clearing a buffer flag, the software reset and
  // the close.
  uint32_t init_result = 0, seq_result = 0, decode_result = 0, other_result = 0;
  uint32_t out[kOutWords] = {};
  // Holds the requests that reach the default branch of `ioctl`. Allocations, the open mode and
  // result queries are answered before it and do not show up here.
  std::vector<unsigned long> commands;
  // Copies of the record words taken while the command runs, so a test can read them after the
  // layer's call has returned. A later command of the same kind replaces them.
  std::vector<uint32_t> init_record, reg_record, dec_record;
  // Start of the next scripted allocation. It only moves up: closing a device gives nothing back,
  // and the fixture starts over with a new `Script`.
  uint32_t next_physical = 0x70000000;
};
// Global because the device registry makes the decoder objects through a factory, so a test has no
// pointer to them. Each object opened on either decoder path answers from this one script.
Script g_script;

// Models the command and result handshake: a command makes the file readable, and fetching its
// result makes it unreadable again. The object keeps no answers itself; those come from
// `g_script`.
class ScriptedDecoder : public kvo::platform::DeviceFile {
 public:
  int ioctl(unsigned long request, void* arg) override {
    auto* w = static_cast<uint32_t*>(arg);
    switch (request) {
      // Hands out addresses from a counter and grants any size. The kernel address is the physical
      // one plus 0x10000000. The size is rounded up to whole pages of 4096: 5000 bytes move the
      // counter by 8192, so a first buffer at 0x70000000 puts the next at 0x70002000.
      case kAllocBuffer:
        w[kAllocPhysical] = g_script.next_physical;
        w[kAllocKernel] = g_script.next_physical + 0x10000000;
        g_script.next_physical += (w[kAllocSize] + 4095) & ~4095u;
        return 0;
      case kSetOpenMode: return 0;
      case kGetResult:
        *w = g_script.other_result;
        set_readable(false);
        return 0;
      case kGetInitResult:
        w[0] = g_script.init_result;
        set_readable(false);
        return 0;
      // The sequence information is filled in even when the result word reports a failure, so a
      // test can combine any result with any size.
      case kGetSeqResult:
        w[0] = g_script.seq_result;
        std::memcpy(&w[kSeqInfo], &g_script.seq, sizeof g_script.seq);
        set_readable(false);
        return 0;
      case kGetDecodeResult:
        w[0] = g_script.decode_result;
        std::memcpy(&w[kDecOutput], g_script.out, sizeof g_script.out);
        set_readable(false);
        return 0;
      // Any request not named above counts as a command. The three records worth checking are
      // copied, then the file turns readable at once, so a wait for completion has nothing to wait
      // for.
      default:
        g_script.commands.push_back(request);
        if (request == kCmdInit) g_script.init_record.assign(w, w + kInitWords);
        if (request == kCmdRegFrameBuffer) g_script.reg_record.assign(w, w + kRegWords);
        if (request == kCmdDecode) g_script.dec_record.assign(w, w + kDecWords);
        set_readable(true);
        return 0;
    }
  }
  // Ordinary zero-filled memory stands behind each mapping, and the offset is ignored. Two
  // mappings of the same physical address therefore do not share bytes; the scripted tests compare
  // pointers, not picture contents.
  void* mmap(void*, size_t length, int prot, int, off_t) override {
    return ::mmap(nullptr, length, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
};

// Runs the real layer against `ScriptedDecoder`. A test changes `g_script`, then goes through
// `init`, `seq_header` and `decode` in that order, since the frame buffers are registered at the
// sequence header.
class ScriptedLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    vpu::install();
    // A new script for each test, so answers, recorded commands and the address counter do not
    // carry over from the test before.
    g_script = Script{};
    g_script.seq.width = 720;
    g_script.seq.height = 480;
    g_script.seq.min_frame_count = 3;
    g_script.seq.frame_delay = 1;
    // Must agree with width and height: the tests find frame buffer n at n times this size from
    // the start of the frame memory.
    g_script.seq.frame_size = frame_buffer_size(720, 480);
    // Both decoder paths get the scripted device, so allocations and commands land in the same
    // script whichever path they come through. The manager's path is not replaced here.
    kvo::platform::register_device(kDecoderPath,
                                   [](int) { return std::make_unique<ScriptedDecoder>(); });
    kvo::platform::register_device(kDecoderExtPath,
                                   [](int) { return std::make_unique<ScriptedDecoder>(); });
    h_ = vpu_dec_handle_new();
    // The helpers pass instance 0 to `vdec_vpu`, so the handle must have that number. A handle
    // left unfreed by an earlier test would push this one to a higher number.
    ASSERT_EQ(h_->instance, 0);
  }
  // Runs after a failed assertion too, which keeps instance number 0 free for the next test.
  void TearDown() override { vpu_dec_handle_free(h_); }

  // Width and height stay 0, as for a caller that does not know the picture size before the
  // sequence header. The layer's result is returned unchecked so that tests can expect failures.
  int init(uint32_t format = kFormatMpeg2) {
    vdec_init_t init{};
    init.codec_format = format;
    init.reorder_enable = 1;
    init.file_play = 1;
    int reset = 0;
    return vdec_vpu(VDEC_INIT, 0, &init, &reset, h_);
  }
  // The bytes say 720x480 whatever the script holds. The scripted device does not parse them, so
  // the size the layer sees comes from `g_script.seq`.
  int seq_header() {
    std::vector<uint8_t> bytes = tv::mpeg2_sequence_header(720, 480);
    vdec_input_t in{};
    in.bitstream_virtual = bytes.data();
    in.length = static_cast<uint32_t>(bytes.size());
    vdec_output_t out{};
    return vdec_vpu(VDEC_DEC_SEQ_HEADER, 0, &in, &out, h_);
  }
  // Eight bytes beginning with a picture start code, enough for a non-empty input. Search and skip
  // mode stay 0, which the check of the decode record relies on.
  int decode(vdec_output_t* out) {
    uint8_t bytes[8] = {0, 0, 1, 0, 0, 0, 0, 0};
    vdec_input_t in{};
    in.bitstream_virtual = bytes;
    in.length = sizeof bytes;
    return vdec_vpu(VDEC_DECODE, 0, &in, out, h_);
  }

  vpu_dec_handle* h_ = nullptr;
};

// The sizes lie on both sides of the limits. 1921x1080 has 2074680 pixels, fewer than the accepted
// 1920x1088 with 2088960, so the pixel count alone cannot reject it. 1440x1452 is narrower than
// 1920 but has 2090880 pixels. At the lower end 64 passes and 63 fails, in either direction.
TEST_F(ScriptedLayer, SequenceSizeCheck) {
  struct Case {
    uint32_t width, height;
    int expected;
  };
  const Case cases[] = {{1920, 1088, 0}, {1920, 1080, 0},   {64, 64, 0},
                        {720, 480, 0},   {1920, 1090, -10}, {1921, 1080, -10},
                        {64, 63, -10},   {63, 64, -10},     {1440, 1452, -10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    g_script.seq.width = c.width;
    g_script.seq.height = c.height;
    // Follows the size of the case, so that the frame memory asked for matches the picture the
    // device reports.
    g_script.seq.frame_size = frame_buffer_size(c.width, c.height);
    ASSERT_EQ(init(), 0);
    vdec_output_t out{};
    std::vector<uint8_t> bytes = tv::mpeg2_sequence_header(c.width, c.height);
    vdec_input_t in{};
    in.bitstream_virtual = bytes.data();
    in.length = static_cast<uint32_t>(bytes.size());
    EXPECT_EQ(vdec_vpu(VDEC_DEC_SEQ_HEADER, 0, &in, &out, h_), c.expected);
    ASSERT_NE(out.seq_info, nullptr);  // set before the size check
    EXPECT_EQ(out.seq_info->width, c.width);
    // The frame buffers stay registered either way.
    EXPECT_GT(vpu_dec_get_frame_count(h_), 0);
    // Each case opens the decoder anew on the same handle, so the close must succeed after a
    // rejected size as well.
    EXPECT_EQ(vdec_vpu(VDEC_CLOSE, 0, nullptr, nullptr, h_), 0);
  }
}

// The expected count is the larger of min + 2 and delay + 5 + 1, plus the extra buffers, cut to
// 31. For min 4, delay 2, extra 3 that is max(6, 8) + 3 = 11. For min 4, delay 28, extra 3 it is
// max(6, 34) + 3 = 37, cut to 31.
TEST_F(ScriptedLayer, FrameBufferCount) {
  struct Case {
    uint32_t min, delay;
    int extra;
    int expected;
  };
  const Case cases[] = {
      {4, 0, 0, 6},                    // 4 + 2 and 0 + 5 + 1
      {4, 2, 0, 8},                    // 2 + 5 + 1
      {7, 0, 0, 9},                    // 7 + 2
      {4, 0, 3, 9},                    // instance 1 keeps three more
      {4, 2, 3, 11},  {40, 0, 0, 31},  // never above 31
      {4, 28, 3, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("min " + std::to_string(c.min) + " delay " + std::to_string(c.delay) + " extra " +
                 std::to_string(c.extra));
    g_script.seq.min_frame_count = c.min;
    g_script.seq.frame_delay = c.delay;
    ASSERT_EQ(init(), 0);
    // The reserve has to be set before the sequence header, because that call works out the count
    // and registers the buffers. The 5 here is the 5 in the sums of the table.
    vpu_dec_set_frame_reserve(c.extra, 5, 0, h_);
    ASSERT_EQ(seq_header(), 0);
    EXPECT_EQ(vpu_dec_get_frame_count(h_), c.expected);
    ASSERT_EQ(g_script.reg_record.size(), static_cast<size_t>(kRegWords));
    // The count told to the device must equal the one the layer reports, otherwise the device
    // could name a buffer the layer does not know.
    EXPECT_EQ(g_script.reg_record[kRegFrameCount], static_cast<uint32_t>(c.expected));
    EXPECT_EQ(g_script.reg_record[kRegSlicePhysical], 0u);  // MPEG-2: no slice buffer
    EXPECT_EQ(vpu_dec_get_min_frame_count(h_), static_cast<int>(c.min));
    EXPECT_EQ(vpu_dec_get_frame_delay(h_), static_cast<int>(c.delay));
    vdec_vpu(VDEC_CLOSE, 0, nullptr, nullptr, h_);
  }
}

// The scripted device grants any allocation and its result words are all 0, so the -1 is the
// layer's own verdict, reached before it registers anything.
TEST_F(ScriptedLayer, TooLittleMemoryForTheFrameBuffers) {
  g_script.seq.frame_size = 100u << 20;  // one frame buffer in the whole region
  ASSERT_EQ(init(), 0);
  EXPECT_EQ(seq_header(), -1);
  for (unsigned long c : g_script.commands) EXPECT_NE(c, kCmdRegFrameBuffer);
}

TEST_F(ScriptedLayer, InitRecordAndBuffers) {
  vdec_init_t init{};
  init.codec_format = kFormatH264;
  init.width = 1920;
  init.height = 1080;
  init.stream_mode = 0;
  init.reorder_enable = 1;
  init.file_play = 1;
  int reset = 0;
  ASSERT_EQ(vdec_vpu(VDEC_INIT, 0, &init, &reset, h_), 0);
  // Opened and initialised are separate states: the devices can be open while the decoder has not
  // yet accepted its initialisation.
  EXPECT_EQ(vpu_dec_is_opened(h_), 1);
  EXPECT_EQ(vpu_dec_is_initialised(h_), 1);
  const std::vector<uint32_t>& r = g_script.init_record;
  ASSERT_EQ(r.size(), static_cast<size_t>(kInitWords));
  EXPECT_EQ(r[kInitFormat], kFormatH264);
  EXPECT_EQ(r[kInitWidth], 1920u);
  EXPECT_EQ(r[kInitHeight], 1080u);
  EXPECT_EQ(r[kInitStreamMode], 0u);
  EXPECT_EQ(r[kInitReorder], 1u);
  EXPECT_EQ(r[kInitFilePlay], 1u);
  EXPECT_EQ(r[kInitCopyRoutine], 0u);  // no 32-bit routine addresses on this host
  EXPECT_EQ(r[kInitFillRoutine], 0u);
  EXPECT_NE(r[kInitWorkPhysical], 0u);
  // The distance the scripted allocation puts between the two addresses. It holds only if the
  // layer passes on both words of the same allocation.
  EXPECT_EQ(r[kInitWorkKernel], r[kInitWorkPhysical] + 0x10000000);
  EXPECT_NE(r[kInitBitstreamPhysical], 0u);
  EXPECT_EQ(r[kInitBitstreamSize], 0x200000u);
  EXPECT_NE(r[kInitSpsPpsPhysical], 0u);  // H.264 only
  // With 1 the call gives the address in this process, with 0 the physical address that the device
  // was told.
  EXPECT_EQ(vpu_dec_get_bitstream_addr(1, h_), reinterpret_cast<uintptr_t>(h_->bitstream_virtual));
  EXPECT_EQ(vpu_dec_get_bitstream_addr(0, h_), r[kInitBitstreamPhysical]);
  // H.264 takes a slice buffer at the sequence header.
  g_script.seq.min_frame_count = 4;
  g_script.seq.frame_delay = 0;
  // The helper sends MPEG-2 bytes to a decoder opened for H.264. That works here because the
  // device answers from the script, and the layer picks the slice buffer by the format given at
  // init.
  ASSERT_EQ(seq_header(), 0);
  EXPECT_NE(g_script.reg_record[kRegSlicePhysical], 0u);
  EXPECT_EQ(g_script.reg_record[kRegSliceSize], 0x100000u);
}

TEST_F(ScriptedLayer, DecodeFailureIsMinus16WhateverTheDevice) {
  // Other commands return the device's result negated. A failed decode returns the same -16 for a
  // small code, a larger one and one with just the top bit set.
  for (uint32_t result : {1u, 2u, 0x55u, 0x80000000u}) {
    SCOPED_TRACE(result);
    ASSERT_EQ(init(), 0);
    ASSERT_EQ(seq_header(), 0);
    g_script.decode_result = result;
    vdec_output_t out{};
    EXPECT_EQ(decode(&out), -16);
    g_script.decode_result = 0;
    vdec_vpu(VDEC_CLOSE, 0, nullptr, nullptr, h_);
  }
}

// One handle goes through a failure at each stage. It also shows what may follow: init can be
// repeated after a failed init, and the sequence header after a failed sequence header, with no
// close in between.
TEST_F(ScriptedLayer, CommandFailuresAreNegated) {
  g_script.init_result = 3;
  EXPECT_EQ(init(), -3);
  EXPECT_EQ(vpu_dec_is_initialised(h_), 0);
  g_script.init_result = 0;
  ASSERT_EQ(init(), 0);
  g_script.seq_result = 5;
  EXPECT_EQ(seq_header(), -5);
  g_script.seq_result = 0;
  ASSERT_EQ(seq_header(), 0);
  // From here on the clear, the reset and the close all fail, since each fetches its outcome with
  // `kGetResult`.
  g_script.other_result = 9;
  uint32_t index = 0;
  int32_t free_count = 0;
  EXPECT_EQ(vdec_vpu(VDEC_BUF_FLAG_CLEAR, 0, &index, &free_count, h_), -9);
  // The free count goes up only when the device accepted the clear. Counting a failed one would
  // promise a buffer the decoder still regards as in use.
  EXPECT_EQ(free_count, 0);
  EXPECT_EQ(vdec_vpu(V_DEC_SWRESET, 0, nullptr, nullptr, h_), -9);
  // A failing close still gives the devices back.
  EXPECT_EQ(vdec_vpu(VDEC_CLOSE, 0, nullptr, nullptr, h_), -9);
  EXPECT_EQ(h_->decoder_fd, -1);
  EXPECT_EQ(h_->manager_fd, -1);
  EXPECT_EQ(h_->bitstream_virtual, nullptr);
  // The script still answers 9 and both descriptors are already -1, so the 0 comes from the layer
  // without asking a device.
  EXPECT_EQ(vdec_vpu(99, 0, nullptr, nullptr, h_), 0);  // unknown operation
}

TEST_F(ScriptedLayer, FreeCountRisesUpToTheTotal) {
  ASSERT_EQ(init(), 0);
  ASSERT_EQ(seq_header(), 0);
  int total = vpu_dec_get_frame_count(h_);
  // Starting two below the total, four clears give total - 1, total, total, total. The device
  // accepts index 1 each time, so it is the layer that stops the count.
  int32_t free_count = total - 2;
  uint32_t index = 1;
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(vdec_vpu(VDEC_BUF_FLAG_CLEAR, 0, &index, &free_count, h_), 0);
  EXPECT_EQ(free_count, total);
}

// A picture index selects a frame buffer, so one outside the registered count must not reach the
// caller. The shown index matters only when a picture is ready; the decoded index is checked in
// either case.
TEST_F(ScriptedLayer, IndexesOutsideTheFrameBuffersFailTheDecode) {
  ASSERT_EQ(init(), 0);
  ASSERT_EQ(seq_header(), 0);
  int count = vpu_dec_get_frame_count(h_);
  struct Case {
    int32_t shown, decoded;
    uint32_t ready;
    int expected;
  };
  // Negative indexes are the device's way of saying there is no picture, so -1 and -2 pass when
  // nothing is ready. With a picture ready, a shown index of -1 is an error. `count` is the first
  // index past the end, and `count - 1` the last good one.
  const Case cases[] = {{0, 0, 1, 0},    {-1, -2, 0, 0},     {-1, -1, 0, 0},  {count - 1, 1, 1, 0},
                        {32, 0, 1, -16}, {count, 0, 1, -16}, {-1, 0, 1, -16}, {0, 32, 1, -16},
                        {0, 40, 0, -16}, {77, 0, 0, 0}};  // no picture shown: the index is not read
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.shown) + "/" + std::to_string(c.decoded));
    // Leaves the plane addresses at 0, which lie outside the frame memory. The ready cases still
    // expect 0, so an address that cannot be translated does not fail the decode.
    std::memset(g_script.out, 0, sizeof g_script.out);
    g_script.out[kOutDisplayIndex] = static_cast<uint32_t>(c.shown);
    g_script.out[kOutDecodedIndex] = static_cast<uint32_t>(c.decoded);
    g_script.out[kOutOutputStatus] = c.ready;
    g_script.out[kOutDecodingStatus] = 1;
    vdec_output_t out{};
    EXPECT_EQ(decode(&out), c.expected);
  }
}

// A plane address is translated by its offset from the start of the frame memory. Picture 2 starts
// at twice the buffer size, and its Cb plane follows 720 * 480 = 345600 luma bytes later. An
// address outside the memory becomes null instead of a pointer to something else.
TEST_F(ScriptedLayer, ShownPlanesBecomePointersInTheMapping) {
  ASSERT_EQ(init(), 0);
  ASSERT_EQ(seq_header(), 0);
  uint32_t frame = frame_buffer_size(720, 480);
  uint32_t base = h_->frames_kernel;
  std::memset(g_script.out, 0, sizeof g_script.out);
  g_script.out[kOutDisplayIndex] = 2;
  g_script.out[kOutOutputStatus] = 1;
  g_script.out[kOutDisplayYKernel] = base + 2 * frame;
  g_script.out[kOutDisplayCbKernel] = base + 2 * frame + 720 * 480;
  g_script.out[kOutDisplayCrKernel] = base + 0xFFFFFFF;  // outside the frame buffers
  vdec_output_t out{};
  ASSERT_EQ(decode(&out), 0);
  EXPECT_EQ(out.display_virtual[0], h_->frames_virtual + 2 * frame);
  EXPECT_EQ(out.display_virtual[1], h_->frames_virtual + 2 * frame + 720 * 480);
  EXPECT_EQ(out.display_virtual[2], nullptr);
  // The device's words stay as the device wrote them.
  EXPECT_EQ(out.area[kOutDisplayYKernel], base + 2 * frame);
  EXPECT_EQ(out.seq_info->width, 720u);
  // The second argument tells which kind of address comes in: 0 for physical, 2 for kernel. Both
  // lead to the same byte, 16 into the mapping.
  EXPECT_EQ(vpu_dec_frame_addr_to_user(h_->frames_physical + 16, 0, h_), h_->frames_virtual + 16);
  EXPECT_EQ(vpu_dec_frame_addr_to_user(h_->frames_kernel + 16, 2, h_), h_->frames_virtual + 16);
  // The decode record: skip count only with a search or a skip mode.
  ASSERT_EQ(g_script.dec_record.size(), static_cast<size_t>(kDecWords));
  EXPECT_EQ(g_script.dec_record[kDecLength], 8u);
  EXPECT_EQ(g_script.dec_record[kDecSkipCount], 0u);
}

// The fixture's handle holds number 0, so the two made here get 1 and 2. The third open must fail
// before the decoder's initialisation is sent and leave no descriptor behind.
TEST_F(ScriptedLayer, InstanceTwoFailsAtItsFirstCommand) {
  vpu_dec_handle* one = vpu_dec_handle_new();
  vpu_dec_handle* two = vpu_dec_handle_new();
  EXPECT_EQ(one->instance, 1);
  ASSERT_EQ(two->instance, 2);
  vdec_init_t init{};
  init.codec_format = kFormatMpeg2;
  int reset = 0;
  EXPECT_NE(vdec_vpu(VDEC_INIT, 2, &init, &reset, two), 0);
  EXPECT_EQ(two->decoder_fd, -1);
  EXPECT_EQ(vpu_dec_is_initialised(two), 0);
  for (unsigned long c : g_script.commands) EXPECT_NE(c, kCmdInit);
  vpu_dec_handle_free(two);
  vpu_dec_handle_free(one);
  // Freed handles give their numbers back.
  vpu_dec_handle* again = vpu_dec_handle_new();
  // Numbers 1 and 2 are both free at this point, and the lower one is handed out. Number 0 still
  // belongs to the fixture.
  EXPECT_EQ(again->instance, 1);
  vpu_dec_handle_free(again);
}

// ---- the layer on the stand-in ----

int count_fds() {
  // Also counts the two dot entries and the descriptor that `opendir` itself uses. These are the
  // same in each call, so only differences between two counts mean anything.
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

// Counts the lines of the process's memory map that name the physical memory. It tells how many
// mappings exist, not how large they are.
int count_physical_mappings() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int n = 0;
  while (std::getline(maps, line)) n += line.find("kvo-physical-memory") != std::string::npos;
  return n;
}

class StandInLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    vpu::install();
    vpu::region();             // the stand-in's own view of the region, mapped once
    vpu::clear_request_log();  // the log is the process's: an earlier case's requests stay in it
  }
};

TEST_F(StandInLayer, OpeningTwiceLeaksNoDescriptorOrMapping) {
  // Taken before the first open, so that the close can be compared with a process that had no
  // decoder device open through this handle.
  int fds = count_fds(), maps = count_physical_mappings();
  vpu_dec_handle* h = vpu_dec_handle_new();
  vdec_init_t init{};
  init.codec_format = kFormatH264;
  int reset = 1;
  ASSERT_EQ(vdec_vpu(VDEC_INIT, 0, &init, &reset, h), 0);
  int fds_open = count_fds(), maps_open = count_physical_mappings();
  uint32_t bytes_open = vpu::allocated_bytes();
  // One descriptor for the decoder and one for the manager.
  EXPECT_EQ(fds_open, fds + 2);
  EXPECT_GT(maps_open, maps);
  // A second init on an open handle must replace the first. If it opened on top, the old
  // descriptors, mappings and buffers would be lost, and the three counts below would rise.
  ASSERT_EQ(vdec_vpu(VDEC_INIT, 0, &init, &reset, h), 0);
  EXPECT_EQ(count_fds(), fds_open);
  EXPECT_EQ(count_physical_mappings(), maps_open);
  EXPECT_EQ(vpu::allocated_bytes(), bytes_open);
  EXPECT_EQ(vdec_vpu(VDEC_CLOSE, 0, nullptr, nullptr, h), 0);
  EXPECT_EQ(count_fds(), fds);
  EXPECT_EQ(count_physical_mappings(), maps);
  EXPECT_EQ(vpu::allocated_bytes(), 0u);
  vpu_dec_handle_free(h);
}

TEST_F(StandInLayer, FailedAllocationFailsInitAfterClosing) {
  // Someone else holds nearly all of the region.
  int other = kvo_dev_open(kDecoderExtPath, O_RDWR);
  ASSERT_GE(other, 0);
  // Size first, then the two address words the device fills in, then the kind of memory. 0x100000
  // bytes stay free, less than the 0x200000 the layer wants for its bitstream buffer, so that
  // allocation cannot fit.
  uint32_t words[kAllocWords] = {vpu::region().size - 0x100000, 0, 0, kMemGeneral};
  ASSERT_EQ(kvo_dev_ioctl(other, kAllocBuffer, words), 0);
  // Counted while the other descriptor is open, so an unchanged count means that the failed init
  // closed all it had opened.
  int fds = count_fds();
  vpu::clear_request_log();
  vpu_dec_handle* h = vpu_dec_handle_new();
  vdec_init_t init{};
  init.codec_format = kFormatMpeg2;
  int reset = 0;
  EXPECT_NE(vdec_vpu(VDEC_INIT, 0, &init, &reset, h), 0);
  EXPECT_EQ(vpu_dec_is_opened(h), 0);
  EXPECT_EQ(count_fds(), fds);
  for (const auto& r : vpu::request_log()) EXPECT_NE(r.request, kCmdInit);
  vpu_dec_handle_free(h);
  // Closing the descriptor gives back what was allocated through it, which is why the total below
  // can be 0.
  kvo_dev_close(other);
  EXPECT_EQ(vpu::allocated_bytes(), 0u);
}

TEST_F(StandInLayer, OpenSequenceOnTheDevices) {
  vpu_dec_handle* h = vpu_dec_handle_new();
  vdec_init_t init{};
  init.codec_format = kFormatMpeg2;
  int reset = 1;
  ASSERT_EQ(vdec_vpu(VDEC_INIT, 0, &init, &reset, h), 0);
  std::vector<unsigned long> requests;
  for (const auto& r : vpu::request_log()) requests.push_back(r.request);
  // Open information, the reset of a first open, power on, open mode, size
  // information of instance 0, allocations (bitstream, work), initialisation.
  std::vector<unsigned long> expected = {kMgrGetOpenInfo, kMgrReset,    kMgrPower,    kSetOpenMode,
                                         kMgrSetSizeInfo, kAllocBuffer, kAllocBuffer, kCmdInit};
  EXPECT_EQ(requests, expected);
  vpu::InstanceState st = vpu::instance_state(0);
  EXPECT_TRUE(st.initialised);
  // The caller left width and height at 0, so these values were supplied by the layer.
  EXPECT_EQ(st.manager_level, 30u);
  EXPECT_EQ(st.manager_width, 1920u);
  // A second instance that opens now sees one open and sends no reset.
  vpu_dec_handle* h1 = vpu_dec_handle_new();
  // Drops the first instance's requests, its reset among them, so the loop below sees those of the
  // second open alone.
  vpu::clear_request_log();
  ASSERT_EQ(vdec_vpu(VDEC_INIT, 1, &init, &reset, h1), 0);
  for (const auto& r : vpu::request_log()) {
    EXPECT_NE(r.request, kMgrReset);
    if (r.request == kMgrGetOpenInfo) {
      EXPECT_EQ(r.words[0], 1u);
    }
  }
  // Neither handle was closed with `VDEC_CLOSE`. Freeing a handle has to close the decoder and
  // return its memory, as the count of 0 shows.
  vpu_dec_handle_free(h1);
  vpu_dec_handle_free(h);
  EXPECT_EQ(vpu::allocated_bytes(), 0u);
}

// Decodes a whole stream through the layer as the component does and returns
// the MD5 of every shown picture. With `hold`, the display keeps that many
// shown pictures before it lets the oldest go (at once when the decoder has
// no free frame buffer), and each picture must be unchanged when let go.
struct Decoded {
  // In the order the pictures were shown, so comparing the whole list checks count, order and
  // content together.
  std::vector<std::string> md5;
  // Calls into the layer that returned an error. A failed decode ends the stream, while a failed
  // clear is counted and decoding goes on.
  int failures = 0;
  // Decodes answered with status 4, meaning that no frame buffer was free.
  int buffer_full = 0;
  int overwritten = 0;  // pictures that changed while the display held them
};

// The handle can be used again afterwards for another stream. A failed init returns without a
// close; all other ways out close the decoder first.
Decoded decode_stream(vpu_dec_handle* h, const std::vector<uint8_t>& stream, bool h264,
                      size_t hold = 0) {
  Decoded result;
  vdec_init_t init{};
  init.codec_format = h264 ? kFormatH264 : kFormatMpeg2;
  init.reorder_enable = 1;
  init.file_play = 1;
  int reset = 1;
  if (vdec_vpu(VDEC_INIT, h->instance, &init, &reset, h) != 0) {
    ++result.failures;
    return result;
  }
  auto codec = h264 ? vpu::Codec::kH264 : vpu::Codec::kMpeg2;
  std::vector<size_t> starts = vpu::find_unit_starts(codec, stream);
  vdec_input_t in{};
  in.bitstream_virtual = const_cast<uint8_t*>(stream.data());
  in.length = static_cast<uint32_t>(stream.size());
  vdec_output_t out{};
  // The header call gets the whole stream but uses up none of it for decoding: the loop below
  // starts again at the first unit, headers included.
  if (starts.empty() || vdec_vpu(VDEC_DEC_SEQ_HEADER, h->instance, &in, &out, h) != 0) {
    ++result.failures;
    vdec_vpu(VDEC_CLOSE, h->instance, nullptr, nullptr, h);
    return result;
  }
  // Starts at the total, as no picture is shown yet. Nothing in this function lowers it, so the
  // clears find it at its upper limit.
  int32_t free_count = vpu_dec_get_frame_count(h);
  int32_t search = h264 ? 0x201 : 1;
  // Remembers a shown picture by its buffer index, its MD5 when it was shown, and a function that
  // hashes the same memory again later.
  struct Held {
    uint32_t index;
    std::function<std::string()> hash;
    std::string md5;
  };
  std::deque<Held> held;
  // Hashes before clearing the flag, because the decoder may write into the buffer as soon as it
  // is cleared. `oldest` refers into the queue, so the entry is removed last. The queue must not
  // be empty; each caller makes sure of that.
  auto let_go = [&] {
    Held& oldest = held.front();
    if (oldest.hash() != oldest.md5) ++result.overwritten;
    if (vdec_vpu(VDEC_BUF_FLAG_CLEAR, h->instance, &oldest.index, &free_count, h) != 0)
      ++result.failures;
    held.pop_front();
  };
  // Sends one input and returns the decoding status, or -1 when the call failed. `in` and `out`
  // belong to the outer function, so the draining loop can still look at the output afterwards.
  auto one = [&](const uint8_t* p, size_t n) {
    in = vdec_input_t{};
    in.bitstream_virtual = const_cast<uint8_t*>(p);
    in.length = static_cast<uint32_t>(n);
    in.frame_search = search;
    in.skip_mode = 1;
    in.skip_count = 1;
    out = vdec_output_t{};
    if (vdec_vpu(VDEC_DECODE, h->instance, &in, &out, h) != 0) {
      ++result.failures;
      return -1;
    }
    // The search ends with the first decoded picture. Left on, it would go on skipping pictures
    // that are not a valid starting point.
    if (vdec_out(out, kOutDecodedIndex) >= 0) search = 0;
    if (vdec_out(out, kOutOutputStatus) == 1) {
      uint32_t w = out.area[kOutDecodedWidth], ht = out.area[kOutDecodedHeight];
      uint32_t cw = w - out.area[kOutCropLeft] - out.area[kOutCropRight];
      uint32_t ch = ht - out.area[kOutCropTop] - out.area[kOutCropBottom];
      uint32_t cx = out.area[kOutCropLeft], cy = out.area[kOutCropTop];
      std::array<const uint8_t*, 3> planes = {out.display_virtual[0], out.display_virtual[1],
                                              out.display_virtual[2]};
      // Captures by value, since `out` is overwritten by the next decode. The captured planes are
      // pointers, not pixels, so a later call reads what the frame buffer holds by then, and that
      // is how an overwritten picture is noticed.
      auto hash = [=] {
        std::vector<uint8_t> pic;
        for (int p = 0; p < 3; ++p) {
          // The chroma planes have half the width and height, rounded up, so a row 175 wide has 88
          // chroma bytes. An uncropped 176x144 picture gives 25344 luma bytes and twice 6336
          // chroma bytes, 38016 in all.
          uint32_t stride = p ? (w + 1) / 2 : w, rw = p ? (cw + 1) / 2 : cw,
                   rh = p ? (ch + 1) / 2 : ch;
          uint32_t x = p ? cx / 2 : cx, y = p ? cy / 2 : cy;
          for (uint32_t r = 0; r < rh; ++r) {
            // The stride is that of the decoded width, while just the cropped part of the row is
            // taken. Margins left in would make the MD5 differ from ffmpeg's.
            const uint8_t* row = planes[p] + (y + r) * stride + x;
            pic.insert(pic.end(), row, row + rw);
          }
        }
        return tv::md5_hex(pic.data(), pic.size());
      };
      result.md5.push_back(hash());
      held.push_back(
          Held{static_cast<uint32_t>(vdec_out(out, kOutDisplayIndex)), hash, result.md5.back()});
      // With `hold` 0 the picture goes as soon as it is hashed. With 2, the first one goes when
      // the third is shown.
      if (held.size() > hold) let_go();
    }
    return vdec_out(out, kOutDecodingStatus);
  };
  for (size_t k = 0; k < starts.size(); ++k) {
    // A unit reaches to the start of the next one, the last unit to the end of the stream.
    size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    int st;
    int tries = 0;
    // Status 4 means the input was not taken, so the same bytes are sent again after the oldest
    // held picture is let go. At most 100 sends per unit keep a decoder that stays full from
    // hanging the test.
    do {
      st = one(stream.data() + starts[k], end - starts[k]);
      if (st == 4) {
        ++result.buffer_full;
        if (!held.empty()) let_go();
      }
    } while (st == 4 && ++tries < 100);
    if (st < 0) break;
  }
  // Empty inputs bring out the pictures still waiting for their display order, one per call, until
  // a call shows none. The bound of 40 lies above the largest number of frame buffers, 31. After a
  // failure nothing is drained, so the failure count stays as it was.
  for (int k = 0; k < 40 && result.failures == 0; ++k) {
    if (one(nullptr, 0) < 0 || vdec_out(out, kOutOutputStatus) != 1) break;
  }
  while (!held.empty()) let_go();
  // Comes after the last picture is let go: the hashes read the mapped frame buffers, and the
  // close takes the mapping away.
  vdec_vpu(VDEC_CLOSE, h->instance, nullptr, nullptr, h);
  return result;
}

// Adds one short clip per codec, 12 pictures each with B pictures among them, so display order
// differs from decode order. Without a working ffmpeg the tests are skipped, not failed.
class StandInClips : public StandInLayer {
 protected:
  void SetUp() override {
    StandInLayer::SetUp();
    mpeg2_ = kvo::test::root() + "/a.m2v";
    h264_ = kvo::test::root() + "/a.h264";
    if (!tv::make_clip(mpeg2_, "176x144", "25", 12, "-c:v mpeg2video -bf 2 -g 6 -f mpeg2video") ||
        !tv::make_clip(h264_, "176x144", "25", 12, "-c:v libx264 -bf 2 -g 6 -f h264"))
      GTEST_SKIP() << "ffmpeg cannot make the test clips";
  }
  std::string mpeg2_, h264_;
};

TEST_F(StandInClips, DecodesAsFfmpegDoes) {
  for (bool h264 : {false, true}) {
    SCOPED_TRACE(h264 ? "h264" : "mpeg2");
    const std::string& path = h264 ? h264_ : mpeg2_;
    vpu_dec_handle* h = vpu_dec_handle_new();
    Decoded d = decode_stream(h, tv::read_binary(path), h264);
    EXPECT_EQ(d.failures, 0);
    EXPECT_EQ(d.md5, tv::ffmpeg_frame_md5(path));
    // `decode_stream` closes the decoder but keeps the handle, so the instance must be
    // uninitialised before the handle is freed.
    EXPECT_FALSE(vpu::instance_state(0).initialised);
    vpu_dec_handle_free(h);
  }
  EXPECT_EQ(vpu::allocated_bytes(), 0u);
}

// Closing and opening the decoder again for the same codec must look like a
// new decoder: a picture ahead of the stream's own parameter sets is not
// decoded with the ones of the stream before.
TEST_F(StandInClips, ReopenedDecoderForgetsTheLastStream) {
  std::vector<uint8_t> clip = tv::read_binary(h264_);
  std::vector<std::string> expected = tv::ffmpeg_frame_md5(h264_);
  std::vector<size_t> starts = vpu::find_unit_starts(vpu::Codec::kH264, clip);
  ASSERT_GE(starts.size(), 2u);
  // The first unit carries the parameter sets and the first picture together. The prefix length
  // tells where the picture itself begins.
  std::span<const uint8_t> first(clip.data() + starts[0], starts[1] - starts[0]);
  size_t prefix = vpu::header_prefix_length(vpu::Codec::kH264, first);
  ASSERT_GT(prefix, 0u);
  // The first picture without its parameter sets, then the whole clip.
  std::vector<uint8_t> bare(first.begin() + static_cast<ptrdiff_t>(prefix), first.end());
  std::vector<uint8_t> stream = bare;
  // The whole clip follows the bare picture. A decoder that kept the old parameter sets would
  // accept the picture, go on, and show pictures, which the checks below would catch.
  stream.insert(stream.end(), clip.begin(), clip.end());
  vpu_dec_handle* h = vpu_dec_handle_new();
  // The second pass opens the same handle after a stream that failed, so an error must not leave
  // anything behind either.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    Decoded d = decode_stream(h, clip, true);
    EXPECT_EQ(d.failures, 0);
    EXPECT_EQ(d.md5, expected);
    // A new decoder has no parameter sets for the bare picture: its decode
    // fails, and nothing was shown.
    d = decode_stream(h, stream, true);
    EXPECT_EQ(d.failures, 1);
    EXPECT_TRUE(d.md5.empty());
  }
  vpu_dec_handle_free(h);
  EXPECT_EQ(vpu::allocated_bytes(), 0u);
}

TEST_F(StandInClips, PictureSearchSkipsAndPartialPictures) {
  // Decode order of the clip: I0 P3 B1 B2 I6 B4 B5 P9 ...
  std::vector<uint8_t> stream = tv::read_binary(mpeg2_);
  std::vector<size_t> starts = vpu::find_unit_starts(vpu::Codec::kMpeg2, stream);
  // The test goes as far as P9, which is unit 7.
  ASSERT_GE(starts.size(), 8u);
  auto unit = [&](size_t k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : stream.size();
    return std::vector<uint8_t>(stream.begin() + static_cast<ptrdiff_t>(starts[k]),
                                stream.begin() + static_cast<ptrdiff_t>(end));
  };
  vpu_dec_handle* h = vpu_dec_handle_new();
  vdec_init_t init{};
  init.codec_format = kFormatMpeg2;
  int reset = 0;
  ASSERT_EQ(vdec_vpu(VDEC_INIT, 0, &init, &reset, h), 0);
  std::vector<uint8_t> first = unit(0);
  vdec_input_t in{};
  in.bitstream_virtual = first.data();
  in.length = static_cast<uint32_t>(first.size());
  vdec_output_t out{};
  ASSERT_EQ(vdec_vpu(VDEC_DEC_SEQ_HEADER, 0, &in, &out, h), 0);
  // Returns the picture type and the decoded index. The types are 0 for I, 1 for P and 2 for B. An
  // index of -2 marks a skipped picture, -1 one that is not complete yet. `bytes` is a copy that
  // lives as long as the call.
  auto decode = [&](std::vector<uint8_t> bytes, int32_t search, int32_t skip_mode) {
    in = vdec_input_t{};
    in.bitstream_virtual = bytes.data();
    in.length = static_cast<uint32_t>(bytes.size());
    in.frame_search = search;
    in.skip_mode = skip_mode;
    in.skip_count = 1;
    out = vdec_output_t{};
    EXPECT_EQ(vdec_vpu(VDEC_DECODE, 0, &in, &out, h), 0);
    return std::make_pair(vdec_out(out, kOutPicType), vdec_out(out, kOutDecodedIndex));
  };
  // Joining the stream at its first P picture: the search skips P and B
  // pictures up to the next I picture.
  std::vector<uint8_t> p3 = unit(0);
  // Keeps the sequence headers of the first unit and drops I0, so the decoder knows the format but
  // has no picture to predict P3 from.
  p3.resize(vpu::header_prefix_length(vpu::Codec::kMpeg2, p3));
  std::vector<uint8_t> rest = unit(1);
  p3.insert(p3.end(), rest.begin(), rest.end());
  EXPECT_EQ(decode(p3, 1, 1), std::make_pair(1, -2));
  EXPECT_EQ(decode(unit(2), 1, 1), std::make_pair(2, -2));
  EXPECT_EQ(decode(unit(3), 1, 1), std::make_pair(2, -2));
  // The index is kept, because the same buffer must come up for display further down.
  auto i6 = decode(unit(4), 1, 1);
  EXPECT_EQ(i6.first, 0);
  EXPECT_GE(i6.second, 0);
  EXPECT_EQ(vdec_out(out, kOutDecodingStatus), 1);
  // Skip mode 2 skips B pictures only.
  EXPECT_EQ(decode(unit(5), 0, 2), std::make_pair(2, -2));
  EXPECT_EQ(decode(unit(6), 0, 2), std::make_pair(2, -2));
  // A picture whose bytes stop short waits for the rest (status 5).
  std::vector<uint8_t> p9 = unit(7);
  std::vector<uint8_t> head(p9.begin(), p9.begin() + static_cast<ptrdiff_t>(p9.size() / 2));
  std::vector<uint8_t> tail(p9.begin() + static_cast<ptrdiff_t>(p9.size() / 2), p9.end());
  EXPECT_EQ(decode(head, 0, 0).second, -1);
  EXPECT_EQ(vdec_out(out, kOutDecodingStatus), 5);
  // Only the second half is sent. The decoder must have kept the first half, or the picture could
  // not be completed.
  auto whole = decode(tail, 0, 0);
  EXPECT_EQ(whole.first, 1);
  EXPECT_GE(whole.second, 0);
  EXPECT_EQ(vdec_out(out, kOutDecodingStatus), 1);
  // I6 is shown now: P9 came after it.
  EXPECT_EQ(vdec_out(out, kOutOutputStatus), 1);
  EXPECT_EQ(vdec_out(out, kOutDisplayIndex), i6.second);
  EXPECT_EQ(vdec_vpu(VDEC_CLOSE, 0, nullptr, nullptr, h), 0);
  vpu_dec_handle_free(h);
}

// The decoder writes each picture straight into its frame buffer where the
// layout holds every row it decodes (here the MPEG-2 clips of 160 rows and
// the H.264 one), else into memory of its own and copies (the MPEG-2 clip of
// 144 rows: an interlaced-capable sequence decodes 160). Either way the shown
// pictures are ffmpeg's, and a frame buffer the decoder still predicts from is
// not decoded into again: not when the display lets each picture go at once
// (a reference shown and let go stays the decoder's), not while the display
// holds pictures back.
TEST_F(StandInLayer, DecodedInPlacePicturesMatchFfmpegWhileReferencedOrHeld) {
  struct Clip {
    const char* name;
    const char* size;
    bool h264;
    const char* encode;
  };
  // An MPEG-2 sequence that may be interlaced is decoded in steps of 32 rows: 144 rows become 160,
  // while 160 stays 160. That is why the height alone decides between the two ways of writing.
  const Clip clips[] = {
      {"mpeg2-progressive", "176x160", false, "-c:v mpeg2video -bf 2 -g 12 -f mpeg2video"},
      {"mpeg2-interlaced", "176x160", false,
       "-c:v mpeg2video -bf 2 -g 12 -flags +ildct+ilme -top 1 -f mpeg2video"},
      {"mpeg2-copied", "176x144", false, "-c:v mpeg2video -bf 2 -g 12 -f mpeg2video"},
      {"h264", "176x144", true, "-c:v libx264 -bf 3 -refs 4 -g 12 -f h264"},
  };
  for (const Clip& c : clips) {
    SCOPED_TRACE(c.name);
    std::string path = kvo::test::root() + "/" + c.name + (c.h264 ? ".h264" : ".m2v");
    // The fixture makes no clips, so each is made here. A skip leaves the test at once, with the
    // remaining clips not run.
    if (!tv::make_clip(path, c.size, "25", 30, c.encode))
      GTEST_SKIP() << "ffmpeg cannot make " << c.name;
    std::vector<std::string> expected = tv::ffmpeg_frame_md5(path);
    // Guards the comparison below: if ffmpeg gave no pictures, an equally empty result would
    // otherwise count as a match.
    ASSERT_EQ(expected.size(), 30u);
    for (size_t hold : {0, 2}) {
      SCOPED_TRACE("display holds " + std::to_string(hold));
      vpu_dec_handle* h = vpu_dec_handle_new();
      Decoded d = decode_stream(h, tv::read_binary(path), c.h264, hold);
      EXPECT_EQ(d.failures, 0);
      // Telling when the display holds pictures back. With `hold` 0 the second hash follows right
      // after the first, and a reference decoded over shows instead as wrong MD5s in later
      // pictures.
      EXPECT_EQ(d.overwritten, 0);
      EXPECT_EQ(d.md5, expected);
      vpu_dec_handle_free(h);
    }
  }
  EXPECT_EQ(vpu::allocated_bytes(), 0u);
}

// The fault is set before the decoder is opened and takes effect at its first decode. No pictures
// are held, so sending the same unit again is all that happens.
TEST_F(StandInClips, BufferFullKeepsTheInput) {
  // One decode finds no free frame buffer: the same bytes come again.
  vpu::inject_fault(0, kCmdDecode, vpu::Fault::kBufferFull, 1);
  vpu_dec_handle* h = vpu_dec_handle_new();
  Decoded d = decode_stream(h, tv::read_binary(mpeg2_), false);
  EXPECT_EQ(d.buffer_full, 1);
  EXPECT_EQ(d.failures, 0);
  // Had the refused decode used up its input, the list would lack a picture or differ in content.
  EXPECT_EQ(d.md5, tv::ffmpeg_frame_md5(mpeg2_));
  vpu_dec_handle_free(h);
}

// Each fault strikes once and must appear as exactly one failure. Init, sequence header and buffer
// registration end the run before decoding, and a failed or hung decode ends the loop. A failed
// clear lets decoding continue, yet the draining is left out.
TEST_F(StandInClips, DeviceFaults) {
  struct Case {
    unsigned long command;
    vpu::Fault fault;
  };
  const Case cases[] = {
      {kCmdInit, vpu::Fault::kFail},         {kCmdSeqHeader, vpu::Fault::kFail},
      {kCmdDecode, vpu::Fault::kFail},       {kCmdDecode, vpu::Fault::kHangUp},
      {kCmdBufFlagClear, vpu::Fault::kFail}, {kCmdRegFrameBuffer, vpu::Fault::kFail}};
  for (const Case& c : cases) {
    SCOPED_TRACE("command " + std::to_string(c.command));
    // Removes a fault the case before may not have used up, so it cannot strike in this one.
    vpu::clear_faults();
    vpu::inject_fault(0, c.command, c.fault, 1);
    vpu_dec_handle* h = vpu_dec_handle_new();
    Decoded d = decode_stream(h, tv::read_binary(mpeg2_), false);
    EXPECT_EQ(d.failures, 1);
    vpu_dec_handle_free(h);
    // The memory must be back whatever stage the fault hit.
    EXPECT_EQ(vpu::allocated_bytes(), 0u);
  }
}

TEST_F(StandInClips, TwoInstancesDecodeAtOnce) {
  vpu_dec_handle* h0 = vpu_dec_handle_new();
  vpu_dec_handle* h1 = vpu_dec_handle_new();
  std::vector<uint8_t> a = tv::read_binary(mpeg2_), b = tv::read_binary(h264_);
  Decoded d0, d1;
  std::thread t0([&] { d0 = decode_stream(h0, a, false); });
  std::thread t1([&] { d1 = decode_stream(h1, b, true); });
  // Meanwhile the test side reads the stand-in's state.
  for (int k = 0; k < 50; ++k) {
    // The values are dropped: at this point an instance may be anywhere between opening and
    // closing, so there is nothing definite to expect.
    vpu::instance_state(0);
    vpu::instance_state(1);
    vpu::request_log();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Both threads must have ended before the results are read and the handles freed.
  t0.join();
  t1.join();
  EXPECT_EQ(d0.failures + d1.failures, 0);
  EXPECT_EQ(d0.md5, tv::ffmpeg_frame_md5(mpeg2_));
  EXPECT_EQ(d1.md5, tv::ffmpeg_frame_md5(h264_));
  vpu_dec_handle_free(h1);
  vpu_dec_handle_free(h0);
  EXPECT_EQ(vpu::allocated_bytes(), 0u);
}

}  // namespace
