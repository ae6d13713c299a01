// The demux manager: the service's control side of the demux component. Its
// state (scan, play, handover search) and feature word, the section gate, the
// table of open section requests, the section filter openers, the one-seg
// service list, the play set-up, the callbacks the demux calls, the section
// decoder thread with its queue, and the scan, handover and play flows.
//
// Up-calls into the process layer, the notifications and the caption manager
// go through kvo_manager_hooks (unset entries do nothing), so that the manager
// works and is tested alone.
#pragma once

#include <pthread.h>

#include <cstdint>

// ---- Up-calls -------------------------------------------------------------
struct kvo_manager_hooks {
  // Notifications.
  int (*searching_done)(int value);                        // 116
  int (*searching_single_done)(int value);                 // 117
  int (*searching_min_max)(int min_index, int max_index);  // 118
  int (*searching_progress)(int progress, int channel);    // 119
  int (*parental_status_update)();                         // 131
  int (*handover_progress)(int channel);                   // 135
  int (*ews_message_update)(const int32_t words[6]);       // 142
  // Process layer.
  int (*check_pcr_change)();
  int (*pmt_changed)(int audio_count, const uint16_t* audio_pids, const uint8_t* audio_types,
                     uint16_t video_pid, uint8_t video_type, uint16_t caption_pid,
                     uint16_t superimpose_pid);
  int (*set_parental_lock)(int on);
  int (*set_parental_found)();
  int (*update_set)();  // re-apply the current channel (back-scan complete)
  // Caption manager.
  int (*subtitle_init)();
  int (*subtitle_deinit)();
  int (*subtitle_stop)();
};
void kvo_manager_set_hooks(const kvo_manager_hooks* hooks);

// ---- State, feature word, gate --------------------------------------------
enum : int { KVO_DEMUX_STATE_SCAN = 0, KVO_DEMUX_STATE_PLAY = 1, KVO_DEMUX_STATE_HANDOVER = 2 };
int kvo_manager_demux_set_state(int state);
int kvo_manager_demux_get_state();
int kvo_manager_demux_is_play_state();

uint32_t kvo_manager_demux_get_flags();
void kvo_manager_demux_set_flags(uint32_t flags);
int kvo_manager_demux_is_fullseg();
int kvo_manager_demux_is_1seg();
int kvo_feature_japan();
int kvo_manager_demux_is_parental_rating();
int kvo_manager_demux_get_mode();
int kvo_manager_demux_is_mode1();
int kvo_manager_demux_is_mode2();
int kvo_manager_demux_is_mode3();
int kvo_manager_demux_is_mode4();
int kvo_manager_demux_is_mode5();
int kvo_manager_demux_is_mode7();
uint32_t kvo_manager_demux_select_fullseg();
uint32_t kvo_manager_demux_select_1seg();

// Closing the gate also retires every section queued before: the decoder
// thread drops them, even once the gate opens again for the next channel.
void kvo_manager_demux_set_section_gate(int open);
int kvo_manager_demux_get_section_gate();

// ---- Section request table (64 slots) --------------------------------------
constexpr int kKvoDemuxRequestSlots = 64;
void kvo_manager_demux_reset_requests();
int kvo_manager_demux_add_request(int32_t id);        // 1 when full
int kvo_manager_demux_remove_request(int32_t id);     // 1 when absent
int kvo_manager_demux_is_request_active(int32_t id);  // 0 present, 1 absent
int kvo_manager_demux_count_requests();

uint16_t kvo_manager_demux_1seg_pmt_pid(int n);
int kvo_manager_demux_is_not_1seg_pmt_pid(uint32_t pid);

// ---- Other state --------------------------------------------------------------
void kvo_manager_demux_set_current_serviceid(int id);
int kvo_manager_demux_get_current_serviceid();
void kvo_manager_demux_set_scan_info(int channel, int value, int country);
void kvo_manager_demux_get_scan_info(int* channel, int* value, int* country);
void kvo_manager_demux_set_eit_pid(int pid);
int kvo_manager_demux_get_eit_pid();
void kvo_manager_demux_clear_1seg_services();
int kvo_manager_demux_set_1seg_service(int service_id);
int kvo_manager_demux_get_1seg_serviceid(int n);
int kvo_manager_demux_is_1seg_service(int service_id);
int kvo_manager_demux_get_1seg_count();
void kvo_manager_demux_set_scan_done(int done);
int kvo_manager_demux_get_scan_done();
void kvo_manager_demux_signal_scan_done();
extern int gi1SEG_scan_FoundablePMTCount;

// ---- Forwarders -----------------------------------------------------------------
int kvo_manager_demux_change_output(int output);
int kvo_manager_demux_set_tsif_read_packet(int n);
// 0, or -1 when the TS input's transfer does not start.
int kvo_manager_demux_set_tsif_packet_count(int n);
int kvo_manager_demux_record_start(const char* path);
int kvo_manager_demux_record_stop();
int kvo_manager_demux_flush(int audio, int video);
int kvo_manager_demux_stop_pcr(int index);
int kvo_manager_demux_start_pcr(int index, int pid);
int kvo_manager_demux_changeAudioPID(int index, int pid, int type);
int kvo_manager_demux_changeVideoPID(int index, int pid, int type);
int kvo_manager_demux_update_epg();
int kvo_manager_demux_get_si_option();
int kvo_manager_demux_set_si_option(int option);
int kvo_manager_demux_clear_lists(int index);
int kvo_manager_demux_delete_logo_table();
int kvo_manager_demux_delete_epg();
int kvo_manager_demux_delete_channels();
int kvo_manager_demux_get_service_type_bits(int service_id);
int kvo_manager_demux_setpreset(int area_code);

// ---- Section filters -------------------------------------------------------------
int kvo_demux_open_first_filter(int table_id, int pid, int request);
int kvo_demux_request_pat(int play);
int kvo_demux_request_sdt();
int kvo_demux_request_bit_scan();
int kvo_demux_request_nit_scan();
int kvo_demux_request_nit();
int kvo_demux_request_tot();
int kvo_demux_request_bit();
int kvo_demux_request_cdt();
int kvo_demux_request_pmt(uint32_t pid);
int kvo_demux_request_eit(uint32_t pmt_pid);
int kvo_demux_load_1seg_pmts();
int kvo_demux_load_pmts();
int kvo_demux_load_pmts_backscan();
int kvo_demux_stop_cdt();
int kvo_demux_stop_bit();
int kvo_demux_stop_tot();
int kvo_demux_stop_backscan_pmts();
int kvo_demux_stop_pmt();
int kvo_demux_stop_sdt();
int kvo_demux_stop_nit();
int kvo_demux_stop_eit();
int kvo_demux_stop_all_requests();

// ---- Play ----------------------------------------------------------------------
int kvo_manager_demux_start_play(int index, int audio_pid, int video_pid, int audio_type,
                                 int video_type, int sub_audio_pid, int sub_video_pid,
                                 int sub_audio_type, int sub_video_type, int pcr_pid,
                                 int sub_pcr_pid, int pmt_pid, int sub_pmt_pid, int service_id,
                                 int sub_service_id);
int kvo_manager_demux_stop(int flush_demux, int audio_main, int video_main, int audio_sub,
                           int video_sub, int wait_sinks);
// The back-scan of the play (pending bits 0x01 NIT, 0x02 PAT, 0x04 PMT, 0x08
// BIT, 0x10 SDT); the state for tests.
int kvo_manager_demux_backscan_active();
int kvo_manager_demux_backscan_count();

// ---- Demux callbacks ------------------------------------------------------------
int kvo_demux_alloc_buffer(uint32_t size, uint8_t** out);
int kvo_demux_free_buffer(uint8_t* p);
int kvo_demux_event(intptr_t kind, intptr_t data, intptr_t code);
int kvo_demux_section_notify(int32_t demux, uint8_t* section, int32_t request_id);
// The section queue's state (tests).
int kvo_manager_demux_section_queue_count();
int kvo_manager_demux_overflow_latched();

// Connects the database code's hooks (demux state, feature word, one-seg list,
// current service) to this manager.
void kvo_manager_demux_install_db_hooks();

// ---- Section data ----------------------------------------------------------------
// The lock of the section data: the SI state, the descriptor store (with the
// emergency list), the EPG root, the back-scan record and the warning state.
// The section decoder thread holds it around each section's handling (table
// parse and handler); every other path that resets or frees that data (stop
// of play, set, scan and handover set-ups) holds it too, so that it returns
// only once no handler runs on the old channel's data. Recursive; it is the
// process layer's set mutex as well (one order for the two).
pthread_mutex_t* kvo_manager_demux_section_mutex();

class KvoSectionLock {
 public:
  KvoSectionLock() { pthread_mutex_lock(kvo_manager_demux_section_mutex()); }
  ~KvoSectionLock() { pthread_mutex_unlock(kvo_manager_demux_section_mutex()); }
  KvoSectionLock(const KvoSectionLock&) = delete;
  KvoSectionLock& operator=(const KvoSectionLock&) = delete;
};

// ---- Start, end, flows ----------------------------------------------------------
int kvo_manager_demux_init();
int kvo_manager_demux_deinit();
// Waits up to LIMIT_MS for the section decoder thread to run with its stores
// open: true once it does, false when the limit passed first.
bool kvo_manager_demux_wait_section_path(int limit_ms);
// 0 when the channel's services were found, -1 when not, and
// KVO_DEMUX_SCAN_NO_INPUT when the TS input did not start (no channel after
// it can be found either).
constexpr int KVO_DEMUX_SCAN_NO_INPUT = -2;
int kvo_demux_channel_scan(int mode, int channel, int country);
int kvo_demux_handover_scan();
int kvo_manager_demux_set_parental_lock(int on);
int kvo_manager_demux_get_parental_lock();
int kvo_manager_demux_ews_service_update(int start);
int kvo_demux_ews_update();
// The tuner's emergency flag went off (the window ended, or the signal was
// lost inside it): a warning in force ends with notification 142 of zeros.
int kvo_demux_ews_flag_off();
// The flag came on: a warning the flag ended is sent again with its next section.
int kvo_demux_ews_flag_on();
// The table handlers (on the section decoder thread).
int kvo_demux_scan_handler(int table_id, int request_id);
int kvo_demux_handover_handler(int table_id, int request_id);
int kvo_demux_play_handler(int table_id, int request_id);
// The scan's bounded wait: waits used by the last scan (tests), and the limit
// once the channel's service count is known (((n + 1) / 2) × 4 when above it).
int kvo_demux_last_scan_waits();
int kvo_demux_scan_wait_limit(int limit, int services);
