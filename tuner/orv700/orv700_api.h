/* The baseband driver's API: module state, the lock wait and the channel
 * search, and pass-through operations to the chip core. */
#ifndef KVO_TUNER_ORV700_API_H
#define KVO_TUNER_ORV700_API_H

#include <stdint.h>

#include "tuner/orv700/orv700_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The numbers do not follow the life cycle: a module goes from 0 to 2 on open, to 3 on init and to
   1 on close. Compare them for equality, not with less or greater. */
enum {
  ORV700_STATE_OPENED = 0,
  ORV700_STATE_CLOSED = 1,
  ORV700_STATE_ATTACHED = 2,
  ORV700_STATE_INITIALISED = 3
};

/* Zeroed as a whole by Orv700ApiOpen, so nothing from an earlier session survives a reopen. */
typedef struct Orv700ModuleStateEntry {
  int32_t state;
  /* From 1 to 4 after an open; the channel search polls this many devices. */
  int32_t device_count;
  /* 1 when the last Orv700ApiChannelSet tuned as standard 5, by request or by rewrite, else 0. The
     lock timeouts depend on it. */
  int32_t mode_fixup;
  /* 13 or 1, written along with mode_fixup. It keeps its old value when mode_fixup is cleared, so
     read it only while mode_fixup is set. */
  int32_t fixup_segments;
  int32_t baseband_type;
} Orv700ModuleStateEntry;

typedef struct Orv700ModuleState {
  Orv700ModuleStateEntry entries[ORV700_MAX_DEVICES];
} Orv700ModuleState;

/* Read-only view of a module's state (NULL out of range), opened marker and
 * searching flag. */
const Orv700ModuleState* Orv700ApiModuleState(int32_t module);
int32_t Orv700ApiIsOpened(int32_t module);
int32_t Orv700ApiIsSearching(int32_t module);
/* Becomes 1 only when a stop is requested during a search; the search resets it when it acts on
   the stop. */
int32_t Orv700ApiStopFlag(int32_t module);

/* Returns -1 on failure and otherwise the detected chip version, which is 0, 1 or 2. Test for a
   negative result, not for a non-zero one. */
int32_t Orv700ApiOpen(int32_t module, const Orv700DeviceOption* options, int32_t option_size);
/* A null image starts the chip without a code download, and a null output is allowed as well. */
int32_t Orv700ApiInit(int32_t module, const uint8_t* image, int32_t image_size,
                      const Orv700StreamOutput* output);
int32_t Orv700ApiClose(int32_t module);

int32_t Orv700ApiChannelSet(int32_t module, int32_t frequency_khz, const Orv700TuneParams* params);
/* Blocks until lock, timeout or user stop, and returns 0 only on lock. Calls that take the chip's
   lock wait until it is over. */
int32_t Orv700ApiChannelSearch(int32_t module, int32_t frequency_khz,
                               const Orv700TuneParams* params);
/* Meant to be called from another thread than the search, which blocks its own. Returns 0 even for
   a module out of range. */
int32_t Orv700ApiUserStop(int32_t module);
/* Result in milliseconds for stage 1, 2 or 3. */
int32_t Orv700ApiGetLockTimeout(int32_t module, int32_t stage, int32_t unused,
                                const Orv700TuneParams* params);
int32_t Orv700ApiParseLockStatus(uint8_t flags[6], uint8_t value);
/* Returns bit 6 of the lock register as 0 or 1, or -1 on failure. */
int32_t Orv700ApiGetLockRegister(int32_t module, int32_t device);
int32_t Orv700ApiGetLockFlags(int32_t module, int32_t device, uint8_t flags[6]);

int32_t Orv700ApiGetTmccInfo(int32_t module, int32_t device, Orv700TmccInfo* info);
int32_t Orv700ApiMailboxRead(int32_t module, int32_t device, uint32_t command,
                             Orv700MailboxReply* reply);
int32_t Orv700ApiMailboxWrite(int32_t module, int32_t device, uint32_t command,
                              const uint32_t* words, int32_t count);
int32_t Orv700ApiDiversityUnlockEnforce(int32_t module, int32_t device, int32_t on);
int32_t Orv700ApiSetGpio(int32_t module, int32_t device, int32_t pin, int32_t level);
int32_t Orv700ApiDspRestart(int32_t module);
int32_t Orv700ApiDspStart(int32_t module);
int32_t Orv700ApiDspStop(int32_t module);
/* Resets only when must_be_one is 1; any other value gives -3. */
int32_t Orv700ApiSysReset(int32_t module, int32_t device, int32_t must_be_one);
int32_t Orv700ApiReadStatusWord(int32_t module, uint32_t* value);
int32_t Orv700ApiReadBlock32(int32_t module, int32_t device, int32_t group, uint8_t* buffer);
int32_t Orv700ApiMemoryWrite(int32_t module, int32_t device, uint32_t address, const uint8_t* data,
                             int32_t length);
int32_t Orv700ApiMemoryRead(int32_t module, int32_t device, uint32_t address, uint8_t* buffer,
                            int32_t length);
int32_t Orv700ApiStreamDataWrite(int32_t module, const uint8_t* data, int32_t length);
int32_t Orv700ApiSetRegister4(int32_t module, uint8_t value);
int32_t Orv700ApiSetRegister5(int32_t module);
int32_t Orv700ApiGetRegister4(int32_t module, uint8_t* value);
int32_t Orv700ApiGetRegister5(int32_t module, uint8_t* value);
int32_t Orv700ApiPidList(int32_t module, Orv700PidRequest* request);
int32_t Orv700ApiRemovePid(int32_t module, const Orv700PidRequest* request);
int32_t Orv700ApiAddPid(int32_t module, const Orv700PidRequest* request);
int32_t Orv700ApiSetStreamOutput(int32_t module, const Orv700StreamOutput* output);
int32_t Orv700ApiOpWrite(int32_t module, int32_t device, uint8_t address, uint32_t value);
int32_t Orv700ApiOpRead(int32_t module, int32_t device, uint8_t address, uint32_t* value);
/* This call, the register read and the two lock register calls work from the attached state on;
   the other chip operations need an initialised module. */
int32_t Orv700ApiRegisterWrite(int32_t module, int32_t device, uint8_t reg, const uint8_t* data,
                               int32_t length);
int32_t Orv700ApiRegisterRead(int32_t module, int32_t device, uint8_t reg, uint8_t* buffer,
                              int32_t length);
int32_t Orv700ApiReserved(int32_t module, int32_t option);
int32_t Orv700ApiSplitModule(int32_t module, int32_t device_count,
                             const Orv700DeviceOption* options, int32_t option_size);
int32_t Orv700ApiMergeModules(int32_t module, int32_t device_count,
                              const Orv700DeviceOption* options, int32_t option_size);

#ifdef __cplusplus
}
#endif

#endif
