// Stand-ins for the capture devices: the memory-to-memory scaler
// "/dev/scaler1" and the JPEG encoder "/dev/jpegenc", both working on the
// shared physical memory of the "/dev/mem" stand-in.
//
// Scaler request 1 (24 words): copies the planar 4:2:0 source rectangle
// (format 5: Y rows `source width` apart, Cb and Cr rows (width + 1) / 2 apart,
// each plane at its own address) into the destination (format 3: Y, Cb, Cr
// back to back at the destination address), scaling when the sizes differ;
// word 0 is cleared when done. The source must lie in a region of "/proc/pmap",
// the destination in "camera".
//
// JPEG encoder request 201: encodes the 4:2:0 picture at word 0 (width and
// height in words 1, 2) with libavcodec; the compressed picture without its
// start marker goes to the destination (word 5, room in word 6) at the offset
// it returns in word 9, its size in word 12; word 7 returns the offset of the
// header area (kHeaderRoom bytes at the start of the destination). Request 202
// (196-byte record) builds the start marker and an APP1 EXIF segment with
// DateTime and DateTimeOriginal at the address in its record (offset 28) and
// returns the size at offset 32. mmap maps physical memory of "camera" at the
// offset. Every address and size is checked against the regions (EINVAL).
#pragma once

#include <cstdint>
#include <vector>

namespace kvo::platform::capture {

constexpr unsigned long kScalerRequest = 1;
constexpr unsigned long kJpegEncode = 201;
constexpr unsigned long kJpegMakeExif = 202;
constexpr int kScalerWords = 24;
constexpr int kJpegEncodeWords = 16;
constexpr int kExifBytes = 196;
constexpr uint32_t kHeaderRoom = 0x10000;  // header area in front of the picture

void install();
void uninstall();

// Test hooks, each for the next request of its kind.
enum class Fault {
  kScalerFail,     // request 1 fails (EIO)
  kScalerTimeout,  // request 1 never completes (word 0 stays 1, no POLLIN)
  kJpegOpen,       // "/dev/jpegenc" cannot be opened
  kEncodeFail,     // request 201 fails
  kExifFail,       // request 202 fails
  kMapFail,        // mmap of "/dev/jpegenc" fails
};
void inject_fault(Fault fault);
void clear_faults();

// Requests seen: (device 0 scaler / 1 jpegenc, request).
std::vector<std::pair<int, unsigned long>> request_log();

}  // namespace kvo::platform::capture
