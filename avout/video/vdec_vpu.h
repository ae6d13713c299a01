// The hardware video decoder's device layer: one handle per decoder instance,
// the operation function `vdec_vpu` behind every entry of the video codec
// table, and the helpers the video decoder component uses.
//
// The device's records stay 32-bit words (platform/vpu_protocol.h).
// Addresses in this program's mapping are pointer-sized fields of the handle
// and of the caller's records; the device's kernel addresses of the shown
// picture and of its user data are converted into such pointers beside the
// 356-byte output area, never written back into 32-bit words.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>

#include "platform/vpu_protocol.h"

// Operations of vdec_vpu.
enum VdecOperation : int {
  VDEC_INIT = 0,
  VDEC_DEC_SEQ_HEADER = 1,
  VDEC_DECODE = 2,
  VDEC_BUF_FLAG_CLEAR = 3,
  VDEC_CLOSE = 4,
  VDEC_BUF_RESET = 6,
  GET_RING_BUFFER_STATUS = 7,
  FILL_RING_BUFFER_AUTO = 8,
  V_DEC_SWRESET = 12,
};

// Result codes of the operations besides the negated device results.
constexpr int kVdecOpenFailed = -10000;
constexpr int kVdecBadResolution = -10;
constexpr int kVdecDecodeFailed = -16;

// The caller's initialisation record (VDEC_INIT input).
struct vdec_init_t {
  uint32_t codec_format;  // 0 H.264, 2 MPEG-2
  uint32_t width;
  uint32_t height;
  uint32_t userdata_enable;
  uint32_t reserved4[7];
  uint32_t stream_mode;     // word 11: 0, one access unit per decode; 1, bytes may end anywhere
  uint32_t reorder_enable;  // word 12
  uint32_t reserved13[2];
  uint32_t file_play;  // word 15
};

// The caller's decode input record (VDEC_DEC_SEQ_HEADER and VDEC_DECODE).
struct vdec_input_t {
  uint32_t bitstream_physical;
  uint8_t* bitstream_virtual;
  uint32_t length;
  uint32_t userdata_physical;
  uint8_t* userdata_virtual;
  uint32_t userdata_size;
  int32_t frame_search;
  int32_t skip_mode;
  int32_t skip_count;
  int32_t thumbnail;
};

// The caller's decode output record: the device's 356-byte output area (word
// numbers of kvo::vpu::OutWord) and what this layer converts for the program.
struct vdec_output_t {
  uint32_t area[kvo::vpu::kOutWords];
  uint8_t* display_virtual[3];  // the shown picture's Y, Cb, Cr planes (words 74-76)
  uint8_t* userdata_virtual;    // the picture's user data (word 54), null when none
  const kvo::vpu::SeqInfo* seq_info;
};
static_assert(sizeof(vdec_output_t::area) == 356, "the device's output area is 356 bytes");

inline int32_t vdec_out(const vdec_output_t& o, int word) {
  return static_cast<int32_t>(o.area[word]);
}

struct vpu_dec_handle {
  int32_t instance;
  uint8_t opened;
  uint8_t initialised;
  uint8_t codec_format;
  int32_t manager_fd;
  int32_t decoder_fd;
  struct pollfd poll_record;
  uint32_t bitstream_size;
  uint32_t userdata_size;
  uint32_t bitstream_copy_limit;
  uint32_t bitstream_physical;
  uint8_t* bitstream_virtual;
  uint32_t bitstream_kernel;
  uint32_t userdata_physical;
  uint8_t* userdata_virtual;
  uint32_t userdata_kernel;
  int32_t extra_frame_buffers;
  int32_t delay_reserve;
  int32_t reserve_word;
  uint32_t work_size;
  uint32_t slice_size;
  uint32_t spspps_size;
  uint32_t frames_size;
  uint32_t work_physical;
  uint8_t* work_virtual;
  uint32_t work_kernel;
  uint32_t slice_physical;
  uint32_t spspps_physical;
  uint32_t frames_physical;
  uint8_t* frames_virtual;
  uint32_t frames_kernel;
  uint32_t frame_count;  // frame buffers registered
  uint32_t init_record[kvo::vpu::kInitWords];
  uint32_t seq_record[kvo::vpu::kSeqWords];
  uint32_t reg_record[kvo::vpu::kRegWords];
  uint32_t dec_record[kvo::vpu::kDecWords];
  uint8_t seq_header_done;
  uint8_t reserved;  // opened by vpu_dec_reserve for the next init
};

using vdec_func_t = int (*)(int op, int instance, void* input, void* output,
                            vpu_dec_handle* handle);

// Operations: see the table in vdec_vpu.cpp. Returns 0 or a negative code.
int vdec_vpu(int op, int instance, void* input, void* output, vpu_dec_handle* handle);

// The video codec table, indexed by the device codec format.
extern vdec_func_t vdec_codec_table[8];

vpu_dec_handle* vpu_dec_handle_new();
void vpu_dec_handle_free(vpu_dec_handle* handle);
int vpu_dec_is_opened(const vpu_dec_handle* handle);
// Opens the instance's devices now for the next VDEC_INIT, which takes them
// over (a decoder start learns at once whether its device can open, the
// device's worker thread included). 0, or -1 when they cannot open.
int vpu_dec_reserve(vpu_dec_handle* handle, int reset_request);
// Closes devices reserved and not taken over; nothing otherwise.
void vpu_dec_release(vpu_dec_handle* handle);
int vpu_dec_is_initialised(const vpu_dec_handle* handle);
void vpu_dec_set_frame_reserve(int extra, int delay_reserve, int word, vpu_dec_handle* handle);
uintptr_t vpu_dec_get_bitstream_addr(int which, const vpu_dec_handle* handle);
uintptr_t vpu_dec_get_userdata_addr(int which, const vpu_dec_handle* handle);
uint32_t vpu_dec_get_userdata_size(const vpu_dec_handle* handle);
int vpu_dec_get_frame_count(const vpu_dec_handle* handle);
int vpu_dec_get_min_frame_count(const vpu_dec_handle* handle);
int vpu_dec_get_frame_delay(const vpu_dec_handle* handle);
int vpu_mgr_set_size_info(int level, int rate, int width, int height, vpu_dec_handle* handle);
uint8_t* vpu_dec_frame_addr_to_user(uint32_t address, int space, const vpu_dec_handle* handle);
int vpu_dec_check_fifo_frames(int keep, const vpu_dec_handle* handle);

// The completion wait of every command (5000 ms); tests shorten it.
void vpu_dec_set_poll_timeout(int milliseconds);
