// The video decoder stand-in on its own: what it reads from streams, and the
// checks of its requests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/device_seam.h"
#include "platform/devices/vpu/vpu_device.h"
#include "platform/vpu_protocol.h"
#include "platform/devices/vpu/vpu_stream.h"
#include "platform/pmap_writer.h"
#include "tests/avout/video/video_test_util.h"
#include "tests/support/platform_root.h"

namespace {

using namespace kvo::vpu;
namespace vpu = kvo::platform::vpu;
namespace tv = kvo::test::video;

// The expected values follow from how each header is built: an MPEG-2 header without the
// progressive flag counts as interlaced, and low_delay means no picture is held back for
// reordering, so the depth is 0 instead of 1.
TEST(VpuStream, Mpeg2SequenceHeaders) {
  struct Case {
    uint32_t width, height;
    bool progressive, low_delay, mpeg1;
  };
  // 4096 does not fit the 12-bit size field of an MPEG-2 sequence header, so that case needs the
  // upper bits from the sequence extension. 64x63 shows that the size is reported as coded, not
  // rounded up to whole macroblocks.
  const Case cases[] = {{720, 480, true, false, false},  {1440, 1080, false, false, false},
                        {1920, 1088, true, true, false}, {64, 63, true, false, false},
                        {352, 288, true, false, true},   {4096, 2160, true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<uint8_t> b =
        tv::mpeg2_sequence_header(c.width, c.height, c.progressive, c.low_delay, c.mpeg1);
    vpu::SequenceHeader h;
    ASSERT_TRUE(vpu::parse_sequence_header(vpu::Codec::kMpeg2, b, &h));
    EXPECT_EQ(h.width, c.width);
    EXPECT_EQ(h.height, c.height);
    EXPECT_EQ(h.interlaced, !c.progressive && !c.mpeg1);
    EXPECT_EQ(h.reorder_depth, c.low_delay ? 0u : 1u);
    EXPECT_EQ(h.aspect_code, 2u);
    EXPECT_EQ(h.frame_rate_num, 30000u);
    EXPECT_EQ(h.frame_rate_div, 1001u);
  }
  vpu::SequenceHeader h;
  std::vector<uint8_t> cut = tv::mpeg2_sequence_header(720, 480);
  cut.resize(7);
  EXPECT_FALSE(vpu::parse_sequence_header(vpu::Codec::kMpeg2, cut, &h));
  EXPECT_FALSE(vpu::parse_sequence_header(vpu::Codec::kH264, cut, &h));
}

TEST(VpuStream, H264UnitsStartWithTheirPicture) {
  // AUD SPS PPS IDR | slice of a new picture | second slice of that picture |
  // SEI, slice. A 4-byte start code's zero goes with the unit it opens.
  std::vector<uint8_t> s = {0, 0, 0, 1,    0x09, 0xF0,                    // AUD
                            0, 0, 0, 1,    0x67, 0x42, 0x00, 0x1E, 0xF4,  // SPS (not read here)
                            0, 0, 1, 0x68, 0xCE,                          // PPS
                            0, 0, 1, 0x65, 0x88, 0x80,                    // IDR, first_mb 0
                            0, 0, 0, 1,    0x41, 0x9A, 0x80,  // P, first_mb 0: a new unit
                            0, 0, 1, 0x41, 0x40, 0x80,        // P, first_mb 1: same unit
                            0, 0, 1, 0x06, 0x05, 0x80,        // SEI: a new unit
                            0, 0, 1, 0x01, 0x9E, 0x00};       // slice after it: same unit
  // Byte offsets in s: AUD 0, SPS 6, PPS 15, IDR 20, P slice 26, second slice 33, SEI 39, last
  // slice 45. The IDR starts no unit of its own, since the AUD before it already opened one, and
  // the header prefix ends where the IDR starts, at 20.
  std::vector<size_t> starts = vpu::find_unit_starts(vpu::Codec::kH264, s);
  EXPECT_EQ(starts, (std::vector<size_t>{0, 26, 39}));
  EXPECT_EQ(vpu::header_prefix_length(vpu::Codec::kH264, s), 20u);
  EXPECT_TRUE(vpu::unit_has_slices(vpu::Codec::kH264, s));
  vpu::PictureHeader p = vpu::parse_picture(vpu::Codec::kH264, s, nullptr);
  EXPECT_TRUE(p.found);
  EXPECT_EQ(p.type, 0);
}

// Writes an H.264 sequence parameter set bit by bit, emulation prevention
// included.
class SpsWriter {
 public:
  // Most significant bit first, as the stream is read. n = 0 writes nothing, which ue(0) relies
  // on.
  void u(int n, uint64_t v) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back((v >> i) & 1);
  }
  // Unsigned Exp-Golomb: v + 1 in len + 1 bits after len zero bits. For 44, v + 1 is 45, binary
  // 101101, so len is 5 and the code is 00000 101101.
  void ue(uint64_t v) {
    int len = 0;
    while ((v + 1) >> (len + 1)) ++len;
    u(len, 0);
    u(len + 1, v + 1);
  }
  // Signed values share the unsigned codes: a positive v becomes 2v - 1, zero or a negative v
  // becomes -2v. So 127 is sent as 253, 128 as 255 and -128 as 256.
  void se(int64_t v) {
    ue(v > 0 ? 2 * static_cast<uint64_t>(v) - 1 : 2 * static_cast<uint64_t>(-v));
  }
  // Closes the bit string with the stop bit and zero padding, then packs it into bytes behind a
  // start code and the SPS header byte. It appends to bits_, so call it once per writer, after the
  // last field.
  std::vector<uint8_t> nal() {
    u(1, 1);  // rbsp_stop_one_bit
    while (bits_.size() % 8) bits_.push_back(0);
    std::vector<uint8_t> out = {0, 0, 0, 1, 0x67};
    int zeros = 0;
    for (size_t i = 0; i < bits_.size(); i += 8) {
      uint8_t byte = 0;
      for (int j = 0; j < 8; ++j) byte = static_cast<uint8_t>(byte << 1 | bits_[i + j]);
      // Two zero bytes followed by a byte of 0 to 3 could be taken for a start code, so a 3 goes
      // in between: 00 00 01 becomes 00 00 03 01. The count restarts after the 3, and a zero byte
      // that follows it is the first of a new run.
      if (zeros >= 2 && byte <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(byte);
      zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  std::vector<int> bits_;
};

// A High-profile 720x480 SPS whose first 4x4 scaling list carries `delta`
// in its first delta_scale.
std::vector<uint8_t> sps_with_scaling_delta(int64_t delta) {
  SpsWriter w;
  w.u(8, 100);  // profile_idc: High
  w.u(8, 0);
  w.u(8, 40);
  w.ue(0);  // seq_parameter_set_id
  w.ue(1);  // chroma_format_idc 4:2:0
  w.ue(0);
  w.ue(0);
  w.u(1, 0);
  w.u(1, 1);  // seq_scaling_matrix_present_flag
  w.u(1, 1);  // list 0 present
  w.se(delta);
  // The other 15 deltas keep the scale unchanged. A reader starts from scale 8 and stops reading
  // deltas once the scale becomes 0, so a first delta of -8 would need a list without these.
  for (int j = 1; j < 16; ++j) w.se(0);
  for (int i = 1; i < 8; ++i) w.u(1, 0);
  w.ue(0);  // log2_max_frame_num_minus4
  w.ue(0);  // pic_order_cnt_type
  w.ue(0);
  w.ue(1);  // max_num_ref_frames
  w.u(1, 0);
  w.ue(44);   // 45 macroblocks wide
  w.ue(29);   // 30 high
  w.u(1, 1);  // frame_mbs_only
  w.u(1, 1);
  w.u(1, 0);  // no cropping
  w.u(1, 0);  // no VUI
  return w.nal();
}

TEST(VpuStream, H264ScalingListDeltasOutsideTheirRangeBreakTheHeader) {
  struct Case {
    int64_t delta;
    bool valid;
  };
  // The last is large enough that adding it to the previous scale overflowed.
  const Case cases[] = {{0, true},    {127, true},   {-128, true},
                        {128, false}, {-129, false}, {2147483000, false}};
  // delta_scale may be -128 to 127, so the cases sit on both sides of each limit. In the valid
  // ones the size is checked too: it comes after the lists and is right only if the parser read
  // them to the exact bit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delta);
    vpu::SequenceHeader h;
    EXPECT_EQ(vpu::parse_sequence_header(vpu::Codec::kH264, sps_with_scaling_delta(c.delta), &h),
              c.valid);
    if (c.valid) {
      EXPECT_EQ(h.width, 720u);
      EXPECT_EQ(h.height, 480u);
      EXPECT_EQ(h.profile, 100u);
    }
  }
}

TEST(VpuStream, Mpeg2UnitsAndPictures) {
  // The sequence header and the first picture make one unit, so the expected starts are 0 and the
  // second picture. The offset of the first picture is the header prefix length instead.
  std::vector<uint8_t> s = tv::mpeg2_sequence_header(720, 480);
  size_t picture = s.size();
  auto add = [&](std::initializer_list<uint8_t> bytes) { s.insert(s.end(), bytes); };
  add({0, 0, 1, 0x00, 0x00, 0x0F, 0xFF, 0xF8});  // picture: I
  add({0, 0, 1, 0x01, 0x12});                    // slice row 1
  size_t second = s.size();
  // The type follows 10 bits of temporal reference: 0x00 0x5B gives reference 1 and type 3, which
  // the parser reports as 2 because it counts I, P and B from 0.
  add({0, 0, 1, 0x00, 0x00, 0x5B, 0xFF, 0xF8});  // picture: B (type 3)
  add({0, 0, 1, 0x01, 0x12});
  std::vector<size_t> starts = vpu::find_unit_starts(vpu::Codec::kMpeg2, s);
  EXPECT_EQ(starts, (std::vector<size_t>{0, second}));
  EXPECT_EQ(vpu::header_prefix_length(vpu::Codec::kMpeg2, s), picture);
  std::span<const uint8_t> b(s.data() + second, s.size() - second);
  vpu::PictureHeader p = vpu::parse_picture(vpu::Codec::kMpeg2, b, nullptr);
  EXPECT_TRUE(p.found);
  EXPECT_EQ(p.type, 2);
  EXPECT_EQ(p.last_slice_row, 1u);
}

TEST(VpuStream, FfmpegClipsSplitIntoTheirFrames) {
  std::string m2v = kvo::test::root() + "/c.m2v", avc = kvo::test::root() + "/c.h264";
  if (!tv::make_clip(m2v, "320x240", "25", 9, "-c:v mpeg2video -bf 2 -g 5 -f mpeg2video") ||
      !tv::make_clip(avc, "1920x1080", "25", 9, "-c:v libx264 -preset ultrafast -bf 2 -f h264"))
    GTEST_SKIP() << "ffmpeg cannot make the test clips";
  std::vector<uint8_t> a = tv::read_binary(m2v), b = tv::read_binary(avc);
  EXPECT_EQ(vpu::find_unit_starts(vpu::Codec::kMpeg2, a).size(), 9u);
  EXPECT_EQ(vpu::find_unit_starts(vpu::Codec::kH264, b).size(), 9u);
  vpu::SequenceHeader h;
  ASSERT_TRUE(vpu::parse_sequence_header(vpu::Codec::kH264, b, &h));
  EXPECT_EQ(h.width, 1920u);
  // H.264 codes whole macroblocks: 1080 lines become 68 * 16 = 1088, and the 8 extra ones are
  // cropped at the bottom.
  EXPECT_EQ(h.height, 1088u);
  EXPECT_EQ(h.crop_bottom, 8u);
  EXPECT_EQ(h.crop_left + h.crop_right + h.crop_top, 0u);
  // The stream's timing counts field periods, two a frame, so 25 frames a second read as 50.
  EXPECT_EQ(h.frame_rate_num, 50u);  // fields
  EXPECT_EQ(h.frame_rate_div, 1u);
  EXPECT_FALSE(h.interlaced);
}

// ---- requests ----

class VpuDevice : public ::testing::Test {
 protected:
  // Each case lays the region out in its own platform root: the regions
  // listed by an earlier case, and the region the device found then, are
  // forgotten (TearDown uninstalls the device).
  void SetUp() override {
    // The reset comes before install(), which lists the vpu region anew, and region() is asked
    // after it, when the region for this root has been set up.
    kvo::platform::pmap::reset();
    vpu::install();
    region_ = vpu::region();
    fd_ = kvo_dev_open(kDecoderPath, O_RDWR);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    if (fd_ >= 0) kvo_dev_close(fd_);
    vpu::uninstall();
  }
  // Returns the physical address, or 0 when the request is refused; the region starts at
  // 0x30000000, so 0 is never a buffer's address. On refusal *kernel is left as it was. One record
  // carries the size in and the addresses out.
  uint32_t alloc(int fd, uint32_t size, uint32_t* kernel = nullptr) {
    uint32_t w[kAllocWords] = {size, 0, 0, kMemGeneral};
    if (kvo_dev_ioctl(fd, kAllocBuffer, w) != 0) return 0;
    if (kernel) *kernel = w[kAllocKernel];
    return w[kAllocPhysical];
  }
  int expect_errno(unsigned long request, void* record) {
    errno = 0;
    int rc = kvo_dev_ioctl(fd_, request, record);
    return rc == 0 ? 0 : errno;
  }

  vpu::Region region_;
  int fd_ = -1;
};

TEST_F(VpuDevice, RegionFromTheKernelFiles) {
  EXPECT_EQ(kvo::test::read_file("/proc/kvo/vcodec_addr"), "0x30000000\n");
  EXPECT_EQ(kvo::test::read_file("/proc/kvo/vcodec_size"), "128\n");
  EXPECT_EQ(region_.base, 0x30000000u);
  EXPECT_EQ(region_.size, 128u << 20);
  auto listed = kvo::platform::pmap::find("vpu");
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->base, region_.base);
  EXPECT_EQ(listed->size, region_.size);
}

TEST_F(VpuDevice, AllocationsAreCheckedAndFreedWithTheirDescriptor) {
  uint32_t kernel = 0;
  uint32_t a = alloc(fd_, 1000, &kernel);
  ASSERT_NE(a, 0u);
  EXPECT_GE(a, region_.base);
  // The kernel address is the offset in the region moved to 0xC0000000, so a buffer at offset
  // 0x1000 has the kernel address 0xC0001000.
  EXPECT_EQ(kernel, a - region_.base + 0xC0000000u);
  uint32_t b = alloc(fd_, 5000);
  EXPECT_EQ(b, a + 4096);  // rounded to pages
  EXPECT_EQ(vpu::allocated_bytes(), 4096u + 8192u);
  EXPECT_EQ(alloc(fd_, 0), 0u);
  EXPECT_EQ(alloc(fd_, region_.size + 1), 0u);
  EXPECT_EQ(alloc(fd_, region_.size), 0u);  // no longer free as a whole

  int mgr = kvo_dev_open(kManagerPath, O_RDWR);
  ASSERT_GE(mgr, 0);
  uint32_t free_bytes = 0;
  ASSERT_EQ(kvo_dev_ioctl(mgr, kMgrGetMemInfo, &free_bytes), 0);
  EXPECT_EQ(free_bytes, region_.size - 4096u - 8192u);
  // No buffer is freed by a request of its own: both go back with the descriptor that allocated
  // them, while the manager's descriptor stays open to report the free bytes.
  kvo_dev_close(fd_);
  fd_ = -1;
  EXPECT_EQ(vpu::allocated_bytes(), 0u);
  ASSERT_EQ(kvo_dev_ioctl(mgr, kMgrGetMemInfo, &free_bytes), 0);
  EXPECT_EQ(free_bytes, region_.size);
  kvo_dev_close(mgr);
}

TEST_F(VpuDevice, MappingsStayInsideTheRegion) {
  void* p = kvo_dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, region_.base);
  ASSERT_NE(p, MAP_FAILED);
  // Two mappings of one physical address see the same bytes.
  void* q = kvo_dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, region_.base);
  ASSERT_NE(q, MAP_FAILED);
  static_cast<uint8_t*>(p)[10] = 0x5A;
  EXPECT_EQ(static_cast<uint8_t*>(q)[10], 0x5A);
  kvo_dev_munmap(p, 4096);
  kvo_dev_munmap(q, 4096);
  struct Case {
    uint64_t offset;
    size_t length;
  };
  for (Case c : {Case{region_.base - 4096u, 4096}, Case{region_.base + region_.size, 4096},
                 Case{region_.base + region_.size - 4096u, 8192}, Case{region_.base, 0}}) {
    errno = 0;
    EXPECT_EQ(
        kvo_dev_mmap(nullptr, c.length, PROT_READ, MAP_SHARED, fd_, static_cast<off_t>(c.offset)),
        MAP_FAILED);
    EXPECT_EQ(errno, EINVAL);
  }
}

TEST_F(VpuDevice, CommandRecordsAreChecked) {
  uint32_t work_k = 0, bits_k = 0;
  uint32_t work = alloc(fd_, 0x135000, &work_k), bits = alloc(fd_, 0x200000, &bits_k);
  int other = kvo_dev_open(kDecoderExtPath, O_RDWR);
  uint32_t foreign_k = 0;
  uint32_t foreign = alloc(other, 0x200000, &foreign_k);
  ASSERT_TRUE(work && bits && foreign);
  auto init = [&](uint32_t w, uint32_t wk, uint32_t b, uint32_t bk, uint32_t size) {
    std::vector<uint32_t> r(kInitWords, 0);
    r[kInitWorkPhysical] = w;
    r[kInitWorkKernel] = wk;
    r[kInitBitstreamPhysical] = b;
    r[kInitBitstreamKernel] = bk;
    r[kInitBitstreamSize] = size;
    r[kInitFormat] = kFormatMpeg2;
    return r;
  };
  struct Case {
    const char* what;
    std::vector<uint32_t> record;
  };
  // Each record spoils one buffer or size of the good one below. 0x7000000 is inside the 128 MiB
  // region but in no allocated buffer, 0x200001 is one byte more than the bitstream buffer holds,
  // and a buffer of another descriptor is refused even though its addresses match each other.
  const Case refused[] = {
      {"work buffer not handed out", init(region_.base + 0x7000000, 0, bits, bits_k, 0x200000)},
      {"kernel address not the buffer's", init(work, work_k + 4096, bits, bits_k, 0x200000)},
      {"bitstream past its buffer", init(work, work_k, bits, bits_k, 0x200001)},
      {"another descriptor's buffer", init(work, work_k, foreign, foreign_k, 0x200000)},
      {"empty bitstream", init(work, work_k, bits, bits_k, 0)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> r = c.record;
    EXPECT_EQ(expect_errno(kCmdInit, r.data()), EINVAL);
  }
  EXPECT_EQ(expect_errno(kCmdInit, nullptr), EFAULT);
  EXPECT_EQ(expect_errno(0x1234, nullptr), ENOTTY);

  std::vector<uint32_t> good = init(work, work_k, bits, bits_k, 0x200000);
  ASSERT_EQ(expect_errno(kCmdInit, good.data()), 0);
  pollfd p{fd_, POLLIN, 0};
  // An accepted command has its result fetched separately: wait until poll reports the descriptor
  // ready, then read the result, which clears that state. The sequence header below takes the same
  // three steps.
  ASSERT_EQ(kvo_dev_poll(&p, 1, 5000), 1);
  std::vector<uint32_t> result(kInitWords, 0xFF);
  ASSERT_EQ(kvo_dev_ioctl(fd_, kGetInitResult, result.data()), 0);
  EXPECT_EQ(result[0], kResultOk);
  EXPECT_EQ(kvo_dev_poll(&p, 1, 0), 0);  // the result was taken

  // A sequence header longer than the bitstream buffer, a decode outside it.
  std::vector<uint32_t> seq(kSeqWords, 0);
  seq[kSeqStreamLength] = 0x200001;
  EXPECT_EQ(expect_errno(kCmdSeqHeader, seq.data()), EINVAL);
  std::vector<uint32_t> dec(kDecWords, 0);
  // Starts 0x100000 into the 0x200000-byte buffer, so a length of 0x100001 ends one byte past it.
  dec[kDecBitstreamPhysical] = bits + 0x100000;
  dec[kDecBitstreamKernel] = bits_k + 0x100000;
  dec[kDecLength] = 0x100001;
  EXPECT_EQ(expect_errno(kCmdDecode, dec.data()), EINVAL);
  std::vector<uint32_t> ring(kRingWords, 0);
  ring[kRingPhysical] = foreign;
  ring[kRingKernel] = foreign_k;
  ring[kRingLength] = 16;
  EXPECT_EQ(expect_errno(kCmdFillRingAuto, ring.data()), EINVAL);

  // Frame buffers: at most 32, inside a buffer of this descriptor.
  std::vector<uint8_t> header = tv::mpeg2_sequence_header(720, 480);
  void* bits_map = kvo_dev_mmap(nullptr, 0x200000, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, bits);
  ASSERT_NE(bits_map, MAP_FAILED);
  // The device reads the stream from physical memory, so the header must be there, written through
  // the mapping, before the command that parses it.
  std::memcpy(bits_map, header.data(), header.size());
  seq[kSeqStreamLength] = static_cast<uint32_t>(header.size());
  ASSERT_EQ(expect_errno(kCmdSeqHeader, seq.data()), 0);
  ASSERT_EQ(kvo_dev_poll(&p, 1, 5000), 1);
  ASSERT_EQ(kvo_dev_ioctl(fd_, kGetSeqResult, seq.data()), 0);
  EXPECT_EQ(seq[0], kResultOk);
  const SeqInfo* info = reinterpret_cast<const SeqInfo*>(&seq[kSeqInfo]);
  EXPECT_EQ(info->width, 720u);
  EXPECT_EQ(info->frame_size, frame_buffer_size(720, 480));
  uint32_t frames_k = 0;
  // Room for exactly four frames: registering 5 would run past the buffer, while 4 just fit.
  uint32_t frames = alloc(fd_, 4 * info->frame_size, &frames_k);
  std::vector<uint32_t> reg(kRegWords, 0);
  reg[kRegFramePhysical] = frames;
  reg[kRegFrameKernel] = frames_k;
  reg[kRegFrameCount] = 5;
  EXPECT_EQ(expect_errno(kCmdRegFrameBuffer, reg.data()), EINVAL);
  reg[kRegFrameCount] = 33;
  EXPECT_EQ(expect_errno(kCmdRegFrameBuffer, reg.data()), EINVAL);
  reg[kRegFrameCount] = 4;
  EXPECT_EQ(expect_errno(kCmdRegFrameBuffer, reg.data()), 0);
  kvo_dev_munmap(bits_map, 0x200000);
  kvo_dev_close(other);
}

// The injected fault shows in poll, not in the request, which still returns 0. POLLHUP is reported
// although events asks for POLLIN alone, as poll does for any descriptor.
TEST_F(VpuDevice, HookHangsTheDescriptorUp) {
  vpu::inject_fault(0, kCmdSwReset, vpu::Fault::kHangUp);
  ASSERT_EQ(kvo_dev_ioctl(fd_, kCmdSwReset, nullptr), 0);
  pollfd p{fd_, POLLIN, 0};
  ASSERT_EQ(kvo_dev_poll(&p, 1, 1000), 1);
  EXPECT_TRUE(p.revents & POLLHUP);
  EXPECT_FALSE(p.revents & POLLIN);
}

TEST_F(VpuDevice, RequestLog) {
  vpu::clear_request_log();
  int mgr = kvo_dev_open(kManagerPath, O_RDWR);
  // The first word selects the instance: level 15 and width 320 end up in instance_state(1),
  // though the log files the request under device -1, the manager.
  uint32_t size[kSizeInfoWords] = {1, 320, 240, 15, 30, 0};
  ASSERT_EQ(kvo_dev_ioctl(mgr, kMgrSetSizeInfo, size), 0);
  uint32_t power[2] = {1, 1};
  ASSERT_EQ(kvo_dev_ioctl(mgr, kMgrPower, power), 0);
  ASSERT_EQ(kvo_dev_ioctl(fd_, kSetOpenMode, nullptr), 0);
  std::vector<vpu::LoggedRequest> log = vpu::request_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].device, -1);
  EXPECT_EQ(log[0].request, kMgrSetSizeInfo);
  EXPECT_EQ(log[0].words, std::vector<uint32_t>(size, size + kSizeInfoWords));
  EXPECT_EQ(log[1].words, (std::vector<uint32_t>{1, 1}));
  EXPECT_EQ(log[2].device, 0);
  EXPECT_EQ(log[2].request, kSetOpenMode);
  EXPECT_EQ(vpu::instance_state(1).manager_level, 15u);
  EXPECT_EQ(vpu::instance_state(1).manager_width, 320u);
  kvo_dev_close(mgr);
}

}  // namespace

namespace {

// Pages of [p, p + length) that are resident.
size_t resident_pages(void* p, size_t length) {
  // p must be page-aligned, as mincore asks, and a partial last page counts as a whole one. The
  // SIZE_MAX returned on failure matches neither count the test expects.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((length + page - 1) / page);
  if (mincore(p, length, in.data()) != 0) return SIZE_MAX;
  size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

// A playing service opens and closes decoders at every channel change, each
// time with buffers laid out where the region is free: the memory of a
// closed descriptor's buffers goes back, or every address a buffer ever had
// would stay resident.
TEST_F(VpuDevice, BuffersOfAClosedDescriptorGiveTheirMemoryBack) {
  constexpr uint32_t kSize = 1u << 20;
  const uint32_t a = alloc(fd_, kSize);
  ASSERT_NE(a, 0u);
  void* p = kvo_dev_mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, a);
  ASSERT_NE(p, MAP_FAILED);
  std::memset(p, 0x5A, kSize);
  EXPECT_EQ(resident_pages(p, kSize), kSize / 4096);
  kvo_dev_close(fd_);
  fd_ = -1;
  // Count before reading: the read on the next line brings a page back in.
  EXPECT_EQ(resident_pages(p, kSize), 0u);
  EXPECT_EQ(static_cast<uint8_t*>(p)[kSize / 2], 0);  // reads as fresh memory
  kvo_dev_munmap(p, kSize);
}

// The log keeps the latest requests: a decoder makes several a picture, and
// a log of every one grew for as long as the service played.
TEST_F(VpuDevice, RequestLogKeepsTheLatestRequests) {
  vpu::clear_request_log();
  constexpr uint32_t kRequests = 50000;
  // The counter itself is passed as the argument and logged as the request's word, so each entry
  // tells which request it came from.
  for (uint32_t i = 0; i < kRequests; ++i)
    ASSERT_EQ(kvo_dev_ioctl(fd_, kSetOpenMode, reinterpret_cast<void*>(uintptr_t{i})), 0);
  const std::vector<vpu::LoggedRequest> log = vpu::request_log();
  ASSERT_FALSE(log.empty());
  EXPECT_LT(log.size(), kRequests / 4);
  // With n entries kept they must be the last n, oldest first: entry k holds 50000 - (n - k), so
  // for n = 1000 log[0] would be 49000 and log[999] 49999.
  for (size_t k = 0; k < log.size(); ++k) {
    ASSERT_EQ(log[k].request, kSetOpenMode);
    ASSERT_EQ(log[k].words,
              std::vector<uint32_t>{kRequests - static_cast<uint32_t>(log.size() - k)});
  }
}

}  // namespace
