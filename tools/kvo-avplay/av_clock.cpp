#include "tools/kvo-avplay/av_clock.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/kvo_ts_packet.h"
#include "pipeline/demux/tsdemux_api.h"

namespace {

AvClockMode g_mode = AvClockMode::kPts;
std::vector<AvRestart> g_restarts;
std::mutex g_base_mutex;                // a restart's PCR pushed and its offset taken at once
std::atomic<int64_t> g_base_offset{0};  // the offset of the base the pushed PCR is on
std::atomic<int64_t> g_start_ms{-1}, g_first_pts{0};
std::atomic<bool> g_pacing{false};
std::thread g_pacer;

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The header of the packet at p; false when it does not start with the sync byte.
bool header_of(const uint8_t* p, kvo::ts::PacketHeader& h) {
  return kvo::ts::read_header({p, kvo::ts::kPacketSize}, h);
}

// The PCR (ms) of a packet header, or -1.
int64_t pcr_ms(const kvo::ts::PacketHeader& h) { return h.has_pcr ? h.pcr / 300 / 90 : -1; }

// The PCR PID of the program whose PMT lists one of the PIDs; -1 when none.
int32_t find_pcr_pid(const std::vector<uint8_t>& ts, int32_t audio_pid, int32_t video_pid) {
  std::vector<int32_t> pmt_pids;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    const uint8_t* p = &ts[at];
    kvo::ts::PacketHeader h;
    // Section starts without adaptation field.
    if (!header_of(p, h) || !h.payload_unit_start || h.has_adaptation || h.payload_size() == 0)
      continue;
    const size_t start = h.payload_offset + 1 + p[h.payload_offset];  // after the pointer field
    if (start + 12 > 188) continue;
    const uint8_t* s = p + start;
    const size_t length = std::min<size_t>(((s[1] & 0x0F) << 8) | s[2], 188 - start - 3);
    const int32_t pid = h.pid;
    if (length < 13) continue;
    if (pid == 0 && s[0] == 0x00 && pmt_pids.empty()) {
      for (size_t k = 8; k + 4 <= 3 + length - 4; k += 4)
        if ((s[k] << 8 | s[k + 1]) != 0) pmt_pids.push_back(((s[k + 2] & 0x1F) << 8) | s[k + 3]);
    } else if (s[0] == 0x02) {
      bool listed = false;
      for (int32_t m : pmt_pids) listed |= m == pid;
      if (!listed) continue;
      const int32_t pcr_pid = ((s[8] & 0x1F) << 8) | s[9];
      const size_t info = ((s[10] & 0x0F) << 8) | s[11];
      for (size_t k = 12 + info; k + 5 <= 3 + length - 4;
           k += 5 + (((s[k + 3] & 0x0F) << 8) | s[k + 4])) {
        const int32_t es = ((s[k + 1] & 0x1F) << 8) | s[k + 2];
        if (es == audio_pid || es == video_pid) return pcr_pid;
      }
    }
  }
  return -1;
}

// Pushes the stream into the demultiplexer at the pace of its PCR (on the
// line: a restart neither stalls nor rushes it).
void pace(const std::vector<uint8_t>* ts, int32_t pcr_pid) {
  const int64_t began = now_ms();
  int64_t first_pcr = -1;
  size_t from = 0;
  size_t restart = 0;
  int64_t offset = 0;
  for (size_t at = 0; at + 188 <= ts->size() && g_pacing; at += 188) {
    kvo::ts::PacketHeader h;
    if (!header_of(&(*ts)[at], h) || h.pid != pcr_pid) continue;
    const int64_t pcr = pcr_ms(h);
    if (pcr < 0) continue;
    const bool restarts = restart < g_restarts.size() && g_restarts[restart].packet == at / 188;
    if (restarts) offset = g_restarts[restart++].offset_ms;
    if (first_pcr < 0) first_pcr = pcr + offset;
    while (g_pacing && pcr + offset - first_pcr > now_ms() - began) usleep(2000);
    if (restarts) {
      // Up to the restart on the old base, then its PCR and the new offset together.
      TSDEMUXApi_PushData(ts->data() + from, static_cast<uint32_t>(at - from));
      std::lock_guard<std::mutex> lock(g_base_mutex);
      TSDEMUXApi_PushData(ts->data() + at, 188);
      g_base_offset = offset;
    } else {
      TSDEMUXApi_PushData(ts->data() + from, static_cast<uint32_t>(at + 188 - from));
    }
    from = at + 188;
  }
  if (from < ts->size() / 188 * 188)
    TSDEMUXApi_PushData(ts->data() + from, static_cast<uint32_t>(ts->size() / 188 * 188 - from));
}

}  // namespace

const std::vector<AvRestart>& av_clock_find_restarts(const std::vector<uint8_t>& ts,
                                                     int32_t audio_pid, int32_t video_pid) {
  g_restarts.clear();
  const int32_t pcr_pid = find_pcr_pid(ts, audio_pid, video_pid);
  if (pcr_pid < 0) return g_restarts;
  // The PCR expected on the old base where a new one arrives runs on from the
  // last one at the stream's rate (its packets between the last two PCRs):
  // the file's last PCR may come any time before its loop point, not one PCR
  // interval before it.
  int64_t last = -1, offset = 0;
  size_t last_at = 0;
  double ms_per_packet = 0;
  for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
    kvo::ts::PacketHeader h;
    if (!header_of(&ts[at], h) || h.pid != pcr_pid) continue;
    const int64_t pcr = pcr_ms(h);
    if (pcr < 0) continue;
    const size_t packets = (at - last_at) / 188;
    if (last >= 0) {
      // As the demultiplexer's clock takes a new base: 500 ms off where the
      // PCR should have been.
      const int64_t expected = last + std::llround(ms_per_packet * static_cast<double>(packets));
      if (std::llabs(pcr - expected) >= 500) {
        offset += expected - pcr;
        g_restarts.push_back({at / 188, offset});
      } else if (packets > 0) {
        ms_per_packet = static_cast<double>(pcr - last) / static_cast<double>(packets);
      }
    }
    last = pcr;
    last_at = at;
  }
  return g_restarts;
}

int64_t AvFollower::pts_us(int64_t raw_us) {
  if (raw_us <= 0) return raw_us;  // no time stamp
  if (last_us_ >= 0 && std::llabs(raw_us - last_us_) > 500000 && base_ < g_restarts.size()) ++base_;
  last_us_ = raw_us;
  return raw_us + (base_ == 0 ? 0 : g_restarts[base_ - 1].offset_ms * 1000);
}

AvClockCounts& av_clock_counts() {
  static AvClockCounts counts;
  return counts;
}

int64_t av_clock_audio_now() {
  const AvClockCounts& c = av_clock_counts();
  const int64_t pts = c.audio_pts_ms.load();
  const int64_t since = now_ms() - c.audio_checked_ms.load();
  // Buffers come every few tens of ms while the sound plays; none for a
  // while: the sound has ended (or stalls), nothing is being played.
  return pts < 0 || since > 100 ? -1 : pts + since;
}

void av_clock_start_pts(int64_t first_pts_ms) {
  g_mode = AvClockMode::kPts;
  g_first_pts = first_pts_ms;
  g_start_ms = now_ms();
}

bool av_clock_start_pcr(const std::vector<uint8_t>& ts, int32_t audio_pid, int32_t video_pid) {
  const int32_t pcr_pid = find_pcr_pid(ts, audio_pid, video_pid);
  if (pcr_pid < 0) return false;
  if (TSDEMUXApi_Init(0) != 0) return false;
  TSDEMUXApi_SetPCRPID(pcr_pid);
  std::printf("clock: PCR of PID 0x%x\n", static_cast<unsigned>(pcr_pid));
  std::fflush(stdout);
  g_mode = AvClockMode::kPcr;
  g_base_offset = 0;
  g_pacing = true;
  g_pacer = std::thread(pace, &ts, pcr_pid);
  return true;
}

void av_clock_stop() {
  if (!g_pacing.exchange(false)) return;
  g_pacer.join();
  TSDEMUXApi_DeInit();
}

int64_t av_clock_check(int32_t kind, int64_t pts_ms, int32_t) {
  int64_t clock;
  if (g_mode == AvClockMode::kPcr) {
    {
      std::lock_guard<std::mutex> lock(g_base_mutex);
      clock = TSDEMUXApi_GetSTC();
      if (clock != 0) clock += g_base_offset;
    }
    if (clock == 0) return kind == 1 ? 2 : 0;  // no PCR yet: shown unchecked
  } else {
    if (g_start_ms.load() < 0) av_clock_start_pts(pts_ms);
    clock = g_first_pts + (now_ms() - g_start_ms);
  }
  const int64_t reference = clock - 200;
  const int64_t d = pts_ms - reference;
  AvClockCounts& c = av_clock_counts();
  if (kind == 0) {
    if (d >= -500 && d <= 100) {
      ++c.audio_played;
      c.audio_pts_ms = pts_ms;
      c.audio_checked_ms = now_ms();
      return 0;
    }
    if (d >= 101 && d <= 5199) {
      ++c.audio_held;
      return 1;
    }
    ++c.audio_dropped;
    return -1;
  }
  if (kind == 1) {
    if (d >= -500 && d <= 50) return 0;
    if (d >= 51 && d <= 199) return 1;
    if (d >= 200 && d <= 5199) return 3;
    ++c.video_dropped;
    return -1;
  }
  return reference;
}
