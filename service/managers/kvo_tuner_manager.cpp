// The tuner manager: tuner calls through the interface layer, the scans and
// the handover search.
#include "service/managers/kvo_tuner_manager.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pipeline/graph/kvo_pvl_api.h"
#include "service/managers/kvo_demux_manager.h"
#include "service/managers/kvo_demux_manager_internal.h"
#include "si/db/channel_db.h"
#include "si/region_tables.h"
#include "si/si_state.h"

std::atomic<int> giTunerScanStop{0};

namespace {

TunerHandoverLists g_lists = {};
constexpr int kReferenceFrequency = 473143;  // the plan channel the terrestrial entries count from
constexpr int kMaxTerrestrialEntries = 58;
constexpr int kMaxListEntries = 128;

kvo_manager_hooks up() { return kvo_demux::hooks(); }

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void progress(int value, int channel) {
  const kvo_manager_hooks h = up();
  if (h.searching_progress != nullptr) h.searching_progress(value, channel);
}

}  // namespace

void kvo_tuner_set_scan_stop() { giTunerScanStop = 1; }
void kvo_tuner_clear_scan_stop() { giTunerScanStop = 0; }
int kvo_tuner_get_scan_stop() { return giTunerScanStop; }

int kvo_tuner_event(intptr_t, intptr_t, intptr_t) { return 0; }

int kvo_manager_tuner_init(int mode) {
  KVO_PvL_TUNER_Init(1, static_cast<uint32_t>(mode));
  KVO_PvL_TUNER_RegisterEventCallback(kvo_tuner_event);
  return 0;
}

int kvo_manager_tuner_deinit() { return 0; }

namespace {

// What the manager last did to the device: a tune that fails while it is
// closed or never opened is the device's failure, not a frequency without
// a broadcast.
enum class Device { untouched, open, open_failed, closed };
std::atomic<Device> g_device{Device::untouched};

}  // namespace

int kvo_tuner_open(int country) {
  giTunerScanStop = 0;
  int32_t record[2] = {country, 1};
  const int rc = KVO_PvL_TUNER_Open(record);
  if (rc != 0) printf("error in %s \n", "kvo_tuner_open");
  g_device = rc == 0 ? Device::open : Device::open_failed;
  return rc;
}

int kvo_tuner_close() {
  const int rc = KVO_PvL_TUNER_Close();
  if (rc != 0) printf("error in %s \n", "kvo_tuner_close");
  g_device = Device::closed;
  return rc;
}

const char* kvo_tuner_fault() {
  if (g_device == Device::open_failed || kvo_pvl_tuner_failed() != 0)
    return "the tuner could not be opened";
  if (g_device == Device::closed) return "the tuner is switched off";
  return nullptr;
}

namespace {

bool in_selected_range(int channel) {
  int32_t range[3] = {};
  return KVO_PvL_TUNER_GetChannelRange(range) == 0 && channel >= range[0] && channel <= range[1];
}

// A tune takes the band range its channel belongs to: a search leaves its own
// band selected (the handover's UHF, the last band of a scan), and the plan
// has no frequency for an index outside the selected range.
void select_band_of(int channel) {
  if (in_selected_range(channel)) return;
  int32_t count = 0;
  if (KVO_PvL_TUNER_GetBandCount(&count) != 0) return;
  for (int32_t i = 0; i < count && i < 32; ++i) {
    kvo_tuner_set_band(i);
    if (in_selected_range(channel)) return;
  }
}

}  // namespace

int kvo_tuner_select_channel(int channel) {
  select_band_of(channel);
  const int64_t t0 = now_ms();
  const int rc = KVO_PvL_TUNER_SetChannel(channel);
  printf("[%s] set (%d)ch elapsed (%d)mS \n", "kvo_tuner_select_channel", channel,
         static_cast<int>(now_ms() - t0));
  if (rc != 0) printf("error in %s \n", "kvo_tuner_select_channel");
  return rc;
}

int kvo_tuner_select_channel_NoWaitLock(int channel) {
  select_band_of(channel);
  const int rc = KVO_PvL_TUNER_SetChannel_NoWaitLock(channel);
  if (rc != 0) printf("error in %s \n", "kvo_tuner_select_channel_NoWaitLock");
  return rc;
}

int kvo_tuner_set_band(int band) {
  KVO_PvL_TUNER_SetFrequencyBand(band);
  return 0;
}

int kvo_tuner_set_country_code(int country) {
  KVO_PvL_TUNER_SetCountryCode(country);
  // The broadcasts of the country's plan are read with its text rules (a
  // Brazilian scan files Brazilian names).
  ISDBT_TSPARSE_SetTextCountry(country == 0 ? 8 : 0);
  return 0;
}

int kvo_tuner_get_lock_status(int32_t* out) { return KVO_PvL_TUNER_GetLockStatus(out); }
int kvo_tuner_get_emergency_flag(int32_t* out) { return KVO_PvL_TUNER_GetEmergencyFlag(out); }
int kvo_tuner_get_country_code(int32_t* out) { return KVO_PvL_TUNER_GetCountryCode(out); }
int kvo_tuner_get_signal_info(void* query) {
  return KVO_PvL_TUNER_GetSignalInfo(static_cast<pvl_signal_query*>(query));
}

int kvo_tuner_get_signal_strength() {
  pvl_signal_query q{};
  KVO_PvL_TUNER_GetSignalInfo(&q);
  return q.one_seg_strength == -1 ? q.full_seg_strength : q.one_seg_strength;
}

// ---------------------------------------------------------------------------
// Scans
// ---------------------------------------------------------------------------
namespace {

struct BandScan {
  int result = 0;
  // Why the tuner or the TS input failed on the way, else null.
  const char* tuner_fault = nullptr;
};
BandScan band_scan(int country, uint32_t band_mask, const char* name, bool rescan);

// Ends the new list of a whole scan: committed only when the scan ran to its
// end on a working tuner and found channels; otherwise the stored list stays.
// The value 116 carries: 0 the scan ran, -1 it could not run or store.
int end_list(const char* fn, const BandScan& scan) {
  if (scan.tuner_fault != nullptr) {
    kvo_db_end_channel_list(0);
    printf("[%s] %s: the scan is given up, the stored list stays\n", fn, scan.tuner_fault);
    return -1;
  }
  if (giTunerScanStop != 0) {
    kvo_db_end_channel_list(0);
    printf("[%s] stopped before its end: the stored list stays\n", fn);
    return 0;
  }
  if (kvo_db_channel_list_count() == 0) {
    kvo_db_end_channel_list(0);
    printf("[%s] no channel found: the stored list stays\n", fn);
    return 0;
  }
  if (kvo_db_end_channel_list(1) != 0) {
    printf("[%s] the new list could not be stored\n", fn);
    return -1;
  }
  return 0;
}

}  // namespace

int kvo_manager_tuner_scan(int type, int country, uint32_t band_mask) {
  const char* fn = "kvo_manager_tuner_scan";
  int result;
  int done = 0;  // nothing to store for a refused type
  if (type != 0) {
    printf("Invalid scan type = %d \n", type);
    result = -1;
  } else if (const char* fault = kvo_tuner_fault()) {
    // Refused before the list is touched.
    printf("[%s] %s: no scan, the stored list stays\n", fn, fault);
    result = -1;
    done = -1;
  } else if (kvo_db_begin_channel_list() != 0) {
    // Nothing found could be kept: the stored list is not touched and the
    // scan is not run.
    printf("[%s] the channel store cannot be written: no scan\n", fn);
    result = -1;
    done = -1;
  } else {
    // The new list is written beside the stored one and replaces it in one
    // commit at the scan's end: a process killed during the scan leaves the
    // old list whole, and so do a scan stopped before its end, one whose
    // tuner failed and one that found nothing.
    DeleteDB_Table();
    const BandScan scan = band_scan(country, band_mask, "kvo_manager_tuner_init_scan", false);
    result = scan.result;
    done = end_list(fn, scan);
  }
  printf("[kvo_manager_tuner_scan] %d\n", result);
  const kvo_manager_hooks h = up();
  if (h.searching_done != nullptr) h.searching_done(done);
  return done != 0 ? -1 : result;
}

namespace {

// The tuner's plan as its first and last channel index; false without a tuner.
bool plan_range(int32_t* first, int32_t* last) {
  return KVO_PvL_TUNER_GetMinChannel(first) == 0 && KVO_PvL_TUNER_GetMaxChannel(last) == 0;
}

}  // namespace

bool kvo_tuner_channel_in_plan(int channel) {
  int32_t first = 0, last = -1;
  return plan_range(&first, &last) && channel >= first && channel <= last;
}

bool kvo_tuner_channel_outside_plan(int channel) {
  // No plan to judge by: the set goes on and fails where it fails.
  int32_t first = 0, last = -1;
  return plan_range(&first, &last) && (channel < first || channel > last);
}

namespace {

// A tune that failed on a device that is off or never opened.
bool device_failed(BandScan& scan, const char* name, int channel) {
  scan.tuner_fault = kvo_tuner_fault();
  if (scan.tuner_fault != nullptr)
    printf("[%s] ch %d not tuned: %s\n", name, channel, scan.tuner_fault);
  return scan.tuner_fault != nullptr;
}

// Both scans of the band plan; the re-scan skips the channels stored.
BandScan band_scan(int country, uint32_t band_mask, const char* name, bool rescan) {
  BandScan scan;
  const auto failed = [&](int rc) {
    printf("error in %s \n", name);
    // The plan is read from the device: a read that fails is its fault.
    scan.tuner_fault = kvo_tuner_fault();
    if (scan.tuner_fault == nullptr) scan.tuner_fault = "the tuner does not answer";
    scan.result = rc;
    return scan;
  };
  kvo_tuner_set_country_code(country);
  int32_t count = 0, min_index = 0, max_index = 0;
  int rc = KVO_PvL_TUNER_GetBandCount(&count);
  if (rc == 0) rc = KVO_PvL_TUNER_GetMaxChannel(&min_index);
  if (rc == 0) rc = KVO_PvL_TUNER_GetMinChannel(&max_index);
  if (rc != 0) return failed(rc);
  int total = 0;
  for (int32_t i = 0; i < count && i < 32; ++i) {
    if (!(band_mask & (1u << i))) continue;
    kvo_tuner_set_band(i);
    int32_t range[3] = {};
    rc = KVO_PvL_TUNER_GetChannelRange(range);
    if (rc != 0) return failed(rc);
    if (range[0] < min_index) min_index = range[0];
    if (range[1] > max_index) max_index = range[1];
    total += range[1] - range[0] + 1;
  }
  const kvo_manager_hooks h = up();
  if (h.searching_min_max != nullptr) h.searching_min_max(min_index, max_index);
  int n = 0;
  for (int32_t i = 0; i < count && i < 32; ++i) {
    if (!(band_mask & (1u << i))) continue;
    kvo_tuner_set_band(i);
    int32_t range[3] = {};
    rc = KVO_PvL_TUNER_GetChannelRange(range);
    if (rc != 0) return failed(rc);
    std::vector<int> stored;
    if (rescan) {
      const int c = kvo_db_get_channel_count();
      if (c < 0) {
        printf("[%s] allocation error\n", name);
        scan.result = -1;
        return scan;
      }
      stored.assign(static_cast<size_t>(c), 0);
      if (c > 0 && kvo_db_get_channel_data(stored.data(), c) < 0) {
        printf("[%s] kvo_db_get_channel_data error\n", name);
        scan.result = -1;
        return scan;
      }
    }
    for (int32_t ch = range[0]; ch <= range[1] && giTunerScanStop == 0; ++ch) {
      ++n;
      bool skip = false;
      for (int s : stored) skip |= s == ch;
      if (!skip) {
        scan.result = kvo_tuner_select_channel(ch);
        // No lock on a frequency is no broadcast there; a device that
        // fails ends the scan: no channel after it could be found.
        if (scan.result != 0 && device_failed(scan, name, ch)) return scan;
        if (scan.result == 0) {
          kvo_manager_demux_set_scan_info(ch, 0, range[2]);
          const int found = kvo_demux_channel_scan(0, ch, country);
          if (found == KVO_DEMUX_SCAN_NO_INPUT) {
            // Nothing can be found without the stream: the scan ends here.
            scan.tuner_fault = "the TS input does not start";
            scan.result = -1;
            return scan;
          }
          if (found != 0) scan.result = -1;
        }
      }
      progress(total > 0 ? 100 * n / total : 100, ch);
      if (!rescan) usleep(20000);
    }
  }
  return scan;
}

}  // namespace

int kvo_manager_tuner_init_scan(int country, uint32_t band_mask) {
  return band_scan(country, band_mask, "kvo_manager_tuner_init_scan", false).result;
}

int kvo_manager_tuner_re_scan(int country, uint32_t band_mask) {
  return band_scan(country, band_mask, "kvo_manager_tuner_re_scan", true).result;
}

int kvo_manager_tuner_region_scan(int country, int area_code) {
  if (area_code < 10 || area_code > 62) {
    printf("[%s] Areacode must be %d ~ %d \n", "kvo_manager_tuner_region_scan", 10, 62);
    return -1;
  }
  kvo_tuner_set_country_code(country);
  const int area = area_code - 10;
  const int count = ISDBT_Get_PresetAreaChannelCount(area);
  if (count <= 0 || giTunerScanStop) return 0;
  int result = 0;
  for (int i = 0; i < count && giTunerScanStop == 0; ++i) {
    const int ch = ISDBT_Get_PresetAreaChannelNumber(i, area);
    if (ch < 0) continue;
    result = kvo_tuner_select_channel(ch);
    if (result == 0) {
      kvo_manager_demux_set_scan_info(ch, 0, country);
      if (kvo_demux_channel_scan(0, ch, country) != 0) result = -1;
    }
    progress(100 * (i + 1) / count, ch);
  }
  return result;
}

int kvo_tuner_scan_one_channel(int channel, int country) {
  if (giTunerScanStop) {
    printf("[%s] giTunerScanStop = 1\n", "kvo_tuner_scan_one_channel");
    return 0;
  }
  kvo_tuner_set_country_code(country);
  const int rc = kvo_tuner_select_channel(channel);
  if (rc != 0) return rc;
  kvo_manager_demux_set_scan_info(channel, 0, country);
  return kvo_demux_channel_scan(0, channel, country) != 0 ? -1 : 0;
}

int kvo_pvl_proc_scan_one_steps(int channel, int country) {
  const int rc = kvo_tuner_scan_one_channel(channel, country);
  progress(100, channel);
  return rc;
}

void kvo_pvl_proc_scan_one_done(bool ok) {
  const kvo_manager_hooks h = up();
  if (h.searching_single_done != nullptr) h.searching_single_done(ok ? 1 : 0);
}

int kvo_pvl_proc_scan_one(int channel, int country) {
  const int rc = kvo_pvl_proc_scan_one_steps(channel, country);
  kvo_pvl_proc_scan_one_done(rc == 0 && giTunerScanStop == 0);
  return rc;
}

// ---------------------------------------------------------------------------
// Handover
// ---------------------------------------------------------------------------
const TunerHandoverLists& kvo_manager_tuner_handover_lists() { return g_lists; }

namespace {

// The store's extended broadcaster block in the database's stored form (type
// at byte 0, broadcaster id at 2-3 little-endian, count at 4, ids from 5).
bool store_affiliation(uint8_t out[1030]) {
  ISDBT_DESC_EXT_BROADCASTER d{};
  if (ISDBT_TSPARSE_GetDescInfo(9, &d) != 1) return false;
  memset(out, 0, 1030);
  out[0] = d.broadcaster_type;
  out[2] = static_cast<uint8_t>(d.terrestrial_broadcaster_id);
  out[3] = static_cast<uint8_t>(d.terrestrial_broadcaster_id >> 8);
  out[4] = d.affiliation_count;
  memcpy(out + 5, d.affiliation_ids, std::min<size_t>(d.affiliation_count, 1024));
  return true;
}

bool store_terrestrial(uint8_t out[64]) {
  ISDBT_DESC_TERRESTRIAL d{};
  if (ISDBT_TSPARSE_GetDescInfo(8, &d) != 1) return false;
  memset(out, 0, 64);
  out[0] = static_cast<uint8_t>(d.area_code >> 8);
  out[1] = static_cast<uint8_t>(d.area_code);
  out[2] = d.guard_interval;
  out[3] = d.transmission_mode;
  out[4] = std::min<uint8_t>(d.count, kMaxTerrestrialEntries);
  memcpy(out + 5, d.channel_index, out[4]);
  return true;
}

int nit_network_id() {
  uint16_t id = 0;
  ISDBT_TSPARSE_GetNetworkID(&id);
  return id;
}

}  // namespace

int kvo_manager_tuner_handover_load(int current, int network_id, const uint8_t* terrestrial,
                                    const uint8_t* affiliation) {
  memset(g_lists.affiliation, 0, sizeof g_lists.affiliation);
  memset(g_lists.terrestrial, 0, sizeof g_lists.terrestrial);
  const int nit = nit_network_id();
  bool have_aff = false, have_ter = false;
  if (nit == network_id) {
    have_aff = store_affiliation(g_lists.affiliation);
    have_ter = store_terrestrial(g_lists.terrestrial);
  } else {
    printf("[%s] NetworkID is changed(%d, %d)!!!\n", "kvo_manager_tuner_handover_load", network_id,
           nit);
  }
  g_lists.network_id = network_id;
  if (!have_aff && affiliation != nullptr) {
    memcpy(g_lists.affiliation, affiliation, sizeof g_lists.affiliation);
    printf("[%s] EXT_BROADDCAST_INFO is used DB data\n", "kvo_manager_tuner_handover_load");
  }
  if (!have_ter && terrestrial != nullptr) {
    memcpy(g_lists.terrestrial, terrestrial, sizeof g_lists.terrestrial);
    printf("[%s] TERRESTRIAL_INFO is used DB data\n", "kvo_manager_tuner_handover_load");
  }
  // Entries from the air or the database: at most 58 fit the block.
  if (g_lists.terrestrial[4] > kMaxTerrestrialEntries)
    g_lists.terrestrial[4] = kMaxTerrestrialEntries;
  int32_t base = 0;
  const int rc = KVO_PvL_TUNER_GetChannelIndex(kReferenceFrequency, &base);
  if (rc != 0) base = 0;
  const int entries = g_lists.terrestrial[4];
  for (int i = 0; i < entries; ++i)
    g_lists.terrestrial[5 + i] = static_cast<uint8_t>(g_lists.terrestrial[5 + i] + base);
  printf("[HANDOVER] affiliation_id_num = %d \n", g_lists.affiliation[4]);
  printf("[HANDOVER] freq_ch_num(%d) = ", entries);
  for (int i = 0; i < entries; ++i) printf("%02d ", g_lists.terrestrial[5 + i]);
  printf("\n");
  kvo_tuner_set_band(1);
  int32_t range[3] = {};
  KVO_PvL_TUNER_GetChannelRange(range);
  g_lists.relay_count = 0;
  for (int i = 0; i < entries && g_lists.relay_count < kMaxListEntries; ++i)
    if (g_lists.terrestrial[5 + i] != current)
      g_lists.relay[g_lists.relay_count++] = g_lists.terrestrial[5 + i];
  g_lists.band_count = 0;
  for (int32_t ch = range[0]; ch <= range[1] && g_lists.band_count < kMaxListEntries; ++ch)
    g_lists.band[g_lists.band_count++] = ch;
  g_lists.affiliation_candidate = -1;
  printf("[HANDOVER] Load Serach Channels Group (%d, %d, %d) \n", 1, g_lists.relay_count,
         g_lists.band_count);
  return rc;
}

bool kvo_manager_tuner_strength_ok(int sum_of_eight) { return sum_of_eight / 8 >= 30; }

int kvo_manager_tuner_handover_search(int channel, int type, int allow_affiliation, int current,
                                      int country, int* same) {
  const char* fn = "kvo_manager_tuner_handover_search";
  printf("[%s] kvo_tuner_select_channel(%d) type(%d) \n", fn, channel, type);
  const kvo_manager_hooks h = up();
  if (h.handover_progress != nullptr) h.handover_progress(channel);
  kvo_tuner_set_country_code(country);
  const int tuned = kvo_tuner_select_channel(channel);
  if (tuned != 0 && !allow_affiliation) return -1;
  bool match = false;
  if (tuned == 0) {
    kvo_manager_demux_set_scan_info(channel, 0, country);
    if (kvo_demux_handover_scan() == 0) {
      const int nid = nit_network_id();
      if (type == 0 || type == 1) {
        match = nid == g_lists.network_id;
      } else if (g_lists.affiliation[0] == 1) {
        uint8_t own[1030];
        if (!store_affiliation(own)) {
          printf("[%s] (EBD not exist) \n", fn);
        } else {
          const uint8_t* s = g_lists.affiliation;
          printf("[%s] (EBD exist) (%d) %d %d %d %d %d - (%d) %d %d %d %d %d \n", fn,
                 g_lists.network_id, s[0], s[2] | s[3] << 8, s[4], s[5], s[6], nid, own[0],
                 own[2] | own[3] << 8, own[4], own[5], own[6]);
          if (nid == g_lists.network_id)
            match = true;
          else if (s[4] != 0 && s[5] == own[5])
            g_lists.affiliation_candidate = channel;
        }
      } else {
        uint8_t own[1030];
        if (!store_affiliation(own)) {
          printf("[%s] (EBD not exist) %d - %d \n", fn, g_lists.network_id, nid);
          match = nid == g_lists.network_id;
        }
      }
    }
  }
  if (!match && !allow_affiliation) return -1;
  int result;
  if (match) {
    printf("[%s] detected a RELAY handover channnel(%d)...\n", fn, channel);
    g_lists.affiliation_candidate = -1;
    result = channel;
  } else if (g_lists.affiliation_candidate < 0) {
    return -1;
  } else {
    result = g_lists.affiliation_candidate;
    printf("[%s] detected a AFFILATION handover channnel(%d)...\n", fn, result);
  }
  if (kvo_tuner_select_channel(result) != 0) return -1;
  int sum = 0;
  for (int i = 0; i < 8; ++i) {
    if (i > 0) usleep(250000);
    sum += kvo_tuner_get_signal_strength();
    if (giTunerScanStop) return -1;
  }
  usleep(250000);
  printf("[%s] this channel(%d) signal strength = %d \n", fn, result, sum / 8);
  if (!kvo_manager_tuner_strength_ok(sum)) return -1;
  kvo_manager_demux_set_scan_info(result, 0, country);
  if (kvo_demux_channel_scan(2, result, country) != 0) return -1;
  printf("[%s] success a scanning(%d)!!!\n", fn, result);
  if (result == current && same != nullptr) *same = 1;
  return result;
}

int kvo_manager_tuner_handover_find(int current, int country, int* same) {
  for (int round = 0; round < 5 && giTunerScanStop == 0; ++round) {
    g_lists.affiliation_candidate = -1;
    if (same) *same = 0;
    int r = kvo_manager_tuner_handover_search(current, 0, 0, current, country, same);
    if (r >= 0) return r;
    g_lists.affiliation_candidate = -1;
    for (int i = 0; i < g_lists.relay_count && giTunerScanStop == 0; ++i) {
      if (same) *same = 0;
      r = kvo_manager_tuner_handover_search(g_lists.relay[i], 1, 0, current, country, same);
      if (r >= 0) return r;
    }
  }
  g_lists.affiliation_candidate = -1;
  if (g_lists.band_count == 0 || giTunerScanStop) return -1;
  for (int i = 0; i < g_lists.band_count && giTunerScanStop == 0; ++i) {
    if (same) *same = 0;
    const int last = i == g_lists.band_count - 1;
    const int r =
        kvo_manager_tuner_handover_search(g_lists.band[i], 2, last, current, country, same);
    if (r >= 0) return r;
  }
  return -1;
}
