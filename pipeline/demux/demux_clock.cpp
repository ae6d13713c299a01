// The demultiplexer's software stream clock, kept from the PCR (milliseconds).
#include <cstdio>
#include <cstdlib>

#include "pipeline/demux/demux_context.h"
#include "pipeline/demux/mpeg_demux.h"

namespace kvo::demux {
namespace {

// The clock value now; the caller holds the clock mutex.
int64_t read_locked(SoftwareClock& c) {
  // Without a base there is nothing to count from, so the clock reads 0 and base_wall stays
  // untouched.
  if (c.base_pcr == 0) return 0;
  if (c.paused) return c.value;
  int64_t now = now_ms();
  // The wall base is taken at the first running read after it was zeroed, so time spent paused is
  // not counted. Paused at 5000 with offset 0, the first read after the resume gives 5000 again.
  if (c.base_wall == 0) c.base_wall = now;
  int64_t value = c.base_pcr + c.offset + (now - c.base_wall);
  if (value < 0) value = 0;
  c.value = value;
  return value;
}

}  // namespace
}  // namespace kvo::demux

void MpegDemux_feedPcr(int64_t pcr_ms) {
  kvo::demux::Context* ctx = kvo::demux::context();
  if (!ctx) return;
  kvo::demux::SoftwareClock& c = ctx->clock;
  std::lock_guard<std::mutex> lock(c.mutex);
  if (ctx->rebase == 0 && c.base_pcr != 0) return;
  // The mutex is already held and is not recursive, so this must not go through MpegDemux_getStc.
  int64_t old = kvo::demux::read_locked(c);
  int64_t difference = pcr_ms - old;
  // Small differences are left to the wall clock, which keeps the clock smooth: at 10000 a PCR of
  // 10300 changes nothing, while 10500 moves the base.
  if (std::llabs(difference) < 500) return;
  int64_t now = kvo::demux::now_ms();
  c.base_wall = now;
  c.base_pcr = pcr_ms;
  c.offset = 0;
  std::printf("[SWDEMUXER] Updated %lld(%lld), %lld(%lld),  %d\n", static_cast<long long>(pcr_ms),
              static_cast<long long>(pcr_ms), static_cast<long long>(old),
              static_cast<long long>(now), static_cast<int>(difference));
}

int64_t MpegDemux_getStc() {
  kvo::demux::Context* ctx = kvo::demux::context();
  if (!ctx) return 0;
  std::lock_guard<std::mutex> lock(ctx->clock.mutex);
  return kvo::demux::read_locked(ctx->clock);
}

int64_t MpegDemux_getLastPcr() {
  kvo::demux::Context* ctx = kvo::demux::context();
  if (!ctx) return 0;
  int64_t last = ctx->last_pcr;
  return ctx->have_pcr && last >= 0 ? last : 0;
}

int MpegDemux_resyncStc() {
  kvo::demux::Context* ctx = kvo::demux::context();
  if (!ctx) return MPEGDEMUX_ERR_NOT_INITIALISED;
  ctx->rebase = 1;
  return MPEGDEMUX_OK;
}

int MpegDemux_resetStc() {
  kvo::demux::Context* ctx = kvo::demux::context();
  if (!ctx) return MPEGDEMUX_ERR_NOT_INITIALISED;
  std::lock_guard<std::mutex> lock(ctx->clock.mutex);
  ctx->clock.base_wall = 0;
  ctx->clock.base_pcr = 0;
  ctx->clock.value = 0;
  ctx->clock.offset = 0;
  ctx->last_pcr = -1;
  // last_pcr is -1 here, so MpegDemux_getLastPcr still answers 0 until a PCR arrives.
  ctx->have_pcr = 1;
  ctx->rebase = 1;
  return MPEGDEMUX_OK;
}

int MpegDemux_pauseStc() {
  kvo::demux::Context* ctx = kvo::demux::context();
  if (!ctx) return MPEGDEMUX_ERR_NOT_INITIALISED;
  std::lock_guard<std::mutex> lock(ctx->clock.mutex);
  // Read before paused is set; afterwards read_locked would only return the value stored by an
  // earlier read.
  int64_t value = kvo::demux::read_locked(ctx->clock);
  ctx->clock.paused = 1;
  ctx->clock.base_pcr = value;
  // Makes the first read after MpegDemux_resumeStc take a new wall base.
  ctx->clock.base_wall = 0;
  return MPEGDEMUX_OK;
}

int MpegDemux_resumeStc() {
  kvo::demux::Context* ctx = kvo::demux::context();
  if (!ctx) return MPEGDEMUX_ERR_NOT_INITIALISED;
  std::lock_guard<std::mutex> lock(ctx->clock.mutex);
  ctx->clock.paused = 0;
  return MPEGDEMUX_OK;
}
