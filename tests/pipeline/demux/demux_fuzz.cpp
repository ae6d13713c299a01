// Fuzz harness of the demultiplexer's packet engine: every kind of filter, with
// small ES rings so that their limits are reached, over arbitrary bytes. With
// the first byte's top bit set the input is shaped into packets on the
// filtered PIDs, so that random data reaches the assemblers.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pipeline/demux/tsdemux_api.h"

namespace {

volatile uint32_t g_sink;
int g_ring;  // user data of the slots whose receiver moves the ring on

int touch(MpegDemuxSlot* slot, uint8_t* data, int32_t length, uint32_t, int64_t pts, int32_t flag,
          void* ring) {
  uint32_t sum = static_cast<uint32_t>(pts) ^ static_cast<uint32_t>(flag);
  for (int32_t i = 0; i < length; ++i) sum += data[i];  // every byte handed out must be readable
  g_sink = sum;
  if (ring) {
    // Move the ES write position on as the glue does, the decoder holding
    // the unit just delivered.
    TSDEMUXApi_CheckESWrite(slot, data, data, static_cast<uint32_t>(length));
  }
  return 0;
}

constexpr uint16_t kPids[] = {0x0000, 0x0010, 0x0012, 0x0014, 0x0100, 0x0101,
                              0x0110, 0x0111, 0x0030, 0x0031, 0x01FF};

void add_section(uint16_t pid, int32_t id, std::vector<uint8_t> value, std::vector<uint8_t> mask,
                 int32_t repeat, int32_t crc) {
  std::vector<uint8_t> mode(value.size(), 0);
  MpegDemuxSectionFilter* p = TSDEMUXApi_NewSectionFilterParam(
      value.data(), mask.data(), mode.data(), static_cast<int32_t>(value.size()));
  TSDEMUXApi_EnableFilter(TSDEMUXApi_CreateSectionFilter(pid, id, repeat, crc, touch, nullptr, p));
  TSDEMUXApi_FreeSectionFilterParam(p);
}

void add_es(uint16_t pid, int32_t id, int32_t pes_type, int32_t stream_type, bool ring) {
  MpegDemuxSlot* s = TSDEMUXApi_CreatePESFilter(pid, id, pes_type, ring ? &g_ring : nullptr, touch);
  if (!s) return;
  if (stream_type) TSDEMUXApi_SetStreamType(s, stream_type, 1);
  TSDEMUXApi_EnableFilter(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The engine's log lines go nowhere while it runs; the driver's own report
  // still reaches standard output.
  static const int saved = ::dup(1);
  static const int null = ::open("/dev/null", O_WRONLY);
  std::fflush(stdout);
  ::dup2(null, 1);
  struct Restore {
    ~Restore() {
      std::fflush(stdout);
      ::dup2(saved, 1);
    }
  } restore;
  const uint8_t mode = data[0];
  ++data;
  --size;

  TSDEMUXApi_Init(0);
  TSDEMUXApi_SetBufferSize(0x10000, 0x4000, 0x8000, 0x1000, 0x4000, 0x3000, 0x2000, 0x800);
  TSDEMUXApi_SetDropDiscontinuity(mode & 1);
  TSDEMUXApi_SetOptions((mode >> 1) & 1);
  TSDEMUXApi_SetPCRPID(0x1FF);
  add_section(0x0000, 101000, {0x00}, {0xFF}, 1, 1);
  add_section(0x0010, 105000, {0x40}, {0xFF}, 0, 1);
  add_section(0x0012, 104000, {0x4E, 0x04}, {0xFF, 0xFF}, 1, (mode >> 2) & 1);
  add_section(0x0012, 104002, {0x50}, {0xF0}, 1, 1);
  add_section(0x0014, 108000, {}, {}, 1, 0);
  add_es(0x0100, -1, TSDEMUX_PES_MAIN_VIDEO, kStreamTypeH264, true);
  add_es(0x0101, -2, TSDEMUX_PES_SUB_VIDEO, kStreamTypeMpeg2Video, (mode >> 3) & 1);
  add_es(0x0110, -3, TSDEMUX_PES_MAIN_AUDIO, kStreamTypeAc3, true);
  add_es(0x0111, -4, TSDEMUX_PES_SUB_AUDIO, 0, (mode >> 3) & 1);
  add_es(0x0030, 200000, TSDEMUX_PES_PES2, 0, false);
  add_es(0x0031, 206000, TSDEMUX_PES_ES2, 0, false);

  std::vector<uint8_t> input(data, data + size);
  if (mode & 0x80) {
    for (size_t at = 0; at + 188 <= input.size(); at += 188) {
      uint8_t* p = &input[at];
      uint16_t pid = kPids[p[2] % (sizeof kPids / sizeof kPids[0])];
      p[0] = 0x47;
      p[1] = static_cast<uint8_t>((p[1] & 0x40) |
                                  (pid >> 8));  // keep the unit start bit, no error flag
      p[2] = static_cast<uint8_t>(pid);
    }
  }
  // Pushes of a size the input chooses, the last one possibly short.
  size_t chunk = 188 * (1 + ((mode >> 4) & 7));
  for (size_t at = 0; at < input.size(); at += chunk) {
    size_t n = std::min(chunk, input.size() - at);
    // An exact copy, so that a read past the push is caught.
    std::vector<uint8_t> exact(input.begin() + static_cast<long>(at),
                               input.begin() + static_cast<long>(at + n));
    TSDEMUXApi_PushData(exact.data(), static_cast<uint32_t>(exact.size()));
  }
  TSDEMUXApi_GetSTC();
  TSDEMUXApi_EndOfStream();
  TSDEMUXApi_DeInit();
  return 0;
}
