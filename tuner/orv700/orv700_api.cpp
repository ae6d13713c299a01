// Driver API: module state, lock wait and channel search, pass-throughs.
// Every entry that reads or drives the chip holds the chip's lock for its
// whole call (a search with its lock wait included); the user stop and the
// searching flag are atomic words, so that a stop reaches a search that holds
// the lock.
#include "tuner/orv700/orv700_api.h"

#include <atomic>
#include <cstring>

#include "tuner/orv700/orv700_core.h"
#include "tuner/orv700/orv700_os.h"

namespace {

// entry() hands out entries[0], which holds the working state of a module. The entries after it
// are touched only by the split and merge calls and by the memset on open.
Orv700ModuleState g_state[ORV700_API_MODULES];
// Tells an open module from one that was never opened, since a zeroed state already reads as
// ORV700_STATE_OPENED. ready() tests this marker before it looks at the state.
bool g_opened[ORV700_API_MODULES];
std::atomic<int32_t> g_searching[ORV700_API_MODULES];
std::atomic<int32_t> g_stop[ORV700_API_MODULES];

// Frequencies in kHz, 3000/7 kHz apart (about 428.57) and rounded to the whole kHz.
// Orv700ApiChannelSet compares them exactly, so 213000 is on the list and 213001 is not.
constexpr int32_t kVHighMultimedia[33] = {
    207857, 208286, 208714, 209143, 209571, 210000, 210429, 210857, 211286, 211714, 212143,
    212571, 213000, 213429, 213857, 214286, 214714, 215143, 215571, 216000, 216429, 216857,
    217286, 217714, 218143, 218571, 219000, 219429, 219857, 220286, 220714, 221143, 221571};

bool valid(int32_t module) { return module >= 0 && module < ORV700_API_MODULES; }

// Callers check the module first, because an index out of range gives null and they use the result
// without another test.
Orv700ModuleStateEntry* entry(int32_t module) {
  return valid(module) ? &g_state[module].entries[0] : nullptr;
}

// Opened and in state 3 (or at least `min_state`).
bool ready(int32_t module, int32_t min_state = ORV700_STATE_INITIALISED) {
  if (!valid(module) || !g_opened[module]) return false;
  const int32_t s = g_state[module].entries[0].state;
  // Any min_state other than ORV700_STATE_INITIALISED falls through to the wider test, which
  // accepts states 2 and 3 and refuses 0 and 1.
  if (min_state == ORV700_STATE_INITIALISED) return s == ORV700_STATE_INITIALISED;
  return s == ORV700_STATE_ATTACHED || s == ORV700_STATE_INITIALISED;
}

// Segment types that get the 13-segment timeouts under standard 5. Orv700ApiGetLockTimeout asks
// this only while mode_fixup is zero; otherwise the stored fixup_segments decides.
bool tmm_full_seg(int32_t type) {
  return type == 7 || type == 8 || type == 9 || type == 17 || type == 18 || type == 19 ||
         type == 28;
}

// Returns register 11 and puts the result of the transfer in *rc. A device index that Orv700Device
// refuses gives -1 and a value of 0, which adds nothing when the search ORs the values together.
uint8_t read_lock_register(int32_t module, int32_t device, int32_t* rc) {
  Orv700DeviceHandle* h = Orv700Device(module, device);
  uint8_t v = 0;
  *rc = h ? Orv700RegRead8(h, 11, &v) : -1;
  return v;
}

}  // namespace

extern "C" {

// The pointer leads into a static array, so it stays valid after a close, but the fields behind it
// change with later calls and no lock is taken here.
const Orv700ModuleState* Orv700ApiModuleState(int32_t module) {
  return valid(module) ? &g_state[module] : nullptr;
}
int32_t Orv700ApiIsOpened(int32_t module) {
  const Orv700ChipGuard chip;
  return valid(module) && g_opened[module] ? 1 : 0;
}
// Takes no chip lock, because a running search holds it throughout: with the lock, this call would
// wait for the search to end and could not report it.
int32_t Orv700ApiIsSearching(int32_t module) {
  return valid(module) ? g_searching[module].load() : 0;
}
int32_t Orv700ApiStopFlag(int32_t module) { return valid(module) ? g_stop[module].load() : 0; }

int32_t Orv700ApiOpen(int32_t module, const Orv700DeviceOption* options, int32_t option_size) {
  const Orv700ChipGuard chip;
  if (!valid(module) || !options) return -1;
  if (g_opened[module]) {
    Orv700OsPrintError("[ORV700] Orv700ApiOpen - already opend\n");
    return -1;
  }
  if (option_size > 4 * ORV700_OPTION_SIZE) {
    Orv700OsPrintError("[ORV700] Orv700ApiOpen - Too much optionsize\n");
    return -1;
  }
  // A diversity type above 3 counts as one device. Type 2 gives three devices, so option_size must
  // be exactly 3 * ORV700_OPTION_SIZE. Orv700Attach works out its count from the same field in its
  // own switch and reads that many options, so the two mappings must agree.
  int32_t devices = 1;
  if (options[0].diversity_type <= 3) devices = options[0].diversity_type + 1;
  if (option_size != devices * ORV700_OPTION_SIZE) {
    Orv700OsPrintError("[ORV700] Orv700ApiOpen - optionsize mismatch\n");
    return -1;
  }
  // Set before the attach and kept if the attach fails. The module then counts as open in state 0:
  // ready() refuses it, and Orv700ApiClose has to run before it can be opened again.
  g_opened[module] = true;
  std::memset(&g_state[module], 0, sizeof g_state[module]);
  Orv700ModuleStateEntry* e = entry(module);
  e->device_count = devices;
  e->baseband_type = static_cast<int8_t>(options[0].baseband_type);
  Orv700OsPrintInfo("[ORV700] Driver Core Version [%d. %d. %d]\n",
                    (ORV700_CORE_VERSION >> 16) & 0xFF, (ORV700_CORE_VERSION >> 8) & 0xFF,
                    ORV700_CORE_VERSION & 0xFF);
  if (Orv700Attach(module, options) != 0) return -1;
  e->state = ORV700_STATE_ATTACHED;
  return Orv700DetectChipVersion(module);
}

int32_t Orv700ApiInit(int32_t module, const uint8_t* image, int32_t image_size,
                      const Orv700StreamOutput* output) {
  const Orv700ChipGuard chip;
  if (!valid(module) || !g_opened[module]) return -1;
  Orv700ModuleStateEntry* e = entry(module);
  if (e->state == ORV700_STATE_INITIALISED) {
    Orv700OsPrintError("[ORV700] already initialized\n");
    return -1;
  }
  const int32_t rc = Orv700Init(module, image, image_size);
  // A failed start leaves the state as it was, so another Orv700ApiInit is still accepted without
  // reopening the module.
  if (rc != 0) return rc;
  e->state = ORV700_STATE_INITIALISED;
  // A null output leaves the stream flags alone. The result of setting them is not passed on; the
  // 0 below stands for the chip start.
  if (output)
    Orv700SetStreamOutput(module, output->flags[0], output->flags[1], output->flags[2],
                          output->flags[3]);
  return 0;
}

int32_t Orv700ApiClose(int32_t module) {
  const Orv700ChipGuard chip;
  if (!valid(module) || !g_opened[module]) return -1;
  const int32_t rc = Orv700Deinit(module);
  // The module is marked closed whatever Orv700Deinit returned, so it can be opened again, while
  // the caller still gets the error code.
  entry(module)->state = ORV700_STATE_CLOSED;
  g_opened[module] = false;
  return rc;
}

int32_t Orv700ApiChannelSet(int32_t module, int32_t frequency, const Orv700TuneParams* params) {
  const Orv700ChipGuard chip;
  if (!params || !ready(module)) return -1;
  // The tune works on a copy, so the caller's parameters keep their standard and segment type.
  // Orv700ApiChannelSearch passes those unchanged parameters to Orv700ApiGetLockTimeout, which
  // learns of a rewrite through mode_fixup and fixup_segments.
  Orv700TuneParams p = *params;
  Orv700ModuleStateEntry* e = entry(module);
  // Cleared first, or a tune to an ordinary channel would keep the timeouts of an earlier one that
  // was fixed up.
  e->mode_fixup = 0;
  bool vhigh = false;
  for (int32_t f : kVHighMultimedia)
    if (f == frequency) vhigh = true;
  // A listed frequency requested with standard 0 or 1 is tuned as standard 5. For 213000 with
  // standard 1 the copy gets segment type 28 and fixup_segments becomes 13; with standard 0 they
  // are 27 and 1.
  if ((p.standard == 0 || p.standard == 1) && vhigh) {
    e->mode_fixup = 1;
    e->fixup_segments = p.standard == 1 ? 13 : 1;
    p.segment_type = p.standard == 1 ? 28 : 27;
    p.standard = 5;
  } else if (p.standard == 5) {
    e->mode_fixup = 1;
    const int32_t t = p.segment_type;
    e->fixup_segments = (t == 7 || t == 17 || t == 18 || t == 19 || t == 28) ? 13 : 1;
  }
  return Orv700Tune(module, frequency, &p, 0) == 0 ? 0 : -1;
}

int32_t Orv700ApiGetLockTimeout(int32_t module, int32_t stage, int32_t,
                                const Orv700TuneParams* params) {
  const Orv700ChipGuard chip;
  // 0 stands for a bad argument, and Orv700ApiChannelSearch turns it into a failed search.
  if (!valid(module) || !params || stage < 1 || stage > 3) return 0;
  // Each row holds milliseconds for stages 1 to 3. The limits are per stage, not running totals:
  // with kGeneral a search may spend 80, then 230, then 730, about 1040 ms in all.
  static constexpr int32_t kGeneral[3] = {80, 230, 730};
  static constexpr int32_t kClassified13[3] = {110, 310, 800};
  static constexpr int32_t kClassified1[3] = {90, 430, 800};
  static constexpr int32_t kOther[3] = {100, 440, 730};
  const Orv700ModuleStateEntry* e = entry(module);
  const int32_t* row = kGeneral;
  // The last tune outranks the parameters: with mode_fixup set and 13 segments, stage 2 gives 310
  // whatever standard is passed in.
  if (e->mode_fixup) {
    row = e->fixup_segments == 13 ? kClassified13 : e->fixup_segments == 1 ? kClassified1 : kOther;
  } else if (params->standard == 0 || params->standard == 4) {
    row = kOther;
  } else if (params->standard == 5) {
    row = tmm_full_seg(params->segment_type) ? kClassified13 : kClassified1;
  }
  return row[stage - 1];
}

int32_t Orv700ApiParseLockStatus(uint8_t flags[6], uint8_t value) {
  if (!flags) return -1;
  // Bits 0 to 4 go to flags[0] to flags[4], bit 6 goes to flags[5] and bit 5 is dropped. The value
  // 0x5C gives 0, 0, 1, 1, 1, 1.
  for (int i = 0; i < 5; ++i) flags[i] = (value >> i) & 1;
  flags[5] = (value >> 6) & 1;
  return 0;
}

int32_t Orv700ApiChannelSearch(int32_t module, int32_t frequency, const Orv700TuneParams* params) {
  const Orv700ChipGuard chip;
  // This call and Orv700ApiGetLockTimeout take Orv700ChipGuard again, so the chip's lock has to be
  // one that the same thread can take more than once.
  if (Orv700ApiChannelSet(module, frequency, params) != 0) return -1;
  if (!valid(module) || !g_opened[module]) return -1;
  g_searching[module] = 1;
  const int32_t devices = entry(module)->device_count;
  // Each way out after the flag is raised has to lower it again, through this helper or by hand as
  // the stop branch does; otherwise Orv700ApiIsSearching would go on reporting a search.
  auto finish = [&](int32_t rc) {
    g_searching[module] = 0;
    return rc;
  };
  // Stage n waits for its bits; on a partial lock it moves on to the next stage.
  for (int32_t stage = 1; stage <= 3; ++stage) {
    const int32_t t = Orv700ApiGetLockTimeout(module, stage, 0, params);
    // Rounds up to steps of 10 ms, so 80 ms gives 8 polls. Each stage takes its own start tick, so
    // time left over from one stage is not carried to the next.
    const int32_t polls = (t + 9) / 10;
    const int64_t start = Orv700OsGetTickMs();
    if (polls == 0) return finish(-1);
    bool next_stage = false;
    for (int32_t i = 0; i < polls && !next_stage; ++i) {
      Orv700OsSleepMs(10);
      // Looked at once per poll, so a stop waits for about one sleep and the register reads at
      // most. Both words are cleared, so that the same stop does not end the next search too.
      if (g_stop[module] == 1) {
        g_searching[module] = 0;
        g_stop[module] = 0;
        Orv700OsPrintInfo("[ORV700] user stop cmd! quit for loop!\n");
        return -1;
      }
      uint8_t bits = 0;
      // The bits of the module's devices are ORed: a stage passes when each bit it needs is set on
      // some device, not necessarily on the same one.
      for (int32_t d = 0; d < devices; ++d) {
        int32_t rc = 0;
        bits |= read_lock_register(module, d, &rc) & 0x1F;
      }
      const bool b2 = bits & 0x04, b3 = bits & 0x08, b4 = bits & 0x10;
      // Stage 1 needs b2, stage 2 needs b2 and b3, stage 3 needs all three. Readings of 0x04, 0x0C
      // and 0x1C in turn walk through the stages and return 0; a first reading of 0x1C returns 0
      // at once.
      if (stage == 1) {
        if (b2) {
          if (b3 && b4) return finish(0);
          next_stage = true;
          continue;
        }
      } else if (stage == 2) {
        if (b2 && b3) {
          if (b4) return finish(0);
          next_stage = true;
          continue;
        }
      } else if (b2 && b3 && b4) {
        return finish(0);
      }
      // Tested after the bits, so a lock seen in a late poll still counts. It catches polls that
      // take longer than 10 ms each. A stage that runs out of time ends the whole search.
      if (Orv700OsElapsedMs(start) > t) return finish(-1);
    }
    if (!next_stage) return finish(-1);
  }
  return finish(-1);
}

int32_t Orv700ApiUserStop(int32_t module) {
  if (!valid(module)) return 0;
  // Stores 0 when no search is running, so a stop sent while idle does not cancel the next search.
  g_stop[module] = g_searching[module] ? 1 : 0;
  return 0;
}

int32_t Orv700ApiGetLockRegister(int32_t module, int32_t device) {
  const Orv700ChipGuard chip;
  if (!ready(module, ORV700_STATE_ATTACHED)) return -1;
  int32_t rc = 0;
  const uint8_t v = read_lock_register(module, device, &rc);
  if (rc != 0) return -1;
  return (v >> 6) & 1;
}

int32_t Orv700ApiGetLockFlags(int32_t module, int32_t device, uint8_t flags[6]) {
  const Orv700ChipGuard chip;
  if (!ready(module, ORV700_STATE_ATTACHED) || !flags) return -1;
  int32_t rc = 0;
  const uint8_t v = read_lock_register(module, device, &rc);
  Orv700ApiParseLockStatus(flags, v);
  return 0;
}

// A macro, because the guard has to live in the caller's scope: in a helper function the lock
// would be released before the chip call. It also returns from the caller, so it belongs at the
// top of a function that returns int32_t.
#define ORV700_REQUIRE_READY(module) \
  const Orv700ChipGuard chip;        \
  if (!ready(module)) return -1

int32_t Orv700ApiGetTmccInfo(int32_t module, int32_t device, Orv700TmccInfo* info) {
  ORV700_REQUIRE_READY(module);
  return Orv700GetTmccInfo(module, device, info);
}

int32_t Orv700ApiMailboxRead(int32_t module, int32_t device, uint32_t command,
                             Orv700MailboxReply* reply) {
  ORV700_REQUIRE_READY(module);
  return Orv700MailboxTxRx(Orv700Device(module, device), command, nullptr, 0, reply);
}

int32_t Orv700ApiMailboxWrite(int32_t module, int32_t device, uint32_t command,
                              const uint32_t* words, int32_t count) {
  ORV700_REQUIRE_READY(module);
  return Orv700MailboxTxRetry(Orv700Device(module, device), command, words, count);
}

int32_t Orv700ApiDiversityUnlockEnforce(int32_t module, int32_t device, int32_t on) {
  ORV700_REQUIRE_READY(module);
  return Orv700DiversityUnlockEnforce(module, device, on);
}

int32_t Orv700ApiSetGpio(int32_t module, int32_t device, int32_t pin, int32_t level) {
  ORV700_REQUIRE_READY(module);
  return Orv700SetGpio(module, device, pin, level);
}

int32_t Orv700ApiDspRestart(int32_t module) {
  ORV700_REQUIRE_READY(module);
  // No outcome is passed on: the 0 below says only that the module was ready.
  Orv700DspRestart(module);
  return 0;
}

int32_t Orv700ApiDspStart(int32_t module) {
  ORV700_REQUIRE_READY(module);
  return Orv700DspStart(module);
}

int32_t Orv700ApiDspStop(int32_t module) {
  ORV700_REQUIRE_READY(module);
  return Orv700DspStop(module);
}

int32_t Orv700ApiSysReset(int32_t module, int32_t device, int32_t must_be_one) {
  ORV700_REQUIRE_READY(module);
  // The state check comes first, so a module that is not ready gives -1 even when this argument is
  // wrong too.
  if (must_be_one != 1) return -3;
  return Orv700SysReset(module, device);
}

int32_t Orv700ApiReadStatusWord(int32_t module, uint32_t* value) {
  const Orv700ChipGuard chip;
  // Written out instead of using ORV700_REQUIRE_READY, because a module that is not ready must
  // also leave 0 in *value.
  if (!ready(module)) {
    if (value) *value = 0;
    return -1;
  }
  return Orv700ReadStatusWord(module, value);
}

int32_t Orv700ApiReadBlock32(int32_t module, int32_t device, int32_t group, uint8_t* buffer) {
  ORV700_REQUIRE_READY(module);
  return Orv700ReadBlock32(module, device, group, buffer);
}

int32_t Orv700ApiMemoryWrite(int32_t module, int32_t device, uint32_t address, const uint8_t* data,
                             int32_t length) {
  ORV700_REQUIRE_READY(module);
  return Orv700MemoryWrite(module, device, address, data, length);
}

int32_t Orv700ApiMemoryRead(int32_t module, int32_t device, uint32_t address, uint8_t* buffer,
                            int32_t length) {
  ORV700_REQUIRE_READY(module);
  return Orv700MemoryRead(module, device, address, buffer, length);
}

int32_t Orv700ApiStreamDataWrite(int32_t module, const uint8_t* data, int32_t length) {
  ORV700_REQUIRE_READY(module);
  return Orv700StreamDataWrite(module, data, length);
}

int32_t Orv700ApiSetRegister4(int32_t module, uint8_t value) {
  ORV700_REQUIRE_READY(module);
  // The register 4 and 5 calls go to device 0 only; Orv700ApiRegisterWrite takes a device index.
  return Orv700RegisterWrite(Orv700Device(module, 0), 4, &value, 1);
}

int32_t Orv700ApiSetRegister5(int32_t module) {
  ORV700_REQUIRE_READY(module);
  const uint8_t v = 24;
  return Orv700RegisterWrite(Orv700Device(module, 0), 5, &v, 1);
}

int32_t Orv700ApiGetRegister4(int32_t module, uint8_t* value) {
  ORV700_REQUIRE_READY(module);
  // The length comes before the buffer here, while Orv700RegisterWrite takes the data first.
  return Orv700RegisterRead(Orv700Device(module, 0), 4, 1, value);
}

int32_t Orv700ApiGetRegister5(int32_t module, uint8_t* value) {
  ORV700_REQUIRE_READY(module);
  return Orv700RegisterRead(Orv700Device(module, 0), 5, 1, value);
}

int32_t Orv700ApiPidList(int32_t module, Orv700PidRequest* request) {
  ORV700_REQUIRE_READY(module);
  // A null request gives -4, which keeps it apart from the -1 of a module that is not ready.
  if (!request) return -4;
  return Orv700GetPidList(module, request);
}

int32_t Orv700ApiRemovePid(int32_t module, const Orv700PidRequest* request) {
  ORV700_REQUIRE_READY(module);
  if (!request) return -4;
  return Orv700RemovePid(module, request);
}

int32_t Orv700ApiAddPid(int32_t module, const Orv700PidRequest* request) {
  ORV700_REQUIRE_READY(module);
  if (!request) return -4;
  return Orv700AddPid(module, request);
}

int32_t Orv700ApiSetStreamOutput(int32_t module, const Orv700StreamOutput* output) {
  ORV700_REQUIRE_READY(module);
  if (!output) return -1;
  return Orv700SetStreamOutput(module, output->flags[0], output->flags[1], output->flags[2],
                               output->flags[3]);
}

int32_t Orv700ApiOpWrite(int32_t module, int32_t device, uint8_t address, uint32_t value) {
  ORV700_REQUIRE_READY(module);
  // The third argument is fixed at 2, so callers reach no other page through this call or the read
  // below.
  Orv700OpWrite(module, device, 2, address, value);
  return 0;
}

int32_t Orv700ApiOpRead(int32_t module, int32_t device, uint8_t address, uint32_t* value) {
  ORV700_REQUIRE_READY(module);
  Orv700OpRead(module, device, 2, address, value);
  return 0;
}

int32_t Orv700ApiRegisterWrite(int32_t module, int32_t device, uint8_t reg, const uint8_t* data,
                               int32_t length) {
  const Orv700ChipGuard chip;
  // Attached is enough here, so registers can be reached before Orv700ApiInit has started the
  // chip.
  if (!ready(module, ORV700_STATE_ATTACHED)) return -1;
  return Orv700RegisterWrite(Orv700Device(module, device), reg, data, length);
}

int32_t Orv700ApiRegisterRead(int32_t module, int32_t device, uint8_t reg, uint8_t* buffer,
                              int32_t length) {
  const Orv700ChipGuard chip;
  if (!ready(module, ORV700_STATE_ATTACHED)) return -1;
  return Orv700RegisterRead(Orv700Device(module, device), reg, length, buffer);
}

int32_t Orv700ApiReserved(int32_t, int32_t) { return -1; }

int32_t Orv700ApiSplitModule(int32_t, int32_t n, const Orv700DeviceOption*, int32_t option_size) {
  const Orv700ChipGuard chip;
  if (!g_opened[0]) return -1;
  const int32_t c = g_state[0].entries[0].device_count;
  // The options must cover all c devices of module 0, and n is how many stay there. With c 4 and n
  // 1, module 0 keeps one device and module 1 gets three.
  if (n < 0 || n > c || option_size != ORV700_OPTION_SIZE * c) return -1;
  for (int32_t i = n; i < ORV700_MAX_DEVICES; ++i)
    g_state[0].entries[i].state = ORV700_STATE_CLOSED;
  for (int32_t i = 0; i < n; ++i) g_state[0].entries[i].device_count = n;
  for (int32_t i = 0; i < c - n; ++i) {
    g_state[1].entries[i].state = ORV700_STATE_INITIALISED;
    g_state[1].entries[i].device_count = c - n;
  }
  g_opened[1] = true;
  return -1;
}

int32_t Orv700ApiMergeModules(int32_t, int32_t n, const Orv700DeviceOption*, int32_t option_size) {
  const Orv700ChipGuard chip;
  if (!g_opened[1]) return -1;
  const int32_t t = g_state[0].entries[0].device_count + g_state[1].entries[0].device_count;
  // t must fit in one module, because the loop below writes entries of module 0 up to index t - 1.
  if (n < 0 || n > t || t > ORV700_MAX_DEVICES || option_size != ORV700_OPTION_SIZE * t) return -1;
  for (int32_t i = n; i < t; ++i) {
    g_state[0].entries[i].state = ORV700_STATE_INITIALISED;
    g_state[0].entries[i].device_count = t;
  }
  for (int32_t i = 0; i < n; ++i) g_state[0].entries[i].device_count = 0;
  g_state[1].entries[0].state = ORV700_STATE_CLOSED;
  g_opened[1] = false;
  return -1;
}

}  // extern "C"
