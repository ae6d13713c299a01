/*
 * Serves two devices that work on pictures in physical memory, named by address: one crops and
 * scales a planar 4:2:0 picture, the other compresses one to JPEG and builds its EXIF header. An
 * ioctl logs the request, uses up a matching injected fault, checks sizes and address ranges
 * against the memory map, maps the ranges through "/dev/mem", does the work before it returns and
 * writes the results into the caller's record. Both devices share the fault list and the log,
 * guarded by one mutex.
 */
#include "platform/devices/capture/capture_devices.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/device_registry.h"
#include "platform/device_seam.h"
#include "platform/devices/mem/mem_device.h"
#include "platform/pmap_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace kvo::platform::capture {
namespace {

std::mutex g_mutex;
// One entry is used up per match, so injecting the same fault twice fails two requests.
std::vector<Fault> g_faults;
// Holds refused requests too, because each ioctl logs before its checks.
std::vector<std::pair<int, unsigned long>> g_log;

bool take(Fault f) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto it = g_faults.begin(); it != g_faults.end(); ++it) {
    if (*it == f) {
      g_faults.erase(it);
      return true;
    }
  }
  return false;
}

void log(int device, unsigned long request) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_log.emplace_back(device, request);
}

// A mapping of [address, address + length) of physical memory.
class Physical {
 public:
  Physical(uint64_t address, uint64_t length) {
    // mmap needs a page-aligned offset, so the mapping starts at the page boundary below and data_
    // skips the difference: address 0x12345 with length 0x100 gives page 0x12000, a skip of 0x345
    // and a span_ of 0x445.
    const uint64_t page = address & ~uint64_t{4095};
    span_ = static_cast<size_t>(address + length - page);
    int fd = kvo_dev_open("/dev/mem", O_RDWR);
    if (fd < 0) return;
    void* p = kvo_dev_mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                           static_cast<off_t>(page));
    kvo_dev_close(fd);
    if (p == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(p);
    data_ = base_ + (address - page);
  }
  ~Physical() {
    if (base_) ::munmap(base_, span_);
  }
  Physical(const Physical&) = delete;
  Physical& operator=(const Physical&) = delete;
  uint8_t* data() const { return data_; }

 private:
  uint8_t* base_ = nullptr;
  // Stays null when opening or mapping failed; test it before touching the memory.
  uint8_t* data_ = nullptr;
  size_t span_ = 0;
};

// An unknown region or a zero length gives false; a range that ends exactly at the region's end
// still fits.
bool in_region(const char* name, uint64_t address, uint64_t length) {
  auto r = pmap::find(name);
  return r && length > 0 && address >= r->base && address + length <= uint64_t{r->base} + r->size;
}

bool in_any_region(uint64_t address, uint64_t length) {
  return length > 0 && pmap::containing(address, length).has_value();
}

class ScalerFile : public DeviceFile {
 public:
  int ioctl(unsigned long request, void* arg) override {
    log(0, request);
    if (request != kScalerRequest) {
      errno = ENOTTY;
      return -1;
    }
    if (!arg) {
      errno = EFAULT;
      return -1;
    }
    auto* w = static_cast<uint32_t*>(arg);
    if (take(Fault::kScalerFail)) {
      errno = EIO;
      return -1;
    }
    const uint32_t sw = w[5], sh = w[6], left = w[7], top = w[8], right = w[9], bottom = w[10];
    const uint32_t dw = w[15], dh = w[16];
    // right and bottom are exclusive: a whole 1920x1080 source is left 0, top 0, right 1920,
    // bottom 1080.
    if (sw == 0 || sh == 0 || sw > 4096 || sh > 4096 || right <= left || bottom <= top ||
        right > sw || bottom > sh || dw == 0 || dh == 0 || dw > 4096 || dh > 4096) {
      errno = EINVAL;
      return -1;
    }
    // Chroma sizes round up so that odd pictures keep their last column and row: 5x3 has 15 luma
    // bytes and 3 * 2 = 6 bytes in each chroma plane.
    const uint64_t luma = uint64_t{sw} * sh, chroma = uint64_t{(sw + 1) / 2} * ((sh + 1) / 2);
    const uint64_t out = uint64_t{dw} * dh + 2 * uint64_t{(dw + 1) / 2} * ((dh + 1) / 2);
    if (!in_any_region(w[1], luma) || !in_any_region(w[2], chroma) ||
        !in_any_region(w[3], chroma) || !in_region("camera", w[11], out)) {
      errno = EINVAL;
      return -1;
    }
    if (take(Fault::kScalerTimeout)) return 0;  // word 0 stays 1: the caller waits in vain
    Physical y(w[1], luma), cb(w[2], chroma), cr(w[3], chroma), dst(w[11], out);
    if (!y.data() || !cb.data() || !cr.data() || !dst.data()) {
      errno = ENOMEM;
      return -1;
    }
    const int cw = static_cast<int>(right - left), ch = static_cast<int>(bottom - top);
    const int cstride = static_cast<int>((sw + 1) / 2);
    // Cropping only moves the plane pointers; the strides stay those of the whole source. Chroma
    // offsets are halved and rounded down to the sample that covers the pixel: left 101 starts at
    // luma column 101 and chroma column 50.
    const uint8_t* src[3] = {y.data() + size_t{top} * sw + left,
                             cb.data() + size_t{top / 2} * cstride + left / 2,
                             cr.data() + size_t{top / 2} * cstride + left / 2};
    const int src_stride[3] = {static_cast<int>(sw), cstride, cstride};
    uint8_t* d = dst.data();
    const int dcw = static_cast<int>((dw + 1) / 2);
    // The planes are packed without padding: for 320x240, Cb starts at 76800 and Cr at 76800 + 160
    // * 120 = 96000.
    uint8_t* dplanes[3] = {d, d + size_t{dw} * dh,
                           d + size_t{dw} * dh + size_t(dcw) * ((dh + 1) / 2)};
    const int dst_stride[3] = {static_cast<int>(dw), dcw, dcw};
    // A crop as large as the destination needs no blending of neighbouring samples, so point
    // sampling is enough; other sizes are interpolated.
    SwsContext* sws = sws_getContext(
        cw, ch, AV_PIX_FMT_YUV420P, static_cast<int>(dw), static_cast<int>(dh), AV_PIX_FMT_YUV420P,
        cw == static_cast<int>(dw) && ch == static_cast<int>(dh) ? SWS_POINT : SWS_BILINEAR,
        nullptr, nullptr, nullptr);
    if (!sws) {
      errno = ENOMEM;
      return -1;
    }
    sws_scale(sws, src, src_stride, 0, ch, dplanes, dst_stride);
    sws_freeContext(sws);
    // Both completion signs, word 0 and POLLIN, come after the pixels are written, so a caller
    // that sees either finds the picture finished.
    w[0] = 0;
    set_readable(true);
    return 0;
  }
};

// The EXIF header: start marker and an APP1 segment with DateTime (IFD0) and
// DateTimeOriginal (Exif IFD), little-endian TIFF.
std::vector<uint8_t> exif_header(const uint8_t* rec) {
  auto u16 = [&](int off) { return static_cast<unsigned>(rec[off] | (rec[off + 1] << 8)); };
  // The moduli hold each field to its digits, so the text is 19 characters and, with its
  // terminator, exactly the 20 bytes that both entries declare.
  char stamp[20];
  std::snprintf(stamp, sizeof stamp, "%04u:%02u:%02u %02u:%02u:%02u", u16(36) % 10000,
                u16(38) % 100, u16(40) % 100, u16(42) % 100, u16(44) % 100, u16(46) % 100);
  // Kept apart from the JPEG bytes because TIFF offsets count from the first byte of this part.
  std::vector<uint8_t> t;  // the TIFF part
  auto put16 = [&](uint32_t v) {
    t.push_back(v & 0xFF);
    t.push_back((v >> 8) & 0xFF);
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  t.insert(t.end(), {'I', 'I', 42, 0});
  put32(8);
  // IFD0 at 8: two entries (DateTime, Exif pointer), next 0. Data follows.
  const uint32_t ifd0 = 8, ifd0_size = 2 + 2 * 12 + 4;
  // With ifd0_size = 2 + 24 + 4 = 30, the first date lies at 38, the Exif IFD at 58 and the second
  // date at 58 + 18 = 76; the TIFF part ends at 96. The put calls below must follow this layout
  // exactly, so a new entry shifts all these offsets.
  const uint32_t datetime_at = ifd0 + ifd0_size;
  const uint32_t exif_ifd = datetime_at + 20;
  const uint32_t exif_size = 2 + 1 * 12 + 4;
  const uint32_t original_at = exif_ifd + exif_size;
  // An entry is 12 bytes: tag, type, count, then a value or offset. Tags must ascend. The dates
  // (type 2, ASCII) exceed the four value bytes, so their entries hold offsets.
  put16(2);
  put16(0x0132);
  put16(2);
  put32(20);
  put32(datetime_at);
  put16(0x8769);
  put16(4);
  put32(1);
  put32(exif_ifd);
  put32(0);
  t.insert(t.end(), stamp, stamp + 20);
  put16(1);
  put16(0x9003);
  put16(2);
  put32(20);
  put32(original_at);
  put32(0);
  t.insert(t.end(), stamp, stamp + 20);
  std::vector<uint8_t> h = {0xFF, 0xD8, 0xFF, 0xE1};
  // The segment length counts itself (2), the "Exif" identifier (6) and the TIFF part (96), giving
  // 104, but not the marker. It is big-endian, unlike the TIFF data, and the finished header is
  // 108 bytes.
  const uint32_t app1 = static_cast<uint32_t>(2 + 6 + t.size());
  h.push_back(static_cast<uint8_t>(app1 >> 8));
  h.push_back(static_cast<uint8_t>(app1 & 0xFF));
  h.insert(h.end(), {'E', 'x', 'i', 'f', 0, 0});
  h.insert(h.end(), t.begin(), t.end());
  return h;
}

// The decoder's pictures are in video range (luma 16..235, chroma 16..240);
// a JPEG is read as full range: the picture is stretched to it first, or
// black would show as dark grey and every colour would lose saturation.
std::vector<uint8_t> to_full_range(const uint8_t* src, int w, int h) {
  uint8_t luma[256], chroma[256];
  for (int v = 0; v < 256; ++v) {
    // Luma 16 becomes 0 and 235 becomes 255; codes outside that range need the clamp, as 0 would
    // give -19. Chroma is stretched around its neutral 128, where 240 gives 255.5, rounds to 256
    // and is clamped to 255.
    luma[v] = static_cast<uint8_t>(std::clamp<long>(std::lround((v - 16) * 255.0 / 219.0), 0, 255));
    chroma[v] = static_cast<uint8_t>(
        std::clamp<long>(std::lround((v - 128) * 255.0 / 224.0 + 128), 0, 255));
  }
  const size_t ys = size_t(w) * h, cs = size_t((w + 1) / 2) * ((h + 1) / 2);
  std::vector<uint8_t> full(ys + 2 * cs);
  for (size_t i = 0; i < ys; ++i) full[i] = luma[src[i]];
  // Cb and Cr lie back to back behind the luma and use the same table, so one loop covers both.
  for (size_t i = ys; i < full.size(); ++i) full[i] = chroma[src[i]];
  return full;
}

bool encode_jpeg(const uint8_t* video_range, int w, int h, std::vector<uint8_t>* out) {
  const std::vector<uint8_t> full = to_full_range(video_range, w, h);
  const uint8_t* src = full.data();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!codec) return false;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  bool ok = false;
  if (ctx && frame && pkt) {
    ctx->width = w;
    ctx->height = h;
    ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    ctx->time_base = AVRational{1, 25};
    // Asks for a fixed quantiser instead of a bit rate; FF_QP2LAMBDA converts quantiser 2 to
    // libavcodec's lambda scale.
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = FF_QP2LAMBDA * 2;
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) == 0) {
      frame->format = AV_PIX_FMT_YUVJ420P;
      frame->width = w;
      frame->height = h;
      frame->quality = ctx->global_quality;
      const int cw = (w + 1) / 2, ch = (h + 1) / 2;
      // The frame borrows the planes of `full` without a buffer reference, so av_frame_free leaves
      // them to the vector, which must live until encoding is over.
      frame->data[0] = const_cast<uint8_t*>(src);
      frame->data[1] = const_cast<uint8_t*>(src) + size_t(w) * h;
      frame->data[2] = frame->data[1] + size_t(cw) * ch;
      frame->linesize[0] = w;
      frame->linesize[1] = frame->linesize[2] = cw;
      // The null frame tells the encoder that no more input follows, so it hands out the packet
      // for this single picture.
      if (avcodec_send_frame(ctx, frame) == 0 && avcodec_send_frame(ctx, nullptr) == 0 &&
          avcodec_receive_packet(ctx, pkt) == 0) {
        out->assign(pkt->data, pkt->data + pkt->size);
        // encode() subtracts the two-byte start marker from this size, so anything shorter must
        // count as a failure.
        ok = out->size() > 2;
      }
    }
  }
  // These calls accept null pointers, so a partly failed allocation takes the same way out.
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return ok;
}

class JpegFile : public DeviceFile {
 public:
  int ioctl(unsigned long request, void* arg) override {
    log(1, request);
    if (!arg) {
      errno = EFAULT;
      return -1;
    }
    if (request == kJpegEncode) return encode(static_cast<uint32_t*>(arg));
    if (request == kJpegMakeExif) return make_exif(static_cast<uint8_t*>(arg));
    errno = ENOTTY;
    return -1;
  }

  void* mmap(void* addr, size_t length, int prot, int flags, off_t offset) override {
    // The offset is a physical address, and the whole range must lie in "camera" before "/dev/mem"
    // is asked to map it.
    if (take(Fault::kMapFail) || offset < 0 ||
        !in_region("camera", static_cast<uint64_t>(offset), length)) {
      errno = EINVAL;
      return MAP_FAILED;
    }
    int fd = kvo_dev_open("/dev/mem", O_RDWR);
    if (fd < 0) return MAP_FAILED;
    void* p = kvo_dev_mmap(addr, length, prot, flags, fd, offset);
    kvo_dev_close(fd);
    return p;
  }

 private:
  int encode(uint32_t* w) {
    if (take(Fault::kEncodeFail)) {
      errno = EIO;
      return -1;
    }
    const uint32_t width = w[1], height = w[2];
    if (width == 0 || height == 0 || width > 4096 || height > 4096) {
      errno = EINVAL;
      return -1;
    }
    const uint64_t picture =
        uint64_t{width} * height + 2 * uint64_t{(width + 1) / 2} * ((height + 1) / 2);
    // The room must exceed kHeaderRoom, or nothing would be left for the picture behind the header
    // area.
    if (!in_region("camera", w[0], picture) || !in_region("camera", w[5], w[6]) ||
        w[6] <= kHeaderRoom) {
      errno = EINVAL;
      return -1;
    }
    Physical src(w[0], picture);
    if (!src.data()) {
      errno = ENOMEM;
      return -1;
    }
    std::vector<uint8_t> jpeg;
    if (!encode_jpeg(src.data(), static_cast<int>(width), static_cast<int>(height), &jpeg)) {
      errno = EIO;
      return -1;
    }
    // Without the start marker: the header area brings its own.
    const size_t body = jpeg.size() - 2;
    // The compressed size is known only now: a room of 0x30000 leaves 0x20000 bytes for the body.
    if (kHeaderRoom + body > w[6]) {
      errno = ENOSPC;
      return -1;
    }
    Physical dst(w[5], w[6]);
    if (!dst.data()) {
      errno = ENOMEM;
      return -1;
    }
    std::memcpy(dst.data() + kHeaderRoom, jpeg.data() + 2, body);
    // The record is changed only here, after the copy, so a failed request leaves it as the caller
    // filled it.
    w[7] = 0;
    w[9] = kHeaderRoom;
    w[12] = static_cast<uint32_t>(body);
    return 0;
  }

  int make_exif(uint8_t* rec) {
    if (take(Fault::kExifFail)) {
      errno = EIO;
      return -1;
    }
    auto u32 = [&](int off) {
      return static_cast<uint32_t>(rec[off] | (rec[off + 1] << 8) | (rec[off + 2] << 16) |
                                   (rec[off + 3] << 24));
    };
    // Offset 32 carries the room on the way in and the header size on the way out; a caller that
    // reuses the record must set it again.
    const uint32_t at = u32(28), room = u32(32);
    std::vector<uint8_t> header = exif_header(rec);
    if (header.size() > room || !in_region("camera", at, header.size())) {
      errno = EINVAL;
      return -1;
    }
    Physical dst(at, header.size());
    if (!dst.data()) {
      errno = ENOMEM;
      return -1;
    }
    std::memcpy(dst.data(), header.data(), header.size());
    const uint32_t size = static_cast<uint32_t>(header.size());
    for (int k = 0; k < 4; ++k) rec[32 + k] = static_cast<uint8_t>(size >> (8 * k));
    return 0;
  }
};

}  // namespace

void install() {
  // Comes first because both devices reach their pictures through "/dev/mem".
  mem::install();
  register_device("/dev/scaler1", [](int) { return std::make_unique<ScalerFile>(); });
  register_device("/dev/jpegenc", [](int) -> std::unique_ptr<DeviceFile> {
    // Returning null makes kvo_dev_open fail with the errno set here.
    if (take(Fault::kJpegOpen)) {
      errno = ENODEV;
      return nullptr;
    }
    return std::make_unique<JpegFile>();
  });
}

void uninstall() {
  unregister_device("/dev/scaler1");
  unregister_device("/dev/jpegenc");
}

void inject_fault(Fault fault) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_faults.push_back(fault);
}

void clear_faults() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_faults.clear();
}

std::vector<std::pair<int, unsigned long>> request_log() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_log;
}

}  // namespace kvo::platform::capture
