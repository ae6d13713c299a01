/* Records shared by the baseband driver's layers and its callers. */
#ifndef KVO_TUNER_ORV700_TYPES_H
#define KVO_TUNER_ORV700_TYPES_H

#include <stdint.h>

#include "tuner/orv700/orv700_io.h"
#include "tuner/orv700/orv700_os.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORV700_MAX_MODULES 4
#define ORV700_MAX_DEVICES 4
#define ORV700_API_MODULES 2
#define ORV700_CHIP_ID 0x33
#define ORV700_CONFIG_SIZE 52
#define ORV700_CODE_IMAGE_SIZE_A 9564
#define ORV700_CODE_IMAGE_SIZE_B 22884
#define ORV700_CODE_ADDRESS 0xC000u
#define ORV700_MAILBOX_ACCESS_WORD 0x1ACCE551u
#define ORV700_RF_ID 0x52F00700u     /* what the RF part answers on OP page 2 address 0 */
#define ORV700_CORE_VERSION 0x010402 /* bytes 2, 1, 0: major, minor, patch */

enum { ORV700_IF_I2C = 1, ORV700_IF_CSPI = 2 };
enum { ORV700_STREAM_STS = 2 };

/* One device's options, built by the tuner adapter. The last field points at
 * the device's register configuration, so the record is pointer-sized on a
 * 64-bit host; its size is the unit the driver's open checks. */
typedef struct Orv700DeviceOption {
  uint8_t baseband_type;     /* 0 ORV7A ... 4 ORV7E */
  uint8_t diversity_type;    /* 0 single, 1 two, 2 three, 3 four devices */
  uint8_t command_interface; /* 1 I2C, 2 CSPI */
  uint8_t stream_interface;  /* 2 STS */
  uint8_t chip_address;      /* 8-bit I2C form (0xA8) */
  uint8_t reserved0;
  uint16_t fixed_pll_word; /* 0: chosen by crystal and per tune */
  int32_t crystal_khz;
  int16_t diversity_position;
  int16_t option_flag;
  uint32_t rf_switch_mask;
  uint32_t vhf_low_levels;
  uint32_t vhf_high_levels;
  uint32_t uhf_levels;
  uint32_t reserved1;
  int16_t rf_type; /* 1 triple band, 0 dual band */
  int16_t reserved2;
  const uint8_t* register_config; /* ORV700_CONFIG_SIZE bytes */
} Orv700DeviceOption;

#define ORV700_OPTION_SIZE ((int32_t)sizeof(Orv700DeviceOption))

/* The six tune parameters (reception option, standard, segment type, segment
 * index, register-84 value, mode field). */
typedef struct Orv700TuneParams {
  int32_t reception_option;
  int32_t standard;
  int32_t segment_type;
  int32_t segment_index;
  int32_t reg84_value;
  int32_t mode_field;
} Orv700TuneParams;

/* Reply of a mailbox command. */
typedef struct Orv700MailboxReply {
  uint32_t command;
  uint32_t word_count;
  uint32_t status;
  uint32_t data[7];
} Orv700MailboxReply;

typedef struct Orv700TmccInfo {
  uint8_t system_id;
  uint8_t switching_indicator;
  uint8_t emergency_alarm;
  uint8_t partial_reception;
  uint16_t current_layer[3]; /* A, B, C descriptors (13 bits) */
  uint8_t next_partial_reception;
  uint16_t next_layer[3];
  uint8_t phase_correction;
  uint8_t valid;
} Orv700TmccInfo;

/* Layer descriptor fields. */
#define ORV700_LAYER_SEGMENTS(d) ((d)&0x0F)
#define ORV700_LAYER_INTERLEAVE(d) (((d) >> 4) & 0x07)
#define ORV700_LAYER_CODING_RATE(d) (((d) >> 7) & 0x07)
#define ORV700_LAYER_MODULATION(d) (((d) >> 10) & 0x07)

/* PID request: up to 32 PIDs followed by their count. */
typedef struct Orv700PidRequest {
  uint32_t pids[32];
  int32_t count;
} Orv700PidRequest;

/* Stream output settings: four flags. */
typedef struct Orv700StreamOutput {
  int32_t flags[4];
} Orv700StreamOutput;

#ifdef __cplusplus
}
#endif

#endif
