// The presentation-time check of kvo-avplay: one stream clock for the audio
// and the video sink, with the thresholds of the demux's check (audio: play
// -500..100 ms, wait 101..5199 ms, else drop; video: show -500..50 ms, wait
// 51..199 ms, retry later 200..5199 ms, else drop), against the clock minus
// 200 ms.
//
// pts: a clock that starts at a given PTS (or at the first PTS asked about)
// and runs with the monotonic clock. pcr: the software demultiplexer's stream
// clock, fed by a thread that pushes the transport stream at the pace of its
// PCR (the PCR PID of the program that carries the played PIDs).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

enum class AvClockMode { kPts, kPcr };

struct AvClockCounts {
  std::atomic<uint64_t> audio_played{0}, audio_held{0}, audio_dropped{0};
  std::atomic<uint64_t> video_dropped{0};
  // The last audio buffer let through: the PTS it was checked with (the sink
  // checks the PTS less the device's delay: what is heard at that moment) and
  // when (monotonic ms).
  std::atomic<int64_t> audio_pts_ms{-1};
  std::atomic<int64_t> audio_checked_ms{0};
};
AvClockCounts& av_clock_counts();
// The PTS being heard now (-1 before the first audio buffer and when none
// came for 100 ms).
int64_t av_clock_audio_now();

// The clock restarts of a stream (a splice, a discontinuity, a stream that
// loops), from the PCR of the program that carries the PIDs: where the PCR
// steps back, or forwards by more than 500 ms, a new time base begins. Each
// base gets an offset that continues the one before it (a PCR interval after
// its last PCR), so that the play runs on through the restart: the clock
// (pcr mode) and the units' PTS both move onto that one line. Call before the
// units are put on it and before the clock starts.
struct AvRestart {
  size_t packet;      // the first PCR packet of the new base
  int64_t offset_ms;  // added to its PCR and PTS
};
const std::vector<AvRestart>& av_clock_find_restarts(const std::vector<uint8_t>& ts,
                                                     int32_t audio_pid, int32_t video_pid);
// One stream's units on the line, in their order: each stays on its base
// until its own PTS jumps (> 500 ms) as the clock did, then takes the next
// base's offset.
class AvFollower {
 public:
  int64_t pts_us(int64_t raw_us);

 private:
  size_t base_ = 0;
  int64_t last_us_ = -1;
};

// pts mode: the clock starts at `first_pts_ms` now (else at the first PTS
// asked about).
void av_clock_start_pts(int64_t first_pts_ms);
// pcr mode: starts the pacing thread over `ts` (kept by the caller until
// av_clock_stop). False when no PCR is found for the PIDs.
bool av_clock_start_pcr(const std::vector<uint8_t>& ts, int32_t audio_pid, int32_t video_pid);
void av_clock_stop();

// The check function given to the sinks (kind 0 audio, 1 video; other kinds
// read the reference time).
int64_t av_clock_check(int32_t kind, int64_t pts_ms, int32_t decoder_index);
