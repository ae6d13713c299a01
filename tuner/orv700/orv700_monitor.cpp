// Signal monitoring. The entries that read the chip or the histories take the
// chip's lock first and the histories' lock inside it.
#include "tuner/orv700/orv700_monitor.h"

#include <cstring>
#include <mutex>

#include "tuner/orv700/orv700_api.h"
#include "tuner/orv700/orv700_core.h"
#include "tuner/orv700/orv700_os.h"

namespace {

// Turns raw mailbox readings into smoothed signal figures for each device and singles out
// diversity devices that receive far worse than the best one. A status read collects the readings,
// compares packet and error counters with those of the read before, averages the results over four
// values and keeps the record in the history. The strength and diversity steps then work on the
// records the caller hands back, so they come after the status reads. A reset drops the histories,
// so that figures from before it don't mix with later ones.
constexpr uint32_t kMer[60] = {
    29,   36,   41,    46,    51,    57,    64,    72,    81,    91,    102,   114,
    128,  143,  161,   180,   202,   227,   255,   286,   320,   360,   403,   453,
    508,  570,  639,   717,   804,   902,   1012,  1136,  1274,  1430,  1604,  1800,
    2020, 2266, 2542,  2853,  3200,  3591,  4029,  4521,  5072,  5691,  6385,  7164,
    8039, 9019, 10120, 11355, 12740, 14294, 16038, 17995, 20191, 22655, 25419, 28521};
// Lower bounds in ascending order, which step_of relies on. They grow tenfold every ten entries:
// 1280, 12800, 128000 and 1280000 are at indexes 10, 20, 30 and 40.
constexpr uint32_t kSnr[50] = {
    102,     162,     203,     256,     322,     405,     510,     642,     808,     1017,
    1280,    1612,    2029,    2554,    3216,    4048,    5096,    6416,    8077,    10168,
    12800,   16115,   20287,   25540,   32153,   40478,   50958,   64152,   80763,   101675,
    128000,  161143,  202867,  255394,  321522,  404772,  509578,  641520,  807626,  1016741,
    1280000, 1611425, 2028664, 2553936, 3215215, 4047716, 5095772, 6415197, 8076255, 10167402};

constexpr int kWindow = 4;
constexpr int kRssiWindow = 15;

// Running averages of one figure over the last four values.
struct Average {
  int32_t values[kWindow] = {};
  int32_t filled = 0;
  int32_t next = 0;
  // Until four values are in, the average covers just those pushed so far. Pushing 10, 20, 30, 40,
  // 50 gives 10, 15, 20, 25 and then 35, because 50 replaces 10.
  int32_t push(int32_t v) {
    values[next] = v;
    next = (next + 1) % kWindow;
    if (filled < kWindow) ++filled;
    int64_t sum = 0;
    for (int i = 0; i < filled; ++i) sum += values[i];
    return static_cast<int32_t>(sum / filled);
  }
};

struct DeviceHistory {
  Average pcber[3], mer[3], vber[3], tsper[3], snr, rssi;
  // Starts at the worst values, the same caps that Orv700MonitorGetStatus applies to vber and
  // tsper.
  int32_t last_vber[3] = {500, 500, 500};
  int32_t last_tsper[3] = {50000, 50000, 50000};
  Orv700LayerCounters previous[3] = {};
  int32_t counter_restart[3] = {};
  Orv700DeviceStatus record{};
};

struct DiversityHistory {
  int32_t rssi[ORV700_MAX_DEVICES][kRssiWindow] = {};
  int32_t average[ORV700_MAX_DEVICES] = {};
  int32_t filled = 0;
  int64_t last_ms = 0;
  bool clock_started = false;
};

// The histories: the signal reader (the process layer's task thread) updates
// them while a tune (the message thread, a scan, a handover search) resets
// them. One lock, held across a reading's mailbox calls.
std::mutex g_history_mutex;
DeviceHistory g_history[ORV700_MAX_MODULES][ORV700_MAX_DEVICES];
DiversityHistory g_diversity[ORV700_MAX_MODULES];

bool valid(int32_t module, int32_t device) {
  return module >= 0 && module < ORV700_MAX_MODULES && device >= 0 && device < ORV700_MAX_DEVICES;
}

// Gives the index of the last entry not above the reading, so 320 in kMer gives 20. Readings below
// the first entry give 0, and those from the last entry on give top.
int32_t step_of(const uint32_t* table, int n, uint32_t reading, int32_t top) {
  if (reading == 0 || reading < table[0]) return 0;
  if (reading >= table[n - 1]) return top;
  for (int k = 0; k < n - 1; ++k)
    if (reading >= table[k] && reading < table[k + 1]) return k;
  return 0;
}

int32_t mailbox(int32_t module, int32_t device, uint32_t command, Orv700MailboxReply* reply) {
  Orv700DeviceHandle* h = Orv700Device(module, device);
  if (!h || !h->attached) return -5;
  return Orv700MailboxTxRx(h, command, nullptr, 0, reply);
}

}  // namespace

extern "C" {

int32_t Orv700MerStep(uint32_t reading) { return step_of(kMer, 60, reading, 60); }
int32_t Orv700SnrStep(uint32_t reading) { return step_of(kSnr, 50, reading, 50); }

// The gains count against the signal level, in hundredths. For type 1 with gains 100 and 50 it is
// (1450 - 3300 - 900) / 100 = -27, since the division drops the fraction. The result is held
// within -105 to 3.
int32_t Orv700RssiFrom(int32_t baseband_type, uint8_t bb_gain, uint8_t rf_gain) {
  int32_t v;
  if (baseband_type == 1 || baseband_type == 2)
    v = (1450 - 33 * bb_gain - 18 * rf_gain) / 100;
  else
    v = (1800 - 33 * bb_gain - 20 * rf_gain) / 100;
  if (v < -105) v = -105;
  if (v > 3) v = 3;
  return v;
}

// The tests run from worst to best, so the first match decides. pcber matters only once vber is
// below 1: vber 10 gives 45 whatever pcber is, while vber 0 with pcber 300 gives 80.
int32_t Orv700StrengthFrom(int32_t vber, int32_t pcber) {
  if (vber > 499) return 0;
  if (vber > 419) return 5;
  if (vber > 359) return 10;
  if (vber > 299) return 15;
  if (vber > 199) return 20;
  if (vber > 99) return 25;
  if (vber > 79) return 30;
  if (vber > 59) return 35;
  if (vber > 29) return 40;
  if (vber > 9) return 45;
  if (vber > 7) return 50;
  if (vber > 5) return 55;
  if (vber > 3) return 60;
  if (vber >= 1) return 65;
  if (pcber > 800) return 70;
  if (pcber > 400) return 75;
  if (pcber > 200) return 80;
  if (pcber > 100) return 85;
  if (pcber > 50) return 90;
  if (pcber < 26) return 100;
  return 95;
}

int32_t Orv700GetRssi(int32_t module, int32_t, Orv700DeviceStatus* status) {
  // Orv700MonitorGetStatus calls this with the chip lock already held, so the lock must allow the
  // same thread to take it again.
  const Orv700ChipGuard chip;
  const Orv700ModuleState* st = Orv700ApiModuleState(module < ORV700_API_MODULES ? module : 0);
  const int32_t type = st ? st->entries[0].baseband_type : -1;
  if (type > 4 || type < 0) {
    Orv700OsPrintError("[ORV700] No baseband name selected\n");
    return -1;
  }
  return status ? Orv700RssiFrom(type, status->bb_loop_gain, status->rf_loop_gain) : -1;
}

int32_t Orv700MonitorReadMailboxList(int32_t module, int32_t device, Orv700MailboxListItem* list,
                                     int32_t count) {
  const Orv700ChipGuard chip;
  if (!list || count < 0) return -1;
  for (int32_t i = 0; i < count; ++i) {
    Orv700MailboxReply reply{};
    const int32_t rc = mailbox(module, device, list[i].command, &reply);
    if (rc != 0) return rc;
    // Copies the whole data array whatever the reply's word count, so each reply_words buffer must
    // have room for all of it.
    if (list[i].reply_words) std::memcpy(list[i].reply_words, reply.data, sizeof reply.data);
  }
  return 0;
}

int32_t Orv700MonitorGetStatus(int32_t module, int32_t device, Orv700DeviceStatus* status) {
  const Orv700ChipGuard chip;
  if (!valid(module, device) || !status) return -1;
  std::lock_guard<std::mutex> history_lock(g_history_mutex);
  DeviceHistory& hist = g_history[module][device];
  // Works on a copy: if a mailbox call fails, neither the stored record nor the caller's status
  // changes, and no average takes in a value.
  Orv700DeviceStatus s = hist.record;
  Orv700MailboxReply reply{};
  int32_t rc = mailbox(module, device, 0x8800, &reply);
  if (rc != 0) return rc;
  s.snr_reading = reply.data[0];
  rc = mailbox(module, device, 0x9001, &reply);
  if (rc != 0) return rc;
  for (int i = 0; i < 3; ++i) s.mer_reading[i] = static_cast<uint16_t>(reply.data[i]);
  rc = mailbox(module, device, 0x806, &reply);
  if (rc != 0) return rc;
  s.rf_loop_gain = static_cast<uint8_t>(reply.data[0]);
  s.bb_loop_gain = static_cast<uint8_t>(reply.data[0] >> 8);

  if (device == 0) {
    for (int l = 0; l < 3; ++l) {
      rc = mailbox(module, device, 0x1000u + static_cast<uint32_t>(l), &reply);
      if (rc != 0) return rc;
      Orv700LayerReading& r = s.layer[l];
      r.pre_viterbi = static_cast<uint16_t>(reply.data[0]);
      r.bit_errors = static_cast<uint64_t>(reply.data[2]) << 32 | reply.data[1];
      r.error_packets = reply.data[3];
      r.packets = reply.data[4];
      Orv700LayerCounters& prev = hist.previous[l];
      // A count that fell has either wrapped or restarted. If the old one had its top bit set, as
      // 4000000000 has, it is taken as a 32-bit wrap and the rates are measured from zero. A fall
      // from 5000 to 20 is a restart, and the flag stays set until the packet count changes again.
      if (r.packets != prev.packets) {
        hist.counter_restart[l] = 0;
        if (r.packets != 0 && r.packets < prev.packets) {
          if (static_cast<int32_t>(prev.packets) < 0)
            prev = Orv700LayerCounters{};
          else
            hist.counter_restart[l] = 1;
        } else if (r.packets == 0 && prev.packets != 0) {
          hist.counter_restart[l] = 1;
        }
      }
    }
  }
  for (int l = 0; l < 3; ++l) {
    s.mer[l] = hist.mer[l].push(Orv700MerStep(s.mer_reading[l]));
    // The layer counters were read for device 0 alone, so the other devices get no error rates.
    if (device != 0) continue;
    const Orv700LayerReading& r = s.layer[l];
    Orv700LayerCounters& prev = hist.previous[l];
    // Scales the 16-bit fraction to parts per 100000, so 655 gives 999.
    int64_t pcber = static_cast<int64_t>(r.pre_viterbi) * 100000 / 65536;
    if (pcber > 20000) pcber = 20000;
    s.pcber[l] = hist.pcber[l].push(static_cast<int32_t>(pcber));
    int32_t vber, tsper;
    if (hist.counter_restart[l] || r.packets == 0) {
      vber = 500;
      tsper = 50000;
    } else if (r.packets == prev.packets) {
      // No packets arrived since the last read, so there is nothing to divide by; the last
      // unaveraged rates are used again.
      vber = hist.last_vber[l];
      tsper = hist.last_tsper[l];
    } else {
      const uint64_t dp = r.packets - prev.packets;
      const uint64_t de = r.error_packets - prev.error_packets;
      const uint64_t db = r.bit_errors - prev.bit_errors;
      // Each failed packet weighs as 32 bit errors. With 1000 new packets, 2 of them failed, and
      // 100 bit errors, this is 164 * 100000 / 1632000 = 10, and tsper below becomes 200. dp can't
      // be 0, as equal counts were handled above.
      uint64_t v = (db + 32 * de) * 100000 / (dp * 1632);
      if (v > 500) v = 500;
      uint64_t t = de * 100000 / dp;
      if (t > 50000) t = 50000;
      vber = static_cast<int32_t>(v);
      tsper = static_cast<int32_t>(t);
    }
    hist.last_vber[l] = vber;
    hist.last_tsper[l] = tsper;
    s.vber[l] = hist.vber[l].push(vber);
    s.tsper[l] = hist.tsper[l].push(tsper);
    // Stored even after a restart, so the next read measures from the new counts.
    prev = {r.bit_errors, r.error_packets, r.packets};
    s.previous[l] = prev;
    s.counter_restart[l] = hist.counter_restart[l];
  }
  Orv700DeviceHandle* h = Orv700Device(module, device);
  uint8_t lock = 0;
  if (h && h->attached) Orv700RegRead8(h, 11, &lock);
  Orv700ApiParseLockStatus(s.lock, lock);
  s.snr = hist.snr.push(Orv700SnrStep(s.snr_reading));
  // Needs the two loop gains already unpacked into s.
  s.rssi = Orv700GetRssi(module, device, &s);
  s.rssi_average = hist.rssi.push(s.rssi);
  hist.record = s;
  *status = s;
  return 0;
}

// Takes no lock because it touches just the caller's records. Sizes are in bytes, and a trailing
// part of a record is ignored.
int32_t Orv700MonitorAggregate(int32_t, Orv700DeviceStatus* records, int32_t total_size) {
  if (!records || total_size < static_cast<int32_t>(sizeof(Orv700DeviceStatus))) return 0;
  const int32_t n = total_size / static_cast<int32_t>(sizeof(Orv700DeviceStatus));
  bool locked = false;
  for (int32_t i = 0; i < n; ++i) locked = locked || records[i].lock[4];
  int32_t strength[3] = {0, 0, 0};
  // One locked device is enough, but the figures come from record 0, which must be device 0 as it
  // alone carries error rates. The same strengths go into each record, zeros if no device is
  // locked.
  if (locked)
    for (int l = 0; l < 3; ++l)
      strength[l] = Orv700StrengthFrom(records[0].vber[l], records[0].pcber[l]);
  for (int32_t i = 0; i < n; ++i) std::memcpy(records[i].strength, strength, sizeof strength);
  return 0;
}

int32_t Orv700MonitorSmooth(int32_t module, Orv700DeviceStatus* records, int32_t total_size) {
  const Orv700ChipGuard chip;
  if (!records || module < 0 || module >= ORV700_MAX_MODULES) return -1;
  const int32_t n = total_size / static_cast<int32_t>(sizeof(Orv700DeviceStatus));
  if (n < 2 || n > 4) return -1;
  std::lock_guard<std::mutex> history_lock(g_history_mutex);
  DiversityHistory& d = g_diversity[module];
  // Raised before the averaging, so the divisor is at least 1 even right after filled was set back
  // to 0.
  if (d.filled < kRssiWindow) ++d.filled;
  for (int32_t i = 0; i < n; ++i) {
    for (int k = kRssiWindow - 1; k > 0; --k) d.rssi[i][k] = d.rssi[i][k - 1];
    d.rssi[i][0] = records[i].rssi;
    int64_t sum = 0;
    for (int k = 0; k < d.filled; ++k) sum += d.rssi[i][k];
    d.average[i] = static_cast<int32_t>(sum / d.filled);
  }
  const int64_t now = Orv700OsGetTickMs();
  // The first call after a reset just starts the clock, so no decision rests on a single reading.
  if (!d.clock_started) {
    d.clock_started = true;
    d.last_ms = now;
    return 0;
  }
  if (now - d.last_ms <= 1500) return 0;
  d.last_ms = now;
  // Older readings stay in the array but no longer count, so each decision uses what arrived since
  // the one before, at most 15 readings.
  d.filled = 0;
  int32_t best = -105;
  for (int32_t i = 0; i < n; ++i)
    if (d.average[i] > best) best = d.average[i];
  // A device is marked when its average is at least 40 below the best: with a best of -30, -70 is
  // marked and -69 isn't. Writing the setting for each device also lifts the mark from one that
  // recovered.
  for (int32_t i = 0; i < n; ++i)
    Orv700DiversityUnlockEnforce(module, i, d.average[i] < best - 39 ? 1 : 0);
  return 0;
}

int32_t Orv700MonitorReset(int32_t module, int32_t device) {
  const Orv700ChipGuard chip;
  if (!valid(module, device)) return -1;
  std::lock_guard<std::mutex> history_lock(g_history_mutex);
  g_history[module][device] = DeviceHistory{};
  // Clears the diversity readings of the whole module, not just of this device, and restarts its
  // clock.
  g_diversity[module] = DiversityHistory{};
  return 0;
}

}  // extern "C"
