// The stream time of one channel as the decoders and sinks see it: one
// continuous line across the broadcast's clock restarts.
//
// A broadcast's clock (its PCR, and the stream clock the TS interface
// recovers from it) restarts now and then: a discontinuity_indicator, a splice,
// a stream that loops. The time stamps of the units after the restart belong
// to the new time base, those still on their way to the outputs to the old
// one. The line keeps the clock running on from where it was (the new base
// gets an offset) and puts each time stamp on the line with the offset of the
// base it belongs to, so the outputs play on through a restart instead of
// dropping everything between the two bases.
#pragma once

#include <cstdint>
#include <mutex>

namespace kvo::demux {

class TimeLine {
 public:
  // A step of the stream clock backwards by more than this, or forwards by
  // more than this beyond the time passed, is a restart.
  static constexpr int64_t kRestartMs = 500;

  // The line's time for a reading `raw_ms` of the stream clock taken at
  // `now_ms` (monotonic). 0 (no clock: a tune, a new PCR PID) gives 0, and
  // the next clock starts the line afresh.
  int64_t clock(int64_t raw_ms, int64_t now_ms);
  // What the line knows of one stream of units (its own, per stream): the
  // base its last unit belonged to.
  struct Follower {
    uint64_t generation = 0;
    int64_t last_raw_ms = 0;
  };
  // A time stamp of a stream put on the line. After a restart a stream's
  // units stay on the old base (units still arriving from before it) until
  // its own time stamps jump as the clock did; from then on they take the new
  // base's offset. A unit whose time stamp lies nearer the new base's clock
  // than the old base's last reading is on the new base, even when it repeats
  // its stream's last stamp (a sparse stream, one unit a loop).
  int64_t pts(Follower& stream, int64_t raw_pts_ms) const;
  // The offset of the current base (line = raw + offset).
  int64_t offset() const;
  // Restarts seen since the last reset.
  uint32_t restarts() const;
  // A new service: the next clock reading starts the line afresh.
  void reset();

 private:
  mutable std::mutex mutex_;
  bool have_ = false;
  bool have_previous_ = false;
  int64_t offset_ = 0;
  int64_t previous_offset_ = 0;
  int64_t last_raw_ = 0;           // the last stream clock read
  int64_t previous_last_raw_ = 0;  // the old base's last clock read
  int64_t last_now_ = 0;           // and when (monotonic)
  uint32_t restarts_ = 0;
  uint64_t generation_ = 1;  // a new one at each restart and reset
};

}  // namespace kvo::demux
