// The tuner manager: the service's control side of the tuner. Open, close,
// tune with or without the lock wait, status and strength, the scan-stop flag,
// the channel scans and the handover search.
#pragma once

#include <atomic>
#include <cstdint>

// Set from the command thread while a scan or search runs on the message
// thread: an atomic word.
extern std::atomic<int> giTunerScanStop;
void kvo_tuner_set_scan_stop();
void kvo_tuner_clear_scan_stop();
int kvo_tuner_get_scan_stop();

int kvo_manager_tuner_init(int mode);
int kvo_manager_tuner_deinit();
int kvo_tuner_event(intptr_t kind, intptr_t data, intptr_t code);
int kvo_tuner_open(int country);
int kvo_tuner_close();
// Why the tuner cannot tune (it did not open, or it was switched off), or
// null while it is open: a tune failing then is a frequency without lock.
const char* kvo_tuner_fault();
int kvo_tuner_select_channel(int channel);
int kvo_tuner_select_channel_NoWaitLock(int channel);
int kvo_tuner_set_band(int band);
int kvo_tuner_set_country_code(int country);
int kvo_tuner_get_lock_status(int32_t* out);
int kvo_tuner_get_emergency_flag(int32_t* out);  // 1 while the broadcast raises its emergency alarm
int kvo_tuner_get_country_code(int32_t* out);
int kvo_tuner_get_signal_info(void* query);
int kvo_tuner_get_signal_strength();

int kvo_manager_tuner_scan(int type, int country, uint32_t band_mask);
int kvo_manager_tuner_init_scan(int country, uint32_t band_mask);
int kvo_manager_tuner_re_scan(int country, uint32_t band_mask);
int kvo_manager_tuner_region_scan(int country, int area_code);
int kvo_tuner_scan_one_channel(int channel, int country);
// The scan of one channel: its steps with the progress of 100, then its end
// (notification 117 with 1 when the channel was scanned and kept, else 0).
// kvo_pvl_proc_scan_one runs both; a caller that stores the result itself
// runs the steps, stores, and then tells the end.
int kvo_pvl_proc_scan_one(int channel, int country);
int kvo_pvl_proc_scan_one_steps(int channel, int country);
void kvo_pvl_proc_scan_one_done(bool ok);
// True for a channel index of the tuner's channel plan (its first to last).
bool kvo_tuner_channel_in_plan(int channel);
// True only when the tuner's plan is known and the channel lies outside it.
bool kvo_tuner_channel_outside_plan(int channel);

// Handover lists (built from the network's descriptors).
struct TunerHandoverLists {
  uint8_t
      affiliation[1030];    // byte 0 valid, 2-3 broadcaster id (little-endian), 4 count, ids from 5
  uint8_t terrestrial[64];  // byte 4 count, entries from 5 (channel indexes once loaded)
  int network_id;
  int relay[128];
  int relay_count;
  int band[128];
  int band_count;
  int affiliation_candidate;
};
const TunerHandoverLists& kvo_manager_tuner_handover_lists();
int kvo_manager_tuner_handover_load(int current, int network_id, const uint8_t* terrestrial,
                                    const uint8_t* affiliation);
int kvo_manager_tuner_handover_find(int current, int country, int* same);
int kvo_manager_tuner_handover_search(int channel, int type, int allow_affiliation, int current,
                                      int country, int* same);
// The strength rule of a handover candidate: the eight readings' sum / 8 of at
// least 30 (pure, for tests).
bool kvo_manager_tuner_strength_ok(int sum_of_eight);
