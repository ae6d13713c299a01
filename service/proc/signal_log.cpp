/*
 * Keeps a single process-wide log of tuner readings. Opening it creates a file named after the
 * broadcast time and queues a CSV header; each reading handed in later is thinned by time,
 * formatted as one line and queued on a stream writer, whose own thread does the disk work. The
 * calls share one global state, and its mutex guards the writer pointer so that a close cannot
 * release the writer while a record is being queued. A debug switch prints readings to the console
 * too, even with no file open.
 */
#include "service/proc/signal_log.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "service/proc/stream_writer.h"
#include "si/db/epg_db.h"

namespace {

struct SignalLog {
  int debug = 0;
  // Null means that no log is open. The pointer is owned here and given up only through
  // StreamWriter_Close.
  StreamWriter* writer = nullptr;
  uint32_t written = 0;
  // Stays set after a close, because the closing messages name the file once the writer is gone.
  char path[64] = {};
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  int interval = 1;
  // Broadcast seconds at the last log_signal_write call that got a time, including calls whose
  // reading was then dropped.
  int64_t previous = 0;
};

SignalLog g_log;

// The 26 names must stay in step with the record format in log_signal_write: seven columns filled
// with constant zeros, the time, then 18 values.
constexpr const char* kHeader =
    "#0,UTCExtra,LSI,ConfInd,UTCFlag,MJD,UTC,LocalTime,frequency,snr,rssi,rfLoopGain,bbLoopGain,"
    "tmccLock,mer0,vBer0,pcber0,tsper0,mer1,vBer1,pcber1,tsper1,mer2,vBer2,pcber2,tsper2\n";

}  // namespace

int log_signal_init() {
  g_log.interval = 1;
  g_log.previous = 0;
  return pthread_mutex_init(&g_log.mutex, nullptr);
}

void log_signal_deinit() {
  pthread_mutex_lock(&g_log.mutex);
  if (g_log.writer != nullptr) {
    // The writer's thread never takes this mutex, so waiting for it to finish while holding the
    // lock cannot deadlock.
    StreamWriter_Close(g_log.writer);
    g_log.writer = nullptr;
  }
  pthread_mutex_unlock(&g_log.mutex);
  pthread_mutex_destroy(&g_log.mutex);
  pthread_mutex_init(&g_log.mutex, nullptr);
}

int log_signal_open() {
  printf("[%s]\n", "log_signal_open");
  pthread_mutex_lock(&g_log.mutex);
  if (g_log.writer != nullptr) {
    printf("[%s] already opened. Filename[%s]\n", "log_signal_open", g_log.path);
    pthread_mutex_unlock(&g_log.mutex);
    return -2;
  }
  int mjd, year, month, day, hour, minute, second, ms;
  // The file name is built from this time, so without it no file is created.
  if (kvo_db_get_pvl_time(&mjd, &year, &month, &day, &hour, &minute, &second, &ms) != 0) {
    printf("[%s] time is not set.\n", "log_signal_open");
    pthread_mutex_unlock(&g_log.mutex);
    return -3;
  }
  printf("[%s] start\n", "log_signal_open");
  g_log.written = 0;
  char name[48];
  // 5 March 2024, 07:08:09 gives "log_240305_070809.log".
  snprintf(name, sizeof name, "%s_%02d%02d%02d_%02d%02d%02d.%s", "log", (year - 2000) % 100, month,
           day, hour, minute, second, "log");
  // The order is the preference: the second folder is tried only when the file cannot be created
  // in the first.
  for (const char* folder : {"/mnt/SD0/", "/nand1/"}) {
    snprintf(g_log.path, sizeof g_log.path, "%s%s", folder, name);
    g_log.writer = StreamWriter_Open(g_log.path, 0, nullptr, 4096, 2048);
    if (g_log.writer != nullptr) break;
  }
  if (g_log.writer == nullptr) {
    printf("[%s] File open fail.\n", "log_signal_open");
    g_log.path[0] = '\0';
    pthread_mutex_unlock(&g_log.mutex);
    return -1;
  }
  const int n = StreamWriter_Write(g_log.writer, kHeader, static_cast<uint32_t>(strlen(kHeader)));
  if (n > 0) g_log.written += static_cast<uint32_t>(n);
  g_log.interval = 1;
  pthread_mutex_unlock(&g_log.mutex);
  return 0;
}

int log_signal_close() {
  printf("[%s]\n", "log_signal_close");
  pthread_mutex_lock(&g_log.mutex);
  if (g_log.writer == nullptr) {
    printf("[%s] file is not opened\n", "log_signal_close");
    pthread_mutex_unlock(&g_log.mutex);
    return -1;
  }
  const int closed = StreamWriter_Close(g_log.writer);
  // The writer is released even when closing reports a failure, so the pointer is cleared before
  // the result is checked and a new log can be opened either way.
  g_log.writer = nullptr;
  if (closed < 0) {
    printf("[%s] close file [%s] failed: the log is incomplete\n", "log_signal_close", g_log.path);
    pthread_mutex_unlock(&g_log.mutex);
    return -1;
  }
  printf("[%s] finish. close file [%s]\n", "log_signal_close", g_log.path);
  pthread_mutex_unlock(&g_log.mutex);
  return 0;
}

int log_signal_get_status() {
  pthread_mutex_lock(&g_log.mutex);
  int result = 0;
  if (g_log.writer == nullptr) {
    printf("[%s] file is not opened\n", "log_signal_get_status");
    result = -1;
  } else {
    int64_t total = 0;
    // Counts bytes the writer has accepted, which includes those still waiting in its ring.
    StreamWriter_GetWrittenSize(g_log.writer, &total);
    printf("[%s] filename[%s] written_size=%lld\n", "log_signal_get_status", g_log.path,
           static_cast<long long>(total));
  }
  pthread_mutex_unlock(&g_log.mutex);
  return result;
}

int log_signal_debug_toggle() {
  g_log.debug = g_log.debug == 0 ? 1 : 0;
  printf("[%s] f_debug %d\n", "log_signal_debug_toggle", g_log.debug);
  return 0;
}

int log_signal_write(const TunerSignalInfo* info, const int strengths[2]) {
  pthread_mutex_lock(&g_log.mutex);
  // Only a snapshot, to leave early when there is nothing to do. The lock is not held during the
  // time query and the console output, so the pointer is tested again before use.
  const bool open = g_log.writer != nullptr;
  pthread_mutex_unlock(&g_log.mutex);
  if (!open && g_log.debug == 0) return 0;
  int mjd, year, month, day, hour, minute, second, ms;
  if (kvo_db_get_pvl_time(&mjd, &year, &month, &day, &hour, &minute, &second, &ms) != 0) {
    printf("[%s] time is not set.\n", "log_signal_write");
    return -3;
  }
  // Including the day number keeps the count continuous over midnight: 23:59:59 to 00:00:00 is a
  // step of 1. Day 60000 alone is 5184000000 seconds, which needs the 64-bit type.
  const int64_t t = static_cast<int64_t>(mjd) * 86400 + hour * 3600 + minute * 60 + second;
  const int64_t d = t - g_log.previous;
  g_log.previous = t;
  // With an interval of 1, a repeat within the same second gives d = 0 and is dropped, while the
  // next second gives 1 and passes. Steps back of up to 30 seconds are dropped too; a larger one,
  // such as -3600, is taken as a reset clock and logged. Debug output is thinned by the same test.
  if (d >= -30 && d < g_log.interval) return 0;
  static const TunerSignalInfo kNone{};
  // A null reading is still logged, as a line of zero values.
  const TunerSignalInfo& s = info != nullptr ? *info : kNone;
  // The strengths appear only in the console line; the file has no columns for them.
  const int s1 = strengths != nullptr ? strengths[0] : 0;
  const int s2 = strengths != nullptr ? strengths[1] : 0;
  if (g_log.debug != 0)
    printf("%02d:%02d:%02d, %d,%d, %d,%d,%d, %d,%d,%d,%d, %d,%d,%d,%d, %d,%d,%d,%d %d,%d\n", hour,
           minute, second, s.snr, s.rssi, s.rf_loop_gain, s.bb_loop_gain, s.tmcc_lock, s.mer[0],
           s.vber[0], s.pcber[0], s.tsper[0], s.mer[1], s.vber[1], s.pcber[1], s.tsper[1], s.mer[2],
           s.vber[2], s.pcber[2], s.tsper[2], s1, s2);
  pthread_mutex_lock(&g_log.mutex);
  // Reached with no writer when only debug is on, or when the log was closed since the first test.
  if (g_log.writer == nullptr) {
    pthread_mutex_unlock(&g_log.mutex);
    return -1;
  }
  char record[320];
  const int n = snprintf(
      record, sizeof record,
      "0,0,0,0,0,0,0,%04d %02d %02d %02d %02d %02d %04d,%d,%d,%d,%d,%d,%d,%d,%d,%d,"
      "%d,%d,%d,%d,%d,%d,%d,%d,%d\n",
      year, month, day, hour, minute, second, ms, s.frequency, s.snr, s.rssi, s.rf_loop_gain,
      s.bb_loop_gain, s.tmcc_lock, s.mer[0], s.vber[0], s.pcber[0], s.tsper[0], s.mer[1], s.vber[1],
      s.pcber[1], s.tsper[1], s.mer[2], s.vber[2], s.pcber[2], s.tsper[2]);
  // snprintf returns the length the full text would have had, so n is capped at 319 to keep the
  // write inside the buffer.
  const int w = StreamWriter_Write(g_log.writer, record,
                                   static_cast<uint32_t>(std::min<int>(n, sizeof record - 1)));
  if (w > 0) g_log.written += static_cast<uint32_t>(w);
  pthread_mutex_unlock(&g_log.mutex);
  return w < 0 ? -1 : 0;
}
