// The muxer's per-handle state (shared by the writer and the reopen code).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "pipeline/mux/tsm_api.h"
#include "pipeline/mux/tsm_buffered_file.h"

namespace kvo::mux {

constexpr int kTsPacket = 188;
constexpr uint16_t kNoPcrPid = 0x1FFF;
constexpr uint32_t kTimeModeOffset = 135000;  // 1.5 s at 90 kHz
constexpr size_t kMaxTrailerStreams = 20;

enum StreamKind : uint8_t { kKindNone = 0, kKindVideo = 1, kKindAudio = 2, kKind4 = 4, kKind8 = 8 };

struct StreamEntry {
  uint16_t pid = 0;
  uint8_t stream_id = 0;
  uint8_t cc = 0;  // continuity counter of the next payload packet
  uint32_t last_time = 0;
  uint8_t kind = kKindNone;
  uint32_t stream_type = 0;
  std::array<uint8_t, 4> info_bytes{};
  uint32_t info_word = 0;
};

struct Program {
  uint16_t program_number = 0;
  uint16_t pmt_pid = 0;
  uint8_t pmt_version = 1;
  uint8_t pmt_cc = 0;
  uint16_t pcr_pid = kNoPcrPid;
  uint8_t pcr_cc = 0;
  std::array<uint8_t, 4> kind_counter{};  // video, audio, kind 4, kind 8
  uint64_t last_pcr_base = ~0ull;
  uint32_t last_pcr_ext = ~0u;
  std::vector<StreamEntry> streams;
  std::vector<uint8_t> pmt_packets;  // cached; empty when it must be rebuilt
};

struct Context {
  std::unique_ptr<BufferedFile> file;
  uint32_t packet_format = 0;
  int packet_size = kTsPacket;
  int prefix_size = 0;
  uint32_t flags = 0;
  uint32_t psi_interval_ms = 0;
  std::vector<uint8_t> pat_packets;  // cached; empty when it must be rebuilt
  uint8_t pat_cc = 0;
  uint8_t pat_version = 0;
  uint16_t next_program_number = 1;
  uint16_t next_pmt_pid = 0x100;
  uint16_t next_pcr_pid = 8100;
  std::vector<Program> programs;
  struct StreamRef {
    uint32_t program;  // 0-based
    uint32_t stream;   // 0-based within the program
  };
  std::vector<StreamRef> stream_list;
  int64_t last_psi_time = -1;  // -1: PSI due before the next unit
  uint32_t running_count = kTsPacket;
  uint32_t pcr_offset_ms = 0;
  int32_t last_error = 0;
  int32_t error_line = 0;
  // Restored programs handed out by a reopen; freed at close.
  std::vector<tsm_restored_program> restored;
  std::vector<std::vector<tsm_restored_stream>> restored_streams;

  bool pts_mode() const { return (flags & TSM_FLAG_PTS_MODE) != 0; }
  void fail(int32_t code, int32_t line) {
    last_error = code;
    error_line = line;
  }
};

// Runs a step that grows the handle's arrays: memory that cannot be had fails
// the operation with -3 at `line` (a number, or a function that tells it once
// the step has failed), never an exception out of the muxer.
template <typename Line, typename Step>
bool grown(Context& ctx, Line line, Step&& step) {
  try {
    step();
    return true;
  } catch (const std::bad_alloc&) {
    if constexpr (std::is_invocable_v<Line>)
      ctx.fail(TSM_ERR_ALLOC, line());
    else
      ctx.fail(TSM_ERR_ALLOC, line);
    return false;
  }
}

// Stream-type table: kind and PES stream_id; kind 0 for a type we cannot carry.
struct StreamTypeInfo {
  uint8_t kind;
  uint8_t stream_id;
};
StreamTypeInfo stream_type_info(uint32_t stream_type);
uint16_t stream_pid(uint32_t program_number_index, uint8_t kind, uint8_t counter);

// Restores programs, streams and continuity counters from the file opened for
// reading; returns false with the context's error set.
bool restore_from_file(Context& ctx);

}  // namespace kvo::mux
