// Capture of the frame on screen to a JPEG file: the scaler copies it into the
// "camera" region under the sink mutex, a capture thread has the JPEG encoder
// compress it, adds the EXIF header with the local time and writes the file.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "avout/video/omx_fbdev_sink_component.h"
#include "avout/output/kvo_pmap.h"
#include "platform/device_seam.h"
#include "platform/platform_root.h"

namespace {

constexpr const char* kScalerPath = "/dev/scaler1";
constexpr const char* kJpegPath = "/dev/jpegenc";
constexpr unsigned long kScalerRequest = 1;
constexpr unsigned long kEncodeRequest = 201;
constexpr unsigned long kExifRequest = 202;
constexpr uint32_t kMaxHeader = 102400;

// Stores the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v & 0xFFFF);
  put16(p + 2, v >> 16);
}
uint32_t get32(const uint8_t* p) {
  // The top byte is widened to unsigned before the shift, because shifting an int by 24 could
  // reach its sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

// Runs on the capture thread and reports exactly one result on every way out: directly while the
// encoder is not open, through the report helper afterwards. The path is a copy, so it does not
// depend on the requester's memory.
void omx_fbdev_sink_CaptureThread(omx_fbdev_sink_component_PrivateType* priv, uint32_t base,
                                  uint32_t size, uint32_t width, uint32_t height,
                                  std::string path) {
  int fd = kvo_dev_open(kJpegPath, O_RDWR);
  if (fd < 0) {
    std::printf("can't open jpeg device '%s'", kJpegPath);
    omx_fbdev_sink_CaptureDone(priv, CAPTURE_NO_ENCODER);
    return;
  }
  auto report = [&](int result) {
    // The encoder is closed before the result is announced, since the announcement allows the next
    // capture to start and open it again.
    kvo_dev_close(fd);
    omx_fbdev_sink_CaptureDone(priv, result);
  };
  // The first half of the region holds the scaled picture and the second receives the JPEG: a
  // region of 0x800000 bytes at 0x10000000 gives a destination of 0x10400000.
  const uint32_t half = size / 2, destination = base + half;
  // The array carries results back as well: after the request, words 7 and 9 are read as the
  // offsets of header and picture within the second half, and word 12 as the picture's length.
  uint32_t enc[16] = {base, width, height, 3, 0, destination, half};
  int rc = kvo_dev_ioctl(fd, kEncodeRequest, enc);
  if (rc < 0) {
    std::printf(" $$$$$$$\tERROR [%d] :: ENCODE failed!", rc);
    report(CAPTURE_ENCODE);
    return;
  }
  uint8_t exif[196] = {};
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  put32(exif + 16, enc[12]);
  put32(exif + 20, width);
  put32(exif + 24, height);
  put32(exif + 28, destination + enc[7]);
  // Goes in as the header limit; after the request the actual header length is read from the same
  // place.
  put32(exif + 32, kMaxHeader);
  // The C library counts years from 1900 and months from 0, so 124 and 2 are stored as 2024 and 3.
  put16(exif + 36, static_cast<uint32_t>(local.tm_year + 1900));
  put16(exif + 38, static_cast<uint32_t>(local.tm_mon + 1));
  put16(exif + 40, static_cast<uint32_t>(local.tm_mday));
  put16(exif + 42, static_cast<uint32_t>(local.tm_hour));
  put16(exif + 44, static_cast<uint32_t>(local.tm_min));
  put16(exif + 46, static_cast<uint32_t>(local.tm_sec));
  std::printf("Current Local Date and Time:\t%04d-%02d-%02d\t%02d:%02d:%02d.", local.tm_year + 1900,
              local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (kvo_dev_ioctl(fd, kExifRequest, exif) < 0) {
    std::printf("Err [%s] :: KVO_JPEGE_IOCTL_MAKE_EXIF failed!", std::strerror(errno));
    report(CAPTURE_EXIF_OR_MAP);
    return;
  }
  const uint32_t header = get32(exif + 32), picture = enc[12];
  std::printf("Capture Done = (%d)%d KB (%d / %d)!!\n", static_cast<int>(header + picture),
              static_cast<int>((header + picture) / 1024), static_cast<int>(header),
              static_cast<int>(picture));
  // Offsets and lengths come from the driver and later index the mapping, so both parts must end
  // inside the half. The sums are made in 64 bits: 0xFFFFFFFF + 2 stays large instead of wrapping
  // to 1.
  if (uint64_t{enc[7]} + header > half || uint64_t{enc[9]} + picture > half) {
    report(CAPTURE_EXIF_OR_MAP);
    return;
  }
  // Mappings start on a page: map from the page that holds the destination.
  const uint32_t page = destination & ~4095u, lead = destination - page;
  // For a destination of 0x10400800 the page is 0x10400000 and the lead 0x800, so the mapping
  // grows by 2048 bytes to still cover the whole half.
  const size_t length = size_t{half} + lead;
  void* map = kvo_dev_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                           static_cast<off_t>(page));
  if (map == MAP_FAILED) {
    std::printf(" $$$$$$$\tERROR [%d] :: MMAP failed!", -1);
    report(CAPTURE_EXIF_OR_MAP);
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(map) + lead;
  // The file is created or truncated only after encoding, range check and mapping succeeded, so an
  // earlier failure leaves an existing picture untouched.
  int out =
      ::open(kvo::platform::path(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    std::printf("Can NOT make file(%s)\n", path.c_str());
    kvo_dev_munmap(map, length);
    report(CAPTURE_NO_FILE);
    return;
  }
  // The header goes out first and the picture right behind it; a short write counts as a failure,
  // and a failed header skips the picture.
  bool ok = ::write(out, bytes + enc[7], header) == static_cast<ssize_t>(header) &&
            ::write(out, bytes + enc[9], picture) == static_cast<ssize_t>(picture);
  // The close comes first in the expression so that it runs even after a failed write; an error it
  // reports also spoils the result.
  ok = ::close(out) == 0 && ok;
  kvo_dev_munmap(map, length);
  report(ok ? CAPTURE_OK : CAPTURE_NO_FILE);
}

namespace {}  // namespace

void omx_fbdev_sink_CaptureDone(omx_fbdev_sink_component_PrivateType* priv, int result) {
  // Done before the event: whoever hears of it may ask for the next capture.
  priv->capture_running = false;
  omx_base_component_event(priv->handle, static_cast<OMX_EVENTTYPE>(PVL_EVENT_STATUS), 0,
                           static_cast<OMX_U32>(result), nullptr);
}

// The caller holds the sink mutex, which keeps the current frame unchanged while the scaler copies
// it. The scaler part runs on the calling thread; true means that the encoding thread has been
// started, not that a file exists.
bool omx_fbdev_sink_Capture(omx_fbdev_sink_component_PrivateType* priv, const char* path) {
  if (!path) return false;
  // One capture at a time: the region and the path stay as the running one
  // needs them.
  if (priv->capture_running) {
    std::printf("[CAPTURE] a capture is running: request for %s refused\n", path);
    return false;
  }
  // A path as long as the buffer is refused too, because it would leave no room for the
  // terminating zero.
  if (strnlen(path, sizeof priv->capture_path) >= sizeof priv->capture_path) {
    std::printf("[CAPTURE] path too long, request refused\n");
    return false;
  }
  uint32_t camera[2] = {0, 0};
  if (!kvo_pmap_get_region("camera", camera) || camera[1] == 0) {
    std::printf("[CAPTURE] no camera region\n");
    return false;
  }
  int fd = kvo_dev_open(kScalerPath, O_RDWR);
  if (fd <= 0) {
    std::printf("can't open scaler device '%s'", kScalerPath);
    return false;
  }
  const fbdev_current_frame frame = omx_fbdev_sink_current_frame_locked();
  std::printf("[CAPTURE] frame %u, PTS %u ms\n", frame.sequence, frame.pts_ms);
  uint32_t width = priv->ports[0]->sPortParam.format.video.nFrameWidth;
  uint32_t height = priv->ports[0]->sPortParam.format.video.nFrameHeight;
  uint32_t left = 0, top = 0;
  std::printf("[CAPTURE]Target Image :: (%d*%d)", static_cast<int>(width),
              static_cast<int>(height));
  uint32_t cw = width, ch = height;
  // The encoder writes into the region's second half: the picture must fit in
  // the first.
  if (uint64_t{width} * height * 3 / 2 > camera[1] / 2) {
    // A 1920x1080 picture needs 3110400 bytes, so the region must have at least 6220800; otherwise
    // the middle 960x540 pixels, starting at 480,270, are taken.
    cw = width / 2;
    ch = height / 2;
    left = (width - cw) / 2;
    top = (height - ch) / 2;
    std::printf("[CAPTURE]Target Image Too big !!! :: (%d*%d)", static_cast<int>(cw),
                static_cast<int>(ch));
  }
  // Words 7 to 10 are the source window as left, top, right and bottom, and words 15 and 16 the
  // output size. Window and output have the same size, so a picture that is too big is cropped
  // around its centre and not shrunk.
  uint32_t req[24] = {};
  req[0] = 1;
  req[1] = frame.y_physical;
  req[2] = frame.cb_physical;
  req[3] = frame.cr_physical;
  req[4] = 5;
  req[5] = width;
  req[6] = height;
  req[7] = left;
  req[8] = top;
  req[9] = left + cw;
  req[10] = top + ch;
  req[11] = camera[0];
  req[14] = 3;
  req[15] = cw;
  req[16] = ch;
  req[19] = cw;
  req[20] = ch;
  std::printf("CAP Scaler-SRC Addr:: 0x%x, 0x%x, 0x%x", req[1], req[2], req[3]);
  std::printf("CAP Scaler-SRC:: %d x %d, %d,%d ~ %d x %d", static_cast<int>(width),
              static_cast<int>(height), static_cast<int>(left), static_cast<int>(top),
              static_cast<int>(cw), static_cast<int>(ch));
  if (kvo_dev_ioctl(fd, kScalerRequest, req) < 0) {
    std::printf("Scaler Out Error!");
    kvo_dev_close(fd);
    return false;
  }
  // The first word is read again after the request; if it is still 1, completion is awaited for up
  // to 400 ms.
  if (req[0] == 1) {
    pollfd p{fd, POLLIN, 0};
    int n = kvo_dev_poll(&p, 1, 400);
    const char* failure = n < 0                   ? "m2m poll error"
                          : n == 0                ? "m2m poll timeout"
                          : (p.revents & POLLERR) ? "m2m poll POLLERR"
                          : (p.revents & POLLIN)  ? nullptr
                                                  : "m2m poll error";
    if (failure) {
      std::printf("%s", failure);
      kvo_dev_close(fd);
      return false;
    }
  }
  kvo_dev_close(fd);
  std::snprintf(priv->capture_path, sizeof priv->capture_path, "%s", path);
  priv->capture_width = cw;
  priv->capture_height = ch;
  if (priv->capture_thread) {
    // The former thread has cleared capture_running but may still be delivering its final event,
    // so it is joined before its object is deleted.
    priv->capture_thread->join();
    delete priv->capture_thread;
    priv->capture_thread = nullptr;
  }
  auto* thread = new (std::nothrow) KvoJoinableThread();
  if (thread == nullptr) return false;
  // Set before the start because the thread may finish and clear the flag before start returns;
  // setting it afterwards could leave it true and block later captures.
  priv->capture_running = true;
  const uint32_t base = camera[0], size = camera[1];
  const std::string target(path);
  if (thread->start("kvo_fbdev_capture", [priv, base, size, cw, ch, target] {
        omx_fbdev_sink_CaptureThread(priv, base, size, cw, ch, target);
      }) != 0) {
    priv->capture_running = false;
    delete thread;
    return false;
  }
  priv->capture_thread = thread;
  return true;
}
