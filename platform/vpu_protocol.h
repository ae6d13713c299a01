// The hardware video decoder's kernel interface: request numbers and the
// records they take, as little-endian 32-bit words. The manager device
// "/dev/vpu_mgr" is shared by every decoder instance; each instance has its own
// decoding device ("/dev/vpu_dec" for instance 0, "/dev/vpu_dec_ext" for 1).
//
// Decoding commands complete asynchronously: the command request returns at
// once, the device descriptor polls readable (POLLIN) when the command is done,
// and the result is fetched with the command's result request. The allocation
// request (23) and request 100 answer at once.
//
// Memory: buffers come from the decoder's reserved region of physical memory
// (allocation request); the program maps them with mmap of the decoding device
// at the physical address as offset. The device also hands out a kernel
// address for each buffer, which the program only passes back.
#pragma once

#include <cstdint>

namespace kvo::vpu {

constexpr const char* kManagerPath = "/dev/vpu_mgr";
constexpr const char* kDecoderPath = "/dev/vpu_dec";
constexpr const char* kDecoderExtPath = "/dev/vpu_dec_ext";

// Manager requests.
constexpr unsigned long kMgrSetSizeInfo = 10;  // uint32_t[kSizeInfoWords] in
constexpr unsigned long kMgrGetOpenInfo = 20;  // uint32_t[kOpenInfoWords] out
constexpr unsigned long kMgrPower = 30;        // uint32_t[2] in: {1, on}
constexpr unsigned long kMgrGetMemInfo = 40;   // uint32_t out: bytes free for frame buffers
constexpr unsigned long kMgrReset = 50;        // no argument

// Decoding-device commands (completion by POLLIN, result by the request below).
constexpr unsigned long kCmdInit = 11;            // InitWord record; result 25
constexpr unsigned long kCmdSeqHeader = 12;       // SeqWord record; result 26
constexpr unsigned long kCmdRegFrameBuffer = 14;  // RegWord record; result 24
constexpr unsigned long kCmdDecode = 16;          // DecWord record; result 27
constexpr unsigned long kCmdBufFlagClear = 17;    // uint32_t {display index}; result 24
constexpr unsigned long kCmdBufferReset = 18;     // DecWord record; result 24
constexpr unsigned long kCmdGetRingStatus = 19;   // RingWord record; result 24
constexpr unsigned long kCmdFillRingAuto = 20;    // RingWord record; result 24
constexpr unsigned long kCmdClose = 22;           // DecWord record (not read); result 24
constexpr unsigned long kCmdSwReset = 35;         // no record; result 24
// Result requests.
constexpr unsigned long kGetResult = 24;        // uint32_t out
constexpr unsigned long kGetInitResult = 25;    // InitWord record out
constexpr unsigned long kGetSeqResult = 26;     // SeqWord record out
constexpr unsigned long kGetDecodeResult = 27;  // DecWord record out
// Requests that answer at once.
constexpr unsigned long kAllocBuffer = 23;   // AllocWord record in/out
constexpr unsigned long kSetOpenMode = 100;  // the argument itself is a value

// Result codes (word 0 of a command's record, or the result word).
constexpr uint32_t kResultOk = 0;
constexpr uint32_t kResultFailed = 1;          // the command failed (stream, library error)
constexpr uint32_t kResultInvalidParam = 2;    // an address, size or length out of range
constexpr uint32_t kResultNotInitialised = 3;  // the command needs an earlier one
constexpr uint32_t kResultNotDone = 6;         // the command never completed
constexpr uint32_t kResultUnsupported = 7;     // stream the device cannot decode

// Memory types of the allocation request.
constexpr uint32_t kMemGeneral = 0;
constexpr uint32_t kMemWork = 1;
constexpr uint32_t kMemBitstream = 2;

// Codec formats (the index of the program's codec table).
constexpr uint32_t kFormatH264 = 0;
constexpr uint32_t kFormatMpeg2 = 2;

// Allocation request.
enum AllocWord : int { kAllocSize = 0, kAllocPhysical, kAllocKernel, kAllocType, kAllocWords };

// Manager records.
enum SizeInfoWord : int {
  kSizeInstance = 0,
  kSizeWidth,
  kSizeHeight,
  kSizeLevel,
  kSizeRate,
  kSizeZero,
  kSizeInfoWords
};
enum OpenInfoWord : int { kOpenInstances = 0, kOpenDmb, kOpenVideo, kOpenInfoWords };

// Initialisation record.
enum InitWord : int {
  kInitResult = 0,
  kInitWorkPhysical = 2,
  kInitWorkKernel = 3,
  kInitFormat = 5,
  kInitBitstreamPhysical = 6,
  kInitBitstreamKernel = 7,
  kInitBitstreamSize = 8,
  kInitWidth = 9,
  kInitHeight = 10,
  kInitSpsPpsPhysical = 12,
  kInitSpsPpsSize = 13,
  kInitUserDataEnable = 14,
  // Stream mode: 0, every decode's bytes end at a picture boundary (one access
  // unit per decode, as the demultiplexer delivers them); 1, the bytes may end
  // anywhere and a picture is complete once the next one begins (or an empty
  // decode ends the stream).
  kInitStreamMode = 15,
  kInitReorder = 16,  // 1: pictures are shown in display order (the only order offered)
  kInitFilePlay = 17,
  kInitCopyRoutine = 19,  // the program's copy and fill routines (0 on a 64-bit host)
  kInitFillRoutine = 20,
  kInitWords = 22,
};

// Sequence-header record; the sequence information starts at word 2.
enum SeqWord : int {
  kSeqResult = 0,
  kSeqStreamLength = 1,
  kSeqInfo = 2,
  kSeqWords = 32,
};

// Sequence information (words of the sequence-header record from word 2).
struct SeqInfo {
  uint32_t width;            // coded picture width
  uint32_t height;           // coded picture height
  uint32_t frame_rate_num;   // frame-rate numerator (0: none in the stream)
  uint32_t frame_rate_div;   // frame-rate divisor
  uint32_t min_frame_count;  // frame buffers the stream needs at least
  uint32_t frame_size;       // bytes of one frame buffer
  uint32_t aspect_code;      // aspect_ratio_information (MPEG-2) or aspect_ratio_idc (H.264)
  uint32_t profile;
  uint32_t level;
  uint32_t crop_left;  // pixels cropped at each edge (H.264)
  uint32_t crop_top;
  uint32_t crop_right;
  uint32_t crop_bottom;
  uint32_t low_delay;   // 1: no reordering
  uint32_t ref_frames;  // reference frames (H.264), 2 (MPEG-2)
  uint32_t reserved15;
  uint32_t reserved16;
  uint32_t frame_delay;  // pictures held back for reordering (word 19 of the record)
  uint32_t reserved18[7];
  uint32_t structure;  // 1: interlaced sequence (word 27 of the record)
  uint32_t reserved26[4];
};
static_assert(sizeof(SeqInfo) == 4 * (kSeqWords - kSeqInfo),
              "sequence information fills the record");

// Frame-buffer registration record.
enum RegWord : int {
  kRegFramePhysical = 1,
  kRegFrameKernel = 2,
  kRegFrameCount = 3,
  kRegSlicePhysical = 4,
  kRegSliceSize = 5,
  kRegWords = 6,
};

// Decode record; the output area (kOutWords words) starts at word 10.
enum DecWord : int {
  kDecResult = 0,
  kDecBitstreamPhysical = 1,
  kDecBitstreamKernel = 2,
  kDecLength = 3,
  kDecUserDataPhysical = 4,
  kDecUserDataKernel = 5,
  kDecUserDataSize = 6,
  kDecFrameSearch = 7,
  kDecSkipMode = 8,
  kDecSkipCount = 9,
  kDecOutput = 10,
};

// Words of the decode output area.
enum OutWord : int {
  kOutPicType = 0,         // low 3 bits: 0 I, 1 P, 2 B (of the picture decoded or skipped)
  kOutDisplayIndex = 1,    // frame buffer to show now (-1 none)
  kOutDecodedIndex = 2,    // frame buffer decoded into (-1 none, -2 picture skipped)
  kOutOutputStatus = 3,    // 1: a picture is ready for display
  kOutDecodingStatus = 4,  // 1 success, 4 no free frame buffer, 5 bytes ended inside a picture
  kOutInterlace = 5,
  kOutFieldWord = 6,  // 1: the shown picture was concealed after a stream error
  kOutProgressiveFrame = 9,
  kOutMpeg2Field = 11,  // 1: a field picture (MPEG-2)
  kOutAspectCode = 12,
  kOutMpeg2FrameRate = 13,  // frame_rate_code (MPEG-2)
  kOutPicStructure = 14,    // 1 top field, 2 bottom field, 3 frame
  kOutTopField = 15,
  kOutRepeat = 16,
  kOutPendingPictures = 17,  // whole pictures still waiting in the device's stream
  kOutDecodedHeight = 47,
  kOutDecodedWidth = 48,
  kOutCropLeft = 49,  // pixels cropped at each edge
  kOutCropTop = 50,
  kOutCropRight = 51,
  kOutCropBottom = 52,
  kOutUserDataAddress = 54,  // kernel address of the picture's user data, 0 when none
  kOutFieldWord2 = 55,
  kOutFieldWord3 = 56,
  kOutDisplayY = 71,  // physical addresses of the shown picture's planes
  kOutDisplayCb = 72,
  kOutDisplayCr = 73,
  kOutDisplayYKernel = 74,  // the same planes as kernel addresses
  kOutDisplayCbKernel = 75,
  kOutDisplayCrKernel = 76,
  kOutWords = 89,  // 356 bytes
};
constexpr int kDecWords = static_cast<int>(kDecOutput) + static_cast<int>(kOutWords);

// Decoding statuses.
constexpr uint32_t kStatusSuccess = 1;
constexpr uint32_t kStatusBufFull = 4;
constexpr uint32_t kStatusPartial = 5;

// Ring records of commands 19 and 20.
enum RingWord : int {
  kRingPhysical = 0,  // 20: bytes to add (physical address); 19: read position
  kRingKernel = 1,    // 20: the same as kernel address; 19: write position
  kRingLength = 2,    // 20: their length; 19: bytes waiting
  kRingFree = 3,      // 19: bytes of room left
  kRingWords = 4,
};

// Frame-buffer layout: planar 4:2:0, Y rows `width` bytes apart, Cb and Cr
// rows (width + 1) / 2 bytes apart, Cb right after Y, Cr right after Cb.
constexpr uint32_t frame_buffer_size(uint32_t width, uint32_t height) {
  uint32_t w = (width + 15) & ~15u, h = (height + 15) & ~15u;
  return w * h + 2 * ((w / 2) * (h / 2));
}

}  // namespace kvo::vpu
