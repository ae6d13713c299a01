/* The baseband driver core: device handles, register/OP-window/memory access,
 * the mailbox, chip bring-up, tuning and the PID filter. */
#ifndef KVO_TUNER_ORV700_CORE_H
#define KVO_TUNER_ORV700_CORE_H

#include <stdint.h>

#include "tuner/orv700/orv700_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Orv700DeviceHandle {
  int32_t attached;
  int32_t module;
  int32_t device;
  uint8_t chip_address; /* current (the broadcast address during a download) */
  uint8_t configured_address;
  int32_t chip_version; /* 1 or 2 */
  Orv700DeviceOption option;
  const uint8_t* config;
  Orv700IoFn read;
  Orv700IoFn write;
  uint16_t pll_word;
  int32_t crystal_khz;
  int32_t pll_output_khz;
  int32_t dsp_running;
  int32_t band; /* 0 unknown, 2, 3, 4 */
  uint32_t code_version;
  uint32_t dsp_block[16];
  Orv700OsSem mailbox_sem;
  Orv700OsSem op_mailbox_sem;
} Orv700DeviceHandle;

typedef struct Orv700ModuleCore {
  int32_t device_count;
  int32_t pll_per_tune;
  int32_t block_sent; /* a DSP block was sent since initialisation */
  int32_t stream_flags[4];
  uint32_t pid_slots[32];
  int32_t pid_count;
  int32_t pid_filter_on;
  int32_t code_tag5_valid;
  uint32_t code_tag5;
  Orv700DeviceHandle devices[ORV700_MAX_DEVICES];
} Orv700ModuleCore;

/* The driver's current tune (module 0). */
extern Orv700TuneParams g_orv700_current_params;
extern int32_t g_orv700_current_frequency;

Orv700ModuleCore* Orv700Module(int32_t module); /* NULL out of range */
Orv700DeviceHandle* Orv700Device(int32_t module, int32_t device);
int32_t Orv700IsAttached(int32_t module);
Orv700OsSem* Orv700InterfaceSemaphore(void);
int32_t Orv700InterfaceSemaphoreExists(void);
/* Names of the per-device semaphores created so far (for tests), as
 * "MailboxSemaphore00"... separated by spaces. */
const char* Orv700SemaphoreLog(void);

/* Register access. */
int32_t Orv700RegisterWrite(Orv700DeviceHandle* h, uint8_t reg, const uint8_t* data, int32_t count);
int32_t Orv700RegisterRead(Orv700DeviceHandle* h, uint8_t reg, int32_t count, uint8_t* buffer);
/* Plain writes and reads of any register (also register 0); locked = 1 when the
 * caller already holds "InterfaceSemaphore". */
int32_t Orv700RegWrite(Orv700DeviceHandle* h, uint8_t reg, const uint8_t* data, int32_t count,
                       int32_t locked);
int32_t Orv700RegRead(Orv700DeviceHandle* h, uint8_t reg, uint8_t* data, int32_t count,
                      int32_t locked);
int32_t Orv700RegWrite8(Orv700DeviceHandle* h, uint8_t reg, uint8_t value);
int32_t Orv700RegRead8(Orv700DeviceHandle* h, uint8_t reg, uint8_t* value);
/* Reads a status register after selecting it by writing 94 (61, 62, 120). */
int32_t Orv700ReadStatusReg(Orv700DeviceHandle* h, uint8_t reg, uint8_t* data, int32_t count);
/* The value last written to register 0 (bit 1 = OP enabled). */
uint8_t Orv700SystemEnable(const Orv700DeviceHandle* h);

/* OP window. */
int32_t Orv700OpWrite(int32_t module, int32_t device, uint8_t page, uint8_t address,
                      uint32_t value);
int32_t Orv700OpWriteBlock(int32_t module, int32_t device, uint8_t page, uint8_t first,
                           const uint32_t* values, int32_t count);
int32_t Orv700OpWriteList(int32_t module, int32_t device, uint8_t page, const uint8_t* addresses,
                          const uint32_t* values, int32_t count);
int32_t Orv700OpRead(int32_t module, int32_t device, uint8_t page, uint8_t address,
                     uint32_t* value);

/* Chip memory. */
int32_t Orv700MemoryWrite(int32_t module, int32_t device, uint32_t address, const uint8_t* data,
                          int32_t length);
int32_t Orv700MemoryRead(int32_t module, int32_t device, uint32_t address, uint8_t* data,
                         int32_t length);

/* Mailbox. */
uint32_t Orv700AccessMail(Orv700DeviceHandle* h);
int32_t Orv700MailboxWrite(Orv700DeviceHandle* h, int32_t with_reply, uint32_t command,
                           const uint32_t* words, int32_t count, int32_t* status);
int32_t Orv700MailboxTx(Orv700DeviceHandle* h, uint32_t command, const uint32_t* words,
                        int32_t count);
int32_t Orv700MailboxTxRetry(Orv700DeviceHandle* h, uint32_t command, const uint32_t* words,
                             int32_t count);
int32_t Orv700MailboxRead(Orv700DeviceHandle* h, uint32_t command, const uint32_t* words,
                          int32_t count, Orv700MailboxReply* reply);
int32_t Orv700MailboxTxRx(Orv700DeviceHandle* h, uint32_t command, const uint32_t* words,
                          int32_t count, Orv700MailboxReply* reply);
int32_t Orv700GetTmccInfo(int32_t module, int32_t device, Orv700TmccInfo* info);
void Orv700DecodeTmcc(const uint32_t d[4], Orv700TmccInfo* info);
int32_t Orv700SendStartMail(Orv700DeviceHandle* h);
int32_t Orv700DiversityUnlockEnforce(int32_t module, int32_t device, int32_t on);

/* Bring-up. */
/* Checks the section layout of a code image: 0 and the code section's place,
 * or -1 for a malformed image. */
int32_t Orv700ParseCodeImage(const uint8_t* image, int32_t size, int32_t* code_offset,
                             int32_t* code_length);
int32_t Orv700Attach(int32_t module, const Orv700DeviceOption* options);
int32_t Orv700DetectChipVersion(int32_t module);
int32_t Orv700Init(int32_t module, const uint8_t* image, int32_t image_size);
int32_t Orv700Deinit(int32_t module);
int32_t Orv700Detach(int32_t module);
int32_t Orv700SetStreamOutput(int32_t module, int32_t f0, int32_t f1, int32_t f2, int32_t f3);
int32_t Orv700SysReset(int32_t module, int32_t device);
int32_t Orv700SetGpio(int32_t module, int32_t device, int32_t pin, int32_t level);
int32_t Orv700ReadStatusWord(int32_t module, uint32_t* value);
int32_t Orv700ReadBlock32(int32_t module, int32_t device, int32_t group, uint8_t* buffer);
int32_t Orv700StreamDataWrite(int32_t module, const uint8_t* data, int32_t length);

/* Tuning. */
int32_t Orv700Tune(int32_t module, int32_t frequency_khz, const Orv700TuneParams* params,
                   int32_t spare);
int32_t Orv700PllSet(int32_t module, int32_t device, int32_t skip_lock, uint16_t word);
int32_t Orv700RfSetBandGpio(int32_t module, int32_t device, int32_t frequency_khz);
int32_t Orv700RfProgram(const Orv700TuneParams* params, Orv700DeviceHandle* h,
                        int32_t frequency_khz);
int32_t Orv700RfBandSwitch(int32_t module, int32_t device, int32_t band);
int32_t Orv700RfIdRead(int32_t module, int32_t device);
int32_t Orv700DspWaitIdle(int32_t module);
int32_t Orv700DspStop(int32_t module);
int32_t Orv700DspStart(int32_t module);
int32_t Orv700DspRestart(int32_t module);
int32_t Orv700AddPid(int32_t module, const Orv700PidRequest* request);
int32_t Orv700RemovePid(int32_t module, const Orv700PidRequest* request);
int32_t Orv700GetPidList(int32_t module, Orv700PidRequest* request);
int32_t Orv700PidFilterEnable(int32_t module, int32_t on);

/* Tuning helpers (pure). */
int32_t Orv700ModeClass(const Orv700TuneParams* p);
int32_t Orv700TmmShift(int32_t segment_type);
int32_t Orv700RfBand(int32_t baseband_type, int32_t rf_type, int32_t frequency_khz);
int32_t Orv700RfFilterCode(int32_t baseband_type, int32_t rf_type, int32_t band,
                           int32_t frequency_khz);
typedef struct Orv700PllEntry {
  int32_t frequency;
  uint16_t word;
  uint32_t dsp_l;
  uint32_t dsp_w7;
  uint32_t dsp_m;
} Orv700PllEntry;
/* Looks up the PLL word for a tune; *entry is set when a table entry matched
 * (with its DSP values), NULL otherwise. */
uint16_t Orv700PllLookup(int32_t baseband_type, int32_t crystal_khz, const Orv700TuneParams* p,
                         int32_t frequency_khz, const Orv700PllEntry** entry);
/* PLL output in kHz for a crystal and a PLL word. */
int32_t Orv700PllOutputFor(int32_t crystal_khz, uint16_t word);
void Orv700BuildDspBlock(const Orv700DeviceHandle* h, int32_t device_count,
                         const Orv700TuneParams* p, int32_t frequency_khz, uint32_t block[16]);

#ifdef __cplusplus
}
#endif

#endif
