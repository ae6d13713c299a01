/* Signal monitoring: per-device status records (MER, SNR, bit and packet
 * error rates, strength, lock flags, RSSI), their aggregation and the RSSI
 * watch that switches far-off diversity devices out. */
#ifndef KVO_TUNER_ORV700_MONITOR_H
#define KVO_TUNER_ORV700_MONITOR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One layer's counters as read in one pass. Here bit_errors is 64 bits wide while the two packet
   counts are 32, so differences of packet counts must be taken in 32-bit arithmetic to survive a
   wrap. */
typedef struct Orv700LayerReading {
  uint16_t pre_viterbi;
  uint64_t bit_errors;
  uint32_t error_packets;
  uint32_t packets;
} Orv700LayerReading;

/* Repeats the three counters of Orv700LayerReading in the same types, without pre_viterbi, so that
   Orv700DeviceStatus can hold an earlier set beside the new one. */
typedef struct Orv700LayerCounters {
  uint64_t bit_errors;
  uint32_t error_packets;
  uint32_t packets;
} Orv700LayerCounters;

typedef struct Orv700DeviceStatus {
  uint8_t rf_loop_gain;
  uint8_t bb_loop_gain;
  uint32_t snr_reading;
  uint16_t mer_reading[3];
  Orv700LayerReading layer[3];
  int32_t strength[3];
  uint8_t lock[6];
  int32_t rssi;
  int32_t rssi_average;
  int32_t pcber[3];
  int32_t mer[3];
  int32_t snr;
  int32_t vber[3];
  int32_t tsper[3];
  Orv700LayerCounters previous[3];
  int32_t counter_restart[3];
} Orv700DeviceStatus;

typedef struct Orv700MailboxListItem {
  uint32_t command;
  /* The item holds just a pointer, so the storage is separate from the list: 7 words of 4 bytes,
     28 bytes for one item. */
  uint32_t* reply_words; /* 7 words */
} Orv700MailboxListItem;

int32_t Orv700MonitorGetStatus(int32_t module, int32_t device, Orv700DeviceStatus* status);
int32_t Orv700MonitorAggregate(int32_t module, Orv700DeviceStatus* records, int32_t total_size);
int32_t Orv700MonitorSmooth(int32_t module, Orv700DeviceStatus* records, int32_t total_size);
int32_t Orv700MonitorReadMailboxList(int32_t module, int32_t device, Orv700MailboxListItem* list,
                                     int32_t count);
int32_t Orv700GetRssi(int32_t module, int32_t device, Orv700DeviceStatus* status);
int32_t Orv700MonitorReset(int32_t module, int32_t device);

/* Pure parts, for callers and tests. */
int32_t Orv700MerStep(uint32_t reading);
int32_t Orv700SnrStep(uint32_t reading);
/* Takes both gains as plain arguments, with no module or device index, so it can be called with
   made-up values and no chip. */
int32_t Orv700RssiFrom(int32_t baseband_type, uint8_t bb_gain, uint8_t rf_gain);
int32_t Orv700StrengthFrom(int32_t vber, int32_t pcber);

#ifdef __cplusplus
}
#endif

#endif
