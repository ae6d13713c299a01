/* The tuner adapter: configuration file, board power and reset, command
 * interface, driver module 0, tuning and the signal status. */
#ifndef KVO_TUNER_ORV700_ADAPTER_H
#define KVO_TUNER_ORV700_ADAPTER_H

#include <stdint.h>

#include "tuner/orv700/orv700_monitor.h"
#include "tuner/orv700/orv700_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORV700_CONFIG_FILE "/kvo_gtk/config/orv700.cfg"
#define ORV700_CTRL_DEVICE "/dev/kvo_pvl_ctrl"
#define ORV700_MAX_CONFIG_WORDS 5
/* The chip's code images, by size. */
#define ORV700_CODE_IMAGE_PATH_A "/kvo_gtk/firmware/orv700_9564.bin"
#define ORV700_CODE_IMAGE_PATH_B "/kvo_gtk/firmware/orv700_22884.bin"

typedef struct Orv700AdapterConfig {
  int32_t command_interface; /* 1 I2C, 2 CSPI */
  int32_t stream_interface;  /* 2 STS */
  int32_t device_count;      /* 1 to 4 */
  int32_t rf_type;           /* 0 dual, 1 triple band */
  int32_t power_variant;     /* 0, 1, 2 */
  uint32_t rf_switch_mask[4];
  uint32_t vhf_low[4];
  uint32_t vhf_high[4];
  uint32_t uhf[4];
} Orv700AdapterConfig;

/* Decodes the configuration words (the first half of orv700_init). */
void orv700_decode_config(int32_t count, const uint32_t* words, Orv700AdapterConfig* out);

int32_t omx_orv700_get_device_config(int32_t* count, uint32_t words[ORV700_MAX_CONFIG_WORDS]);
int32_t orv700_init(int32_t count, const uint32_t* words);
int32_t orv700_set_channel(uint32_t channel_index);
int32_t orv700_set_channel_nowait(uint32_t channel_index);
int32_t orv700_set_frequency(int32_t frequency_khz, int32_t spare);
int32_t orv700_get_lock_status(void);
/* The TMCC emergency alarm flag of device 0 as the broadcast sends it now: 1
 * on, 0 off (also when not locked or the TMCC cannot be read). */
int32_t orv700_get_emergency_alarm(void);
int32_t orv700_get_tmcc_info(int32_t module, int32_t device, Orv700TmccInfo* info);
/* records: one per device (orv700_device_count()). */
int32_t orv700_get_signal_info(Orv700DeviceStatus* records);
int32_t orv700_power_off(void);
void orv700_clear_saved_tmcc(void);

/* Adapter state, for the tuner component. */
int32_t orv700_device_count(void);
int32_t orv700_current_frequency(void);
/* The saved TMCC: 1 and a copy when one is kept since the last tune. */
int32_t orv700_saved_tmcc(Orv700TmccInfo* out);
const Orv700AdapterConfig* orv700_config(void);

#ifdef __cplusplus
}
#endif

#endif
