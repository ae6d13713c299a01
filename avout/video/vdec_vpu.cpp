/*
 * Runs a hardware video decoder through ioctl commands, with all state for one decoder kept in a
 * handle. vdec_vpu dispatches each operation to a helper, which fills a record in the handle,
 * sends it, waits with poll and fetches the result. The order matters: initialisation opens the
 * devices and sets up the stream and work buffers, the sequence header then sizes and registers
 * the frame buffers, and only after that can pictures be decoded and their buffers handed back.
 * Closing unmaps the memory and closes the devices. The records are reused without a lock, so
 * callers must serialise the calls on one handle.
 */
#include "avout/video/vdec_vpu.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/device_seam.h"

using namespace kvo::vpu;

namespace {

constexpr uint32_t kBitstreamSize = 0x200000;
constexpr uint32_t kUserDataSize = 0xD000;
constexpr uint32_t kWorkSize = 0x135000;
constexpr uint32_t kSliceSize = 0x100000;
constexpr uint32_t kSpsPpsSize = 0x80000;
// Added to the stream's frame delay when the frame buffers are counted; vpu_dec_set_frame_reserve
// replaces it per handle.
constexpr int kDefaultDelayReserve = 5;
constexpr uint32_t kMaxFrameBuffers = 31;

// The number of live handles. Its value before the increment becomes the new handle's instance
// number, which selects the device.
std::atomic<int> g_handles{0};
// One limit for all handles, read afresh at the start of each wait.
std::atomic<int> g_poll_timeout_ms{5000};

// The attribute lets the compiler check the arguments against the format string. The flush after
// each call keeps the last messages from being lost in the buffer if the process dies.
void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
  std::fflush(stdout);
}

// Waits for the command's completion: true on POLLIN. Any other answer (an
// error, a time-out, POLLERR, or a descriptor that hung up or is not valid)
// ends the wait unsuccessfully.
bool vpu_dec_wait(vpu_dec_handle* h) {
  h->poll_record.fd = h->decoder_fd;
  h->poll_record.events = POLLIN;
  h->poll_record.revents = 0;
  int n = kvo_dev_poll(&h->poll_record, 1, g_poll_timeout_ms.load());
  if (n < 0) {
    log_line("[VPU_DEC][%d] vpu poll error \n", h->instance);
    return false;
  }
  if (n == 0) {
    log_line("[VPU_DEC][%d] vpu poll timeout \n", h->instance);
    return false;
  }
  // Tested before POLLIN, so an error counts as a failure even when both bits are set.
  if (h->poll_record.revents & POLLERR) {
    log_line("[VPU_DEC][%d] vpu poll POLLERR \n", h->instance);
    return false;
  }
  if (h->poll_record.revents & POLLIN) return true;
  log_line("[VPU_DEC][%d] vpu poll hang-up (0x%x) \n", h->instance,
           static_cast<unsigned>(h->poll_record.revents));
  return false;
}

// Sends a command, waits for it and fetches its result.
int vpu_dec_command(unsigned long command, void* record, vpu_dec_handle* h) {
  // A command the driver refuses has no completion to wait for, so it fails here without the poll.
  if (kvo_dev_ioctl(h->decoder_fd, command, record) < 0) {
    log_line("[VPU_DEC][%d] vpu ioctl err : cmd = 0x%x \n", h->instance,
             static_cast<unsigned>(command));
    return 1;
  }
  bool done = vpu_dec_wait(h);
  // Stands until a fetch succeeds. The fetch is also made after an unsuccessful wait, so that the
  // message can show what the device reported.
  uint32_t result = kResultNotDone;
  uint32_t* words = static_cast<uint32_t*>(record);
  // Initialisation, sequence header and decode have their own fetch request, which fills the
  // caller's record with the answer, its first word being the result code. The other commands
  // fetch a single result word and do not read the record back.
  unsigned long fetch = command == kCmdInit        ? kGetInitResult
                        : command == kCmdSeqHeader ? kGetSeqResult
                        : command == kCmdDecode    ? kGetDecodeResult
                                                   : kGetResult;
  if (fetch == kGetResult) {
    if (kvo_dev_ioctl(h->decoder_fd, kGetResult, &result) < 0) result = kResultNotDone;
  } else if (kvo_dev_ioctl(h->decoder_fd, fetch, record) == 0) {
    result = words[0];
  }
  if (done && result == 0) return 0;
  log_line("[VPU_DEC][%d] cmd(%d) sucess(%d), ret(0x%x) !!! \n", h->instance,
           static_cast<int>(command), done ? 1 : 0, result);
  if (command == kCmdDecode) return 16;
  return static_cast<int>(result);
}

// The same word array carries the request in and the addresses out. A physical address of 0 means
// failure, and the kernel address is written only on success.
uint32_t vpu_dec_alloc(vpu_dec_handle* h, uint32_t size, uint32_t type, uint32_t* kernel) {
  uint32_t words[kAllocWords] = {size, 0, 0, type};
  if (kvo_dev_ioctl(h->decoder_fd, kAllocBuffer, words) < 0) return 0;
  *kernel = words[kAllocKernel];
  return words[kAllocPhysical];
}

// The physical address is passed as the mmap offset, which is how the driver learns which buffer
// to map. MAP_FAILED becomes null, so callers can test the pointer simply.
uint8_t* vpu_dec_map(vpu_dec_handle* h, uint32_t physical, uint32_t size) {
  void* p = kvo_dev_mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, h->decoder_fd,
                         static_cast<off_t>(physical));
  if (p == MAP_FAILED) {
    log_line("mmap failed. fd(%d), addr(0x%x), size(%d) \n", h->decoder_fd, physical,
             static_cast<int>(size));
    return nullptr;
  }
  return static_cast<uint8_t*>(p);
}

// Takes the pointer by reference and clears it on success, which makes a second call do nothing.
// When munmap fails, the pointer is kept because the mapping still exists. The size must be the
// one that was mapped.
void vpu_dec_unmap(uint8_t*& p, uint32_t size) {
  if (!p) return;
  if (kvo_dev_munmap(p, size) != 0) {
    log_line("munmap failed. addr(0x%lx), size(%d) \n",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)), static_cast<int>(size));
    return;
  }
  p = nullptr;
}

// The slice and SPS/PPS buffers are missing here because they are used by device address only and
// have no mapping.
void vpu_dec_unmap_all(vpu_dec_handle* h) {
  vpu_dec_unmap(h->bitstream_virtual, h->bitstream_size);
  vpu_dec_unmap(h->userdata_virtual, h->userdata_size);
  vpu_dec_unmap(h->work_virtual, h->work_size);
  vpu_dec_unmap(h->frames_virtual, h->frames_size);
}

void vpu_dec_close(vpu_dec_handle* h) {
  if (kvo_dev_close(h->decoder_fd) != 0) log_line("%s close error \n", kDecoderPath);
  h->decoder_fd = -1;
  h->opened = 0;
  // The counterpart of the {1, 1} in vpu_dec_open. It is sent through the manager's descriptor, so
  // the manager has to be closed last.
  uint32_t power[2] = {1, 0};
  kvo_dev_ioctl(h->manager_fd, kMgrPower, power);
  if (kvo_dev_close(h->manager_fd) != 0) log_line("%s close error \n", kManagerPath);
  h->manager_fd = -1;
}

// The teardown goes on even when the close command fails; otherwise a decoder that no longer
// answers would keep its mappings and descriptors. The command's code is returned negated.
int vdec_close(vpu_dec_handle* h) {
  int rc = vpu_dec_command(kCmdClose, h->dec_record, h);
  if (rc != 0)
    log_line(": [VDEC] VPU_DEC_CLOSE failed Error code is 0x%x \n", static_cast<unsigned>(rc));
  h->initialised = 0;
  vpu_dec_unmap_all(h);
  vpu_dec_close(h);
  return rc != 0 ? -rc : 0;
}

// Opens the decoder device and the manager and powers the decoder up. The descriptors are stored
// only once both opens have succeeded. It does not set opened: that is done by op_init, and a
// reservation is marked by reserved instead.
int vpu_dec_open(vpu_dec_handle* h, int reset_request) {
  if (h->reserved) {
    // Opened ahead by vpu_dec_reserve: this open takes the devices over.
    h->reserved = 0;
    return 0;
  }
  if (h->opened || h->initialised) {
    log_line("[VPU_DEC][%d] VDEC has been already opened. so have to close!!  \n", h->instance);
    // Closing first keeps the descriptors and mappings of the earlier open
    // from leaking.
    if (h->initialised)
      vdec_close(h);
    else {
      vpu_dec_unmap_all(h);
      vpu_dec_close(h);
    }
  }
  const char* device = h->instance == 0   ? kDecoderPath
                       : h->instance == 1 ? kDecoderExtPath
                                          : nullptr;
  int dec = -1;
  if (device) {
    dec = kvo_dev_open(device, O_RDWR);
    if (dec < 0) {
      log_line("[VPU_DEC][%d] %s open error[%s] \n", h->instance, device, std::strerror(errno));
      return -1;
    }
  }
  int mgr = kvo_dev_open(kManagerPath, O_RDWR);
  if (mgr < 0) {
    log_line("[VPU_DEC][%d] %s open error[%s]!!", h->instance, kManagerPath, std::strerror(errno));
    // Without this the decoder device would stay open with no handle that knows its descriptor.
    if (dec >= 0) kvo_dev_close(dec);
    return -1;
  }
  uint32_t info[kOpenInfoWords] = {};
  kvo_dev_ioctl(mgr, kMgrGetOpenInfo, info);
  log_line("[VPU_DEC][%d] open info %d [dmb(%d),video(%d)] \n", h->instance,
           static_cast<int>(info[kOpenInstances]), static_cast<int>(info[kOpenDmb]),
           static_cast<int>(info[kOpenVideo]));
  // The reset is requested only while the manager counts no open instance, so that it does not
  // disturb a decoder already at work.
  if (reset_request && info[kOpenInstances] == 0) kvo_dev_ioctl(mgr, kMgrReset, nullptr);
  h->manager_fd = mgr;
  h->decoder_fd = dec;
  // Power comes before the first request to the decoder device itself.
  uint32_t power[2] = {1, 1};
  kvo_dev_ioctl(mgr, kMgrPower, power);
  kvo_dev_ioctl(dec, kSetOpenMode, nullptr);
  return 0;
}

// Stops at the first failure and leaves what was already set up; op_init then unmaps it and closes
// the devices. The user-data switch is read from init_record, so that record must be filled in
// before this call.
int vpu_dec_alloc_buffers(vpu_dec_handle* h) {
  int i = h->instance;
  if (h->codec_format == kFormatH264) {
    // H.264 alone gets this buffer. Its kernel address is only logged, since the device is given
    // the physical one.
    h->spspps_size = kSpsPpsSize;
    uint32_t kernel = 0;
    h->spspps_physical = vpu_dec_alloc(h, kSpsPpsSize, kMemGeneral, &kernel);
    if (!h->spspps_physical) {
      log_line(": [VPU_DEC][%d] sps_pps_buf_addr malloc() failed \n", i);
      return -1;
    }
    log_line("[VPU_DEC][%d] sps_pps_buf_addr = 0x%x, 0x%x \n", i, h->spspps_physical, kernel);
  }
  h->bitstream_physical = vpu_dec_alloc(h, h->bitstream_size, kMemBitstream, &h->bitstream_kernel);
  if (!h->bitstream_physical) {
    log_line(": [VPU_DEC][%d] bitstream_buf_addr[PA] malloc() failed \n", i);
    return -1;
  }
  h->bitstream_virtual = vpu_dec_map(h, h->bitstream_physical, h->bitstream_size);
  if (!h->bitstream_virtual) {
    log_line(": [VPU_DEC][%d] bitstream_buf_addr[VA] malloc() failed \n", i);
    return -1;
  }
  log_line("[VPU_DEC][%d] bitstream_buf_addr[PA] = 0x%x, 0x%x \n", i, h->bitstream_physical,
           h->bitstream_kernel);
  // Bounds later copies, so that vpu_dec_take_input cannot write past the end of the mapping.
  h->bitstream_copy_limit = std::min<uint32_t>(h->bitstream_size, kBitstreamSize);
  if (h->init_record[kInitUserDataEnable]) {
    h->userdata_physical = vpu_dec_alloc(h, h->userdata_size, kMemGeneral, &h->userdata_kernel);
    if (!h->userdata_physical) {
      log_line(": [VQK_CORE:Err%d] gsUserdataBufAddr physical alloc failed \n", -1);
      return -1;
    }
    h->userdata_virtual = vpu_dec_map(h, h->userdata_physical, h->userdata_size);
    if (!h->userdata_virtual) {
      log_line(": [VQK_CORE:Err%d] gsUserdataBufAddr virtual alloc failed \n", -1);
      return -1;
    }
  }
  h->work_physical = vpu_dec_alloc(h, h->work_size, kMemWork, &h->work_kernel);
  if (!h->work_physical) {
    log_line(": [VPU_DEC][%d] bit_work_buf_addr[PA] malloc() failed \n", i);
    return -1;
  }
  h->work_virtual = vpu_dec_map(h, h->work_physical, h->work_size);
  if (!h->work_virtual) {
    log_line(": [VPU_DEC][%d] bit_work_buf_addr[VA] malloc() failed \n", i);
    return -1;
  }
  log_line("[VPU_DEC][%d] bit_work_buf_addr[PA] = 0x%x, 0x%x \n", i, h->work_physical,
           h->work_kernel);
  return 0;
}

// Decides how many frame buffers the stream gets, allocates them as one block and registers them
// with the device. It relies on seq_record holding the answer to a successful sequence header.
int vpu_dec_register_frame_buffers(vpu_dec_handle* h) {
  int i = h->instance;
  const SeqInfo* seq = reinterpret_cast<const SeqInfo*>(&h->seq_record[kSeqInfo]);
  int min = static_cast<int>(seq->min_frame_count), delay = static_cast<int>(seq->frame_delay);
  log_line("[VPU_DEC][%d] FrameBufDelay %d\n", i, delay);
  log_line("[VPU_DEC][%d] MinFrameBufferCount %d\n", i, min);
  // The larger of two demands. With a minimum of 4, a delay of 3 and a reserve of 5 this is max(6,
  // 9) = 9. Two extra buffers raise the wish to 11, and memory for 10 frames brings it down to 10.
  int need = std::max(min + 2, delay + h->delay_reserve + 1);
  int count = need + h->extra_frame_buffers;
  uint32_t available = 0;
  kvo_dev_ioctl(h->manager_fd, kMgrGetMemInfo, &available);
  uint32_t frame_size = seq->frame_size;
  // A frame size of 0 counts as no room at all, which avoids the division and ends in the failure
  // below.
  int available_count = frame_size ? static_cast<int>(available / frame_size) : 0;
  // Only the needed count must fit. The extra buffers are a wish and are dropped silently when
  // memory is short.
  if (available_count < need) {
    log_line(
        "[VPU_DEC][%d] Not enough memory for VPU frame buffer, Available[%d], Min[%d], Need[%d] \n",
        i, available_count, min, need);
    return -1;
  }
  count = std::min({count, available_count, static_cast<int>(kMaxFrameBuffers)});
  log_line("[VPU_DEC][%d] FrameBufferCount %d [min %d], min_size = %d \n", i, count, min,
           static_cast<int>(frame_size));
  // Rounded up to whole 4096-byte pages: 10 frames of 3110400 bytes make 31104000, which becomes
  // 31105024.
  uint32_t total = (static_cast<uint32_t>(count) * frame_size + 4095) & ~4095u;
  // A second sequence header replaces the frame buffers of the first.
  vpu_dec_unmap(h->frames_virtual, h->frames_size);
  h->frames_physical = vpu_dec_alloc(h, total, kMemGeneral, &h->frames_kernel);
  if (!h->frames_physical) {
    log_line(": [VDEC] frame_buf_addr[PA] malloc() failed ");
    return -1;
  }
  log_line("[VPU_DEC][%d] frame_buf_addr[PA] = 0x%x, 0x%x \n", i, h->frames_physical,
           h->frames_kernel);
  h->frames_size = total;
  h->frames_virtual = vpu_dec_map(h, h->frames_physical, total);
  if (!h->frames_virtual) {
    log_line(": [VDEC] frame_buf_addr[VA] malloc() failed ");
    return -1;
  }
  std::memset(h->reg_record, 0, sizeof h->reg_record);
  h->reg_record[kRegFramePhysical] = h->frames_physical;
  h->reg_record[kRegFrameKernel] = h->frames_kernel;
  h->reg_record[kRegFrameCount] = static_cast<uint32_t>(count);
  // For H.264 the slice buffer must already exist, which is why op_seq_header allocates it before
  // it calls this function. Other formats send zeros.
  h->reg_record[kRegSlicePhysical] = h->codec_format == kFormatH264 ? h->slice_physical : 0;
  h->reg_record[kRegSliceSize] = h->codec_format == kFormatH264 ? h->slice_size : 0;
  int rc = vpu_dec_command(kCmdRegFrameBuffer, h->reg_record, h);
  if (rc != 0) {
    log_line(": [VDEC] DEC_REG_FRAME_BUFFER failed Error code is 0x%x \n",
             static_cast<unsigned>(rc));
    return -rc;
  }
  // Set only after the device has accepted the buffers. op_decode checks its indexes against this
  // count, and op_buf_flag_clear caps the free count with it.
  h->frame_count = static_cast<uint32_t>(count);
  return 0;
}

// Copies the caller's stream into the bitstream buffer unless it is already
// there; the length is bounded by the copy limit.
uint32_t vpu_dec_take_input(vpu_dec_handle* h, const vdec_input_t* in) {
  // Input beyond the limit is cut, not refused: with the default limit of 0x200000 bytes, 3 MB are
  // shortened to 2 MB. memmove is used because the caller's data may lie inside the mapped buffer
  // and overlap the target.
  uint32_t length = std::min(in->length, h->bitstream_copy_limit);
  if (length && in->bitstream_physical != h->bitstream_physical &&
      in->bitstream_virtual != h->bitstream_virtual && in->bitstream_virtual &&
      h->bitstream_virtual)
    std::memmove(h->bitstream_virtual, in->bitstream_virtual, length);
  return length;
}

// Brings a handle from closed or reserved to initialised. The devices come first because every
// allocation goes through the decoder's descriptor, and the buffers come before the command
// because their addresses are part of it.
int op_init(vpu_dec_handle* h, const vdec_init_t* init, int* reset_request) {
  if (!init) return -1;
  if (vpu_dec_open(h, reset_request ? *reset_request : 0) != 0) {
    log_line("vpu_env_open error ");
    vpu_dec_close(h);
    return kVdecOpenFailed;
  }
  h->codec_format = static_cast<uint8_t>(init->codec_format);
  if (h->instance == 0) vpu_mgr_set_size_info(30, 30, 1920, 1080, h);
  h->opened = 1;
  std::memset(h->init_record, 0, sizeof h->init_record);
  std::memset(h->reg_record, 0, sizeof h->reg_record);
  std::memset(h->dec_record, 0, sizeof h->dec_record);
  // Addresses of an earlier session must not reach the device again. The SPS/PPS address also
  // decides below whether a size is sent with it.
  h->bitstream_physical = h->bitstream_kernel = 0;
  h->userdata_physical = h->userdata_kernel = 0;
  h->work_physical = h->work_kernel = 0;
  h->slice_physical = h->spspps_physical = 0;
  h->frames_physical = h->frames_kernel = 0;
  h->frame_count = 0;
  h->bitstream_size = kBitstreamSize;
  h->userdata_size = kUserDataSize;
  h->work_size = kWorkSize;
  h->slice_size = kSliceSize;
  h->init_record[kInitFormat] = init->codec_format;
  h->init_record[kInitWidth] = init->width;
  h->init_record[kInitHeight] = init->height;
  h->init_record[kInitUserDataEnable] = init->userdata_enable;
  h->init_record[kInitStreamMode] = init->stream_mode;
  h->init_record[kInitReorder] = init->reorder_enable;
  h->init_record[kInitFilePlay] = init->file_play;
  // The device's copy and fill routines are 32-bit addresses: none on a
  // 64-bit host.
  h->init_record[kInitCopyRoutine] = 0;
  h->init_record[kInitFillRoutine] = 0;
  h->seq_header_done = 0;
  if (vpu_dec_alloc_buffers(h) != 0) {
    // Never send the device zero addresses: give back what was set up.
    vpu_dec_unmap_all(h);
    vpu_dec_close(h);
    return -1;
  }
  h->init_record[kInitWorkPhysical] = h->work_physical;
  h->init_record[kInitWorkKernel] = h->work_kernel;
  h->init_record[kInitBitstreamPhysical] = h->bitstream_physical;
  h->init_record[kInitBitstreamKernel] = h->bitstream_kernel;
  h->init_record[kInitBitstreamSize] = h->bitstream_size;
  h->init_record[kInitSpsPpsPhysical] = h->spspps_physical;
  h->init_record[kInitSpsPpsSize] = h->spspps_physical ? h->spspps_size : 0;
  int rc = vpu_dec_command(kCmdInit, h->init_record, h);
  if (rc != 0) {
    log_line("[VPU_DEC][%d] VPU_DEC_INIT failed Error code is 0x%x \n", h->instance,
             static_cast<unsigned>(rc));
    // The devices and buffers stay in place here. Since opened is set, the next open or
    // vpu_dec_handle_free tears them down.
    return -rc;
  }
  h->initialised = 1;
  return 0;
}

// Has the device parse the stream header, then allocates and registers buffers to match. The size
// check comes last, when out already has the sequence information, so a caller that gets
// kVdecBadResolution can still read the size.
int op_seq_header(vpu_dec_handle* h, const vdec_input_t* in, vdec_output_t* out) {
  if (!in) return -1;
  int i = h->instance;
  uint32_t length = vpu_dec_take_input(h, in);
  h->init_record[kInitBitstreamPhysical] = h->bitstream_physical;
  h->init_record[kInitBitstreamKernel] = h->bitstream_kernel;
  log_line("[VPU_DEC][%d] VDEC_DEC_SEQ_HEADER start  :: len = %d / %d \n", i,
           static_cast<int>(length), static_cast<int>(in->length));
  std::memset(h->seq_record, 0, sizeof h->seq_record);
  h->seq_record[kSeqStreamLength] = length;
  int rc = vpu_dec_command(kCmdSeqHeader, h->seq_record, h);
  if (rc != 0) {
    log_line("[VPU_DEC][%d] VPU_DEC_SEQ_HEADER failed Error code is 0x%x \n", i,
             static_cast<unsigned>(rc));
    return -rc;
  }
  int format = h->codec_format > 10 ? 0 : h->codec_format;
  if (format == static_cast<int>(kFormatH264)) {
    uint32_t kernel = 0;
    h->slice_physical = vpu_dec_alloc(h, h->slice_size, kMemGeneral, &kernel);
    if (!h->slice_physical) {
      log_line(": [VDEC] slice_buf_addr malloc() failed ");
      return -1;
    }
    log_line("[VPU_DEC][%d] slice_buf_addr = 0x%x, 0x%x \n", i, h->slice_physical, kernel);
  }
  rc = vpu_dec_register_frame_buffers(h);
  if (rc != 0) return rc;
  h->seq_header_done = 1;
  const SeqInfo* seq = reinterpret_cast<const SeqInfo*>(&h->seq_record[kSeqInfo]);
  // Points into the handle's own record: the caller must not free it, and the next sequence header
  // changes its contents.
  if (out) out->seq_info = seq;
  uint32_t w = seq->width, ht = seq->height;
  // Format 10 may reach 8192 in both directions. For the others 0x1FE000 is exactly 1920 x 1088,
  // so a tall 1080x1920 picture passes as well, because the height is bounded only through the
  // area. The 64-bit product cannot overflow.
  bool ok = format == 10 ? (w <= 8192 && ht <= 8192 && w >= 64 && ht >= 64)
                         : (w <= 1920 && uint64_t{w} * ht <= 0x1FE000 && w >= 64 && ht >= 64);
  if (!ok) {
    log_line(": [VDEC] VDEC_DEC_SEQ_HEADER - don't support the resolution %dx%d  \n",
             static_cast<int>(w), static_cast<int>(ht));
    return kVdecBadResolution;
  }
  return 0;
}

// Turns a device address into a pointer by its offset in the mapped block. Comparing the offset
// with the size avoids an overflow of base plus size. With base 0x1000 and size 0x2000, address
// 0x1800 maps to offset 0x800, while 0x3000 is just outside and gives null.
uint8_t* convert(uint32_t address, uint32_t base_kernel, uint8_t* base_virtual, uint32_t size) {
  if (!base_virtual || address < base_kernel || address - base_kernel >= size) return nullptr;
  return base_virtual + (address - base_kernel);
}

// Decodes the next piece of the stream and reports both the picture just decoded and the one to
// display, which may differ. Before a sequence header has registered frames the count is 0, so
// every decoded index from 0 up is refused.
int op_decode(vpu_dec_handle* h, const vdec_input_t* in, vdec_output_t* out) {
  if (!in || !out) return -1;
  uint32_t length = vpu_dec_take_input(h, in);
  std::memset(h->dec_record, 0, sizeof h->dec_record);
  h->dec_record[kDecBitstreamPhysical] = h->bitstream_physical;
  h->dec_record[kDecBitstreamKernel] = h->bitstream_kernel;
  h->dec_record[kDecLength] = length;
  if (h->init_record[kInitUserDataEnable]) {
    h->dec_record[kDecUserDataPhysical] = h->userdata_physical;
    h->dec_record[kDecUserDataKernel] = h->userdata_kernel;
    h->dec_record[kDecUserDataSize] = h->userdata_size;
  }
  h->dec_record[kDecFrameSearch] = static_cast<uint32_t>(in->frame_search);
  h->dec_record[kDecSkipMode] = static_cast<uint32_t>(in->skip_mode);
  // The count has a meaning only while searching or skipping; otherwise the 0 from the memset is
  // sent.
  if (in->frame_search > 0 || in->skip_mode > 0)
    h->dec_record[kDecSkipCount] = static_cast<uint32_t>(in->skip_count);
  int rc = vpu_dec_command(kCmdDecode, h->dec_record, h);
  if (rc != 0) {
    log_line("[VPU_DEC][%d] VPU_DEC_DECODE failed Error code is 0x%x \n", h->instance,
             static_cast<unsigned>(rc));
    return kVdecDecodeFailed;
  }
  // Copied out because the next decode clears dec_record, while the caller may still be working
  // with these words.
  std::memcpy(out->area, &h->dec_record[kDecOutput], sizeof out->area);
  // The component indexes its tables with these: an index outside the frame
  // buffers is a failed decode.
  int32_t shown = vdec_out(*out, kOutDisplayIndex), decoded = vdec_out(*out, kOutDecodedIndex);
  int32_t limit = static_cast<int32_t>(std::min<uint32_t>(32, h->frame_count));
  // The display index is checked only when the status says that there is a picture to show. A
  // negative decoded index passes, so callers must handle it.
  if ((vdec_out(*out, kOutOutputStatus) == 1 && (shown < 0 || shown >= limit)) ||
      decoded >= limit) {
    log_line("[VPU_DEC][%d] VPU_DEC_DECODE index out of range : disp(%d) dec(%d) \n", h->instance,
             shown, decoded);
    return kVdecDecodeFailed;
  }
  // The three plane addresses are consecutive words. They are kernel addresses, hence the kernel
  // base, and the pointers are null when nothing is to be displayed.
  for (int p = 0; p < 3; ++p)
    out->display_virtual[p] = vdec_out(*out, kOutOutputStatus) == 1
                                  ? convert(out->area[kOutDisplayYKernel + p], h->frames_kernel,
                                            h->frames_virtual, h->frames_size)
                                  : nullptr;
  out->userdata_virtual = nullptr;
  // An address of 0 means that the picture brought no user data.
  if (h->init_record[kInitUserDataEnable] && out->area[kOutUserDataAddress])
    out->userdata_virtual = convert(out->area[kOutUserDataAddress], h->userdata_kernel,
                                    h->userdata_virtual, h->userdata_size);
  out->seq_info = reinterpret_cast<const SeqInfo*>(&h->seq_record[kSeqInfo]);
  return 0;
}

int op_buf_flag_clear(vpu_dec_handle* h, const uint32_t* index, int32_t* free_count) {
  if (!index) return -1;
  // The command takes a writable record, so the caller's constant index is sent as a copy.
  uint32_t word = *index;
  int rc = vpu_dec_command(kCmdBufFlagClear, &word, h);
  if (rc != 0) {
    log_line(": [VDEC] VPU_DEC_BUF_FLAG_CLEAR failed Error code is 0x%x \n",
             static_cast<unsigned>(rc));
    return -rc;
  }
  // Counts the buffer as free again but stops at the number of registered frames, so releasing a
  // buffer twice at the limit does not push the count beyond it.
  if (free_count && *free_count != static_cast<int32_t>(h->frame_count)) ++*free_count;
  return 0;
}

// Shared path for commands that need nothing but the error message and the negated code.
int op_simple(vpu_dec_handle* h, unsigned long command, void* record, const char* what) {
  int rc = vpu_dec_command(command, record, h);
  if (rc != 0) {
    log_line(": [VDEC] %s Error code is 0x%x \n", what, static_cast<unsigned>(rc));
    return -rc;
  }
  return 0;
}

}  // namespace

// Every entry leads to the same function. The codec is chosen by the format given at
// initialisation, not by the position in the table.
vdec_func_t vdec_codec_table[8] = {vdec_vpu, vdec_vpu, vdec_vpu, vdec_vpu,
                                   vdec_vpu, vdec_vpu, vdec_vpu, vdec_vpu};

// The single entry point. What input and output point to depends on the operation, and the casts
// are unchecked, so a wrong pairing reads foreign memory. The instance argument is ignored in
// favour of the number in the handle. An unknown operation is logged and returns 0.
int vdec_vpu(int op, int /*instance*/, void* input, void* output, vpu_dec_handle* h) {
  if (!h) return -1;
  switch (op) {
    case VDEC_INIT:
      return op_init(h, static_cast<const vdec_init_t*>(input), static_cast<int*>(output));
    case VDEC_DEC_SEQ_HEADER:
      return op_seq_header(h, static_cast<const vdec_input_t*>(input),
                           static_cast<vdec_output_t*>(output));
    case VDEC_DECODE:
      return op_decode(h, static_cast<const vdec_input_t*>(input),
                       static_cast<vdec_output_t*>(output));
    case VDEC_BUF_FLAG_CLEAR:
      return op_buf_flag_clear(h, static_cast<const uint32_t*>(input),
                               static_cast<int32_t*>(output));
    case VDEC_CLOSE: return vdec_close(h);
    case VDEC_BUF_RESET: {
      const uint32_t* a = static_cast<const uint32_t*>(input);
      std::memset(h->dec_record, 0, sizeof h->dec_record);
      // The input is optional: two words, physical then kernel address. Without it both are sent
      // as 0.
      if (a) {
        h->dec_record[kDecBitstreamPhysical] = a[0];
        h->dec_record[kDecBitstreamKernel] = a[1];
      }
      return op_simple(h, kCmdBufferReset, h->dec_record, "VPU_DEC_BUF_FLAG_CLEAR failed");
    }
    case GET_RING_BUFFER_STATUS:
      if (!output) return -1;
      // The caller's buffer serves directly as the command record, so it must be as large as the
      // driver expects.
      return op_simple(h, kCmdGetRingStatus, output, "GET_RING_BUFFER_STATUS failed");
    case FILL_RING_BUFFER_AUTO:
      if (!input) return -1;
      return op_simple(h, kCmdFillRingAuto, input, "FILL_RING_BUFFER_AUTO failed");
    // A null record works here because the result of this command is fetched into a separate word.
    case V_DEC_SWRESET: return op_simple(h, kCmdSwReset, nullptr, "V_DEC_SWRESET failed");
    default: log_line(": Invalid Operation!!"); return 0;
  }
}

// Creates a closed handle, or returns null when memory is short. The descriptors start at -1
// because 0 is a valid descriptor. The sizes are set here so that they can be asked for before
// initialisation.
vpu_dec_handle* vpu_dec_handle_new() {
  auto* h = new (std::nothrow) vpu_dec_handle{};
  if (!h) return nullptr;
  h->manager_fd = -1;
  h->decoder_fd = -1;
  h->poll_record.fd = -1;
  h->bitstream_size = kBitstreamSize;
  h->userdata_size = kUserDataSize;
  h->work_size = kWorkSize;
  h->slice_size = kSliceSize;
  h->spspps_size = kSpsPpsSize;
  h->bitstream_copy_limit = kBitstreamSize;
  h->delay_reserve = kDefaultDelayReserve;
  h->instance = g_handles.fetch_add(1);
  return h;
}

void vpu_dec_handle_free(vpu_dec_handle* h) {
  if (!h) return;
  int n = g_handles.load();
  // Lowers the count without going below 0, even when several threads free handles at once: a
  // failed exchange reloads n and the test is made again.
  while (n > 0 && !g_handles.compare_exchange_weak(n, n - 1)) {}
  // A handle freed while open gives its device back.
  if (h->initialised)
    vdec_close(h);
  else if (h->opened || h->decoder_fd >= 0 || h->manager_fd >= 0) {
    vpu_dec_unmap_all(h);
    vpu_dec_close(h);
  }
  delete h;
}

// A reserved handle still counts as not opened, since op_init sets the flag. A null handle gives
// 0.
int vpu_dec_is_opened(const vpu_dec_handle* h) { return h && h->opened ? 1 : 0; }

// Opens the devices ahead of time, so that the later initialisation finds them ready. Repeating it
// does nothing. On a handle already in use, the open inside would first close the running session.
int vpu_dec_reserve(vpu_dec_handle* h, int reset_request) {
  if (!h) return -1;
  if (h->reserved) return 0;
  if (vpu_dec_open(h, reset_request) != 0) return -1;
  h->reserved = 1;
  return 0;
}

// Undoes a reservation that initialisation has not yet taken over; after that it does nothing. No
// buffers are mapped at this stage, so closing the devices is enough.
void vpu_dec_release(vpu_dec_handle* h) {
  if (!h || !h->reserved) return;
  h->reserved = 0;
  vpu_dec_close(h);
}
int vpu_dec_is_initialised(const vpu_dec_handle* h) { return h && h->initialised ? 1 : 0; }

// Takes effect when frame buffers are next registered, so it has to come before the sequence
// header. The delay reserve raises the count that must fit, the extra buffers only the wished one.
void vpu_dec_set_frame_reserve(int extra, int delay_reserve, int word, vpu_dec_handle* h) {
  if (!h) return;
  h->extra_frame_buffers = extra;
  h->delay_reserve = delay_reserve;
  h->reserve_word = word;
}

// Selector 1 gives the pointer for this process, anything else the physical address for the
// device. The handle must not be null.
uintptr_t vpu_dec_get_bitstream_addr(int which, const vpu_dec_handle* h) {
  return which == 1 ? reinterpret_cast<uintptr_t>(h->bitstream_virtual) : h->bitstream_physical;
}

uintptr_t vpu_dec_get_userdata_addr(int which, const vpu_dec_handle* h) {
  return which == 1 ? reinterpret_cast<uintptr_t>(h->userdata_virtual) : h->userdata_physical;
}

uint32_t vpu_dec_get_userdata_size(const vpu_dec_handle* h) { return h->userdata_size; }
int vpu_dec_get_frame_count(const vpu_dec_handle* h) { return static_cast<int>(h->frame_count); }

// Read from the record of the last sequence header, which op_seq_header clears before each new
// one.
int vpu_dec_get_min_frame_count(const vpu_dec_handle* h) {
  return static_cast<int>(
      reinterpret_cast<const SeqInfo*>(&h->seq_record[kSeqInfo])->min_frame_count);
}

int vpu_dec_get_frame_delay(const vpu_dec_handle* h) {
  return static_cast<int>(reinterpret_cast<const SeqInfo*>(&h->seq_record[kSeqInfo])->frame_delay);
}

// The driver's word order differs from the parameter order: instance flag, width, height, level,
// rate. The manager must be open, so op_init calls this only after the open.
int vpu_mgr_set_size_info(int level, int rate, int width, int height, vpu_dec_handle* h) {
  uint32_t words[kSizeInfoWords] = {h->instance == 1 ? 1u : 0u,    static_cast<uint32_t>(width),
                                    static_cast<uint32_t>(height), static_cast<uint32_t>(level),
                                    static_cast<uint32_t>(rate),   0};
  return kvo_dev_ioctl(h->manager_fd, kMgrSetSizeInfo, words) < 0 ? -1 : 0;
}

// Space 2 means a kernel address and anything else a physical one. An address outside the frame
// block gives null.
uint8_t* vpu_dec_frame_addr_to_user(uint32_t address, int space, const vpu_dec_handle* h) {
  uint32_t base = space == 2 ? h->frames_kernel : h->frames_physical;
  return convert(address, base, h->frames_virtual, h->frames_size);
}

// Frames left once the decoder's minimum and one more are set aside: 10 registered with a minimum
// of 4 leave 5. Too few only causes a warning. The result can be negative, so callers must be
// ready for that.
int vpu_dec_check_fifo_frames(int keep, const vpu_dec_handle* h) {
  int left = static_cast<int>(h->frame_count) - vpu_dec_get_min_frame_count(h) - 1;
  if (left < keep)
    log_line("CAUTION!! fifo_frame count is very low. keep 0x%x frame!! \n",
             static_cast<unsigned>(keep));
  return left;
}

// Applies to all handles from their next wait on; a wait in progress keeps the limit it started
// with.
void vpu_dec_set_poll_timeout(int milliseconds) { g_poll_timeout_ms = milliseconds; }
