// The broadcast clock: the last TOT/TDT time and two references (device
// milliseconds and broadcast milliseconds) that let the clock run on the
// device's time between sections. All arithmetic is 64-bit; readers take
// both references under one lock.
#include <sys/time.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "si/db/epg_db.h"
#include "si/si_helpers.h"

namespace {

std::mutex g_clock_mutex;
KVO_PVL_TIME g_time{};
int64_t g_local_ref = 0;
int64_t g_broadcast_ref = 0;
std::atomic<uint16_t> g_present_mjd{0};
std::atomic<int64_t (*)()> g_now{nullptr};

constexpr int64_t kReanchorMs = 2000;

}  // namespace

int64_t kvo_db_get_time_ms() {
  if (auto now = g_now.load()) return now();
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

void kvo_db_set_time_source(int64_t (*now_ms)()) { g_now = now_ms; }

void kvo_db_reset_pvl_time() {
  std::lock_guard<std::mutex> lock(g_clock_mutex);
  g_time = KVO_PVL_TIME{};
  g_local_ref = g_broadcast_ref = 0;
  g_present_mjd = 0;
}

uint16_t kvo_db_get_present_event_mjd() { return g_present_mjd; }
void kvo_db_set_present_event_mjd(uint16_t mjd) { g_present_mjd = mjd; }

int kvo_db_update_pvl_time(const KVO_PVL_TIME* time) {
  if (!time) return -1;
  int64_t now = kvo_db_get_time_ms();
  int64_t b = (static_cast<int64_t>(time->mjd) * 86400 + time->hour * 3600 + time->minute * 60 +
               time->second) *
              1000;
  std::lock_guard<std::mutex> lock(g_clock_mutex);
  int64_t ddiff = b - g_broadcast_ref;
  int64_t sdiff = now - g_local_ref;
  int64_t diff = ddiff - sdiff;
  if (diff < -kReanchorMs || diff > kReanchorMs) {
    std::printf("[%s] Update time Ddiff %lld, Sdiff %lld, diff %lld\n", "kvo_db_update_pvl_time",
                static_cast<long long>(ddiff), static_cast<long long>(sdiff),
                static_cast<long long>(diff));
    g_local_ref = now;
  } else {
    g_local_ref += ddiff;
  }
  g_broadcast_ref = b;
  g_time = *time;
  return 0;
}

namespace {
int update_from_table(const KVO_PVL_TIME* time) {
  if (!time) return 0;
  KVO_PVL_TIME t = *time;
  if (t.mjd == 0 && g_present_mjd != 0) t.mjd = g_present_mjd;
  kvo_db_update_pvl_time(&t);
  return 0;
}
}  // namespace

// The TOT's time is the broadcast's own reference time (JST in Japan,
// Brasília time, UTC-3, in Brazil): the time its EIT start times are given in,
// which the guide shows as they stand. Its local_time_offset entries name the
// zone that time is in; they stay with the TOT information (g_pTotInfo) and do
// not move the clock, so that the clock and the guide read alike.
int kvo_db_update_pvl_time_TOT(const KVO_PVL_TIME* time, const void* /*offsets*/) {
  return update_from_table(time);
}

int kvo_db_update_pvl_time_TDT(const KVO_PVL_TIME* time) { return update_from_table(time); }

int kvo_db_get_pvl_time(int* mjd, int* year, int* month, int* day, int* hour, int* minute,
                        int* second, int* millisecond) {
  int64_t local_ref, broadcast_ref;
  {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    if (g_time.mjd == 0) return -1;
    local_ref = g_local_ref;
    broadcast_ref = g_broadcast_ref;
  }
  int64_t t = kvo_db_get_time_ms() - local_ref + broadcast_ref;
  if (t < 0) t = 0;
  int64_t s = t / 1000;
  int64_t days = s / 86400;
  int64_t rest = s % 86400;
  ISDBT_DATE date{};
  ISDBT_ConvertMJD(&date, static_cast<uint16_t>(days));
  if (mjd) *mjd = static_cast<int>(days);
  if (year) *year = date.year;
  if (month) *month = date.month;
  if (day) *day = date.day;
  if (hour) *hour = static_cast<int>(rest / 3600);
  if (minute) *minute = static_cast<int>(rest % 3600 / 60);
  if (second) *second = static_cast<int>(rest % 60);
  if (millisecond) *millisecond = static_cast<int>(t % 1000);
  return 0;
}

int kvo_db_get_pvl_base_time(int* mjd, int* year, int* month, int* day, int* hour, int* minute,
                             int* second) {
  KVO_PVL_TIME t;
  {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    t = g_time;
  }
  ISDBT_DATE date{};
  ISDBT_ConvertMJD(&date, t.mjd);
  if (mjd) *mjd = t.mjd;
  if (year) *year = date.year;
  if (month) *month = date.month;
  if (day) *day = date.day;
  if (hour) *hour = t.hour;
  if (minute) *minute = t.minute;
  if (second) *second = t.second;
  return 1;
}
