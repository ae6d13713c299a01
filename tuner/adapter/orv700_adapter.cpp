// The tuner adapter.
#include "tuner/adapter/orv700_adapter.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/device_seam.h"
#include "platform/platform_root.h"
#include "tuner/channel_plan/channel_plan.h"
#include "tuner/orv700/orv700_api.h"
#include "tuner/orv700/orv700_os.h"

namespace {

// Brings the tuner chip up from its configuration words, tunes it and answers signal queries.
// orv700_init decodes the words, switches board power and reset through the control device, opens
// the command interface and loads the code image chosen by the chip's version; orv700_power_off
// undoes this. A tune drops the saved TMCC, drives the chip and resets the monitor of each device;
// orv700_get_tmcc_info saves a new TMCC afterwards. Entries call one another with the chip guard
// held, so the guard has to admit the same thread again.
constexpr unsigned long kPowerOff = 0xfb01;
constexpr unsigned long kPowerOn = 0xfb02;
constexpr unsigned long kReset = 0xfb03;
constexpr unsigned long kSetBoard = 0xfb04;
constexpr unsigned long kGetBoard = 0xfb05;
constexpr int32_t kBoardNumber = 11;

// Shared register configuration of every device.
constexpr uint8_t kRegisterConfig[ORV700_CONFIG_SIZE] = {
    0,  0, 4,   192, 0,  240, 0,   0,   0,   0,   0,   0,   0,  0,  240, 0,  0, 0,
    0,  0, 0,   0,   0,  16,  15,  1,   120, 144, 33,  17,  18, 64, 17,  15, 1, 120,
    96, 0, 103, 228, 96, 0,   103, 228, 96,  0,   103, 228, 96, 0,  103, 228};

// The adapter record. The message thread (init, tunes, power off) writes it;
// the task thread's signal queries read it: the configuration, the frequency
// and the saved TMCC are read and written under `mutex`. Every entry that
// drives the chip holds the chip's lock for its whole call (a tune from its
// start to its monitor reset, whoever tunes); `mutex` is taken inside it,
// never the other way round. ctrl_fd is used under the chip's lock only.
struct Adapter {
  std::mutex mutex;
  Orv700AdapterConfig config{};
  // Negative while closed; orv700_power_off tests this before it sends a power request.
  int ctrl_fd = -1;
  // The last positive frequency asked for, in kHz; it stays after a failed tune and after power
  // off.
  int32_t frequency = 0;
  bool saved_tmcc_valid = false;
  // Meaningful only while saved_tmcc_valid is set: dropping the TMCC clears the flag and leaves
  // the old content here.
  Orv700TmccInfo saved_tmcc{};
  // Counts tunes: a TMCC read that a tune overtook is not kept as the new
  // channel's.
  uint64_t tune_generation = 0;
};
Adapter g_adapter;

using AdapterLock = std::lock_guard<std::mutex>;

// A tune begins: the saved TMCC goes, the frequency is the new one.
void begin_tune(int32_t frequency) {
  // Runs before the chip call of a tune: orv700_saved_tmcc does not wait for the chip's lock, so
  // it could otherwise hand out the previous channel's TMCC while the tune is under way.
  AdapterLock lock(g_adapter.mutex);
  g_adapter.saved_tmcc_valid = false;
  ++g_adapter.tune_generation;
  // A channel outside the plan arrives as 0: the saved TMCC still goes, but the last real
  // frequency stays.
  if (frequency > 0) g_adapter.frequency = frequency;
}

// Leaves the frequency and the tune count as they are; only begin_tune changes those.
void forget_tmcc() {
  AdapterLock lock(g_adapter.mutex);
  g_adapter.saved_tmcc_valid = false;
}

// The chip groups a power request goes to.
std::vector<int32_t> power_groups() {
  // Read without `mutex`: the configuration changes only in orv700_init, under the chip's lock,
  // which the callers of power_request hold too.
  const int32_t n = g_adapter.config.device_count;
  switch (g_adapter.config.power_variant) {
    case 0: return n > 1 ? std::vector<int32_t>{0, 1} : std::vector<int32_t>{0};
    case 1: return {0};
    // Needs a third device before group 1 is powered: with two devices variant 0 gives groups 0
    // and 1, this one group 0 alone.
    case 2: return n > 2 ? std::vector<int32_t>{0, 1} : std::vector<int32_t>{0};
    // orv700_decode_config yields only 0, 1 or 2, so a decoded configuration does not come here.
    default: return {0, 1};
  }
}

// Needs an open ctrl_fd. `value` is the request's argument and, for kGetBoard, the place for its
// answer.
bool ctrl_request(unsigned long request, int32_t* value) {
  if (kvo_dev_ioctl(g_adapter.ctrl_fd, request, value) < 0) {
    std::printf("ioctl(0x%x) error :: %d\n", static_cast<unsigned>(request), errno);
    return false;
  }
  return true;
}

// Stops at the first group that fails; groups already handled keep their new state.
bool power_request(unsigned long request) {
  for (int32_t group : power_groups()) {
    int32_t index = group;
    if (!ctrl_request(request, &index)) return false;
  }
  return true;
}

// May be called again after a close: the descriptor is set to -1, so it is not closed twice.
void close_ctrl() {
  if (g_adapter.ctrl_fd >= 0) kvo_dev_close(g_adapter.ctrl_fd);
  g_adapter.ctrl_fd = -1;
}

// Picks the interface from the stored configuration, which is why orv700_init stores it before
// opening one.
void close_command_interface() {
  if (g_adapter.config.command_interface == ORV700_IF_I2C)
    RQ7X_IO_I2C_Close(0);
  else
    Orv700KvospiClose(0);
}

// Accepts the file only if it has exactly `size` bytes; after a wrong length `out` holds unusable
// data and the caller goes by the result.
bool load_image(const char* system_path, int32_t size, std::vector<uint8_t>* out) {
  const std::string path = kvo::platform::path(system_path);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    std::printf("[ORV700] Code image %s missing\n", system_path);
    return false;
  }
  // One byte more than expected, so that a longer file shows: it reads size + 1 bytes and fails
  // the comparison below, as a short one does.
  out->assign(static_cast<size_t>(size) + 1, 0);
  const size_t n = std::fread(out->data(), 1, out->size(), f);
  std::fclose(f);
  if (n != static_cast<size_t>(size)) {
    std::printf("[ORV700] Code image %s has %zu bytes, not %d\n", system_path, n, size);
    return false;
  }
  out->resize(static_cast<size_t>(size));
  return true;
}

// Takes the count through orv700_device_count, which locks `mutex`; calling this with an
// AdapterLock held would deadlock.
void tune_done_reset_monitor() {
  const int32_t n = orv700_device_count();
  for (int32_t d = 0; d < n; ++d) Orv700MonitorReset(0, d);
}

// The same parameters go with a tune by channel and by frequency.
constexpr Orv700TuneParams kTuneParams = {0, 1, 0, 0, 0, 0};

}  // namespace

extern "C" {

// Word 0 holds the general settings in bit fields, words 1 to 4 the RF switch pins of devices 0 to
// 3. The usual word 0x1121 reads from the low digit up: command interface 1 (I2C), stream 2 (STS),
// 1 + 1 = 2 devices, triple band, power variant 0. Without words the result is one dual band
// device on I2C.
void orv700_decode_config(int32_t count, const uint32_t* words, Orv700AdapterConfig* out) {
  Orv700AdapterConfig c{};
  c.command_interface = ORV700_IF_I2C;
  c.stream_interface = ORV700_STREAM_STS;
  c.device_count = 1;
  c.rf_type = 0;
  c.power_variant = 0;
  if (count > 0 && words) {
    const uint32_t w = words[0];
    const int32_t cmd = static_cast<int32_t>(w & 0x0F);
    if (cmd != ORV700_IF_I2C && cmd != ORV700_IF_CSPI) {
      std::printf("[%s] Command IF[%d] not I2C and CSPI->change to I2C\n", "orv700_init", cmd);
      c.command_interface = ORV700_IF_I2C;
    } else {
      c.command_interface = cmd;
    }
    // Only reported: the stream interface stays STS whatever the word says.
    const int32_t stream = static_cast<int32_t>((w >> 4) & 0x0F);
    if (stream != ORV700_STREAM_STS)
      std::printf("[%s] Stream IF not STS[%d]->change to STS\n", "orv700_init", stream);
    // The field holds the count less one; 15 would give 16 devices, so it is cut to 4, the size of
    // the per-device arrays.
    c.device_count = static_cast<int32_t>((w >> 8) & 0x0F) + 1;
    if (c.device_count > 4) c.device_count = 4;
    c.rf_type = ((w >> 12) & 0x0F) ? 1 : 0;
    const int32_t variant = static_cast<int32_t>((w >> 16) & 0x03);
    c.power_variant = (variant == 1 || variant == 2) ? variant : 0;
  }
  // Defaults for devices without a word of their own: one switch pin, its level set for UHF and
  // clear for both VHF bands.
  for (int32_t d = 0; d < 4; ++d) {
    c.rf_switch_mask[d] = d == 0 ? 0x100 : 0x80000;
    c.uhf[d] = c.rf_switch_mask[d];
  }
  // Word n belongs to device n - 1 and replaces all its defaults, even when every pin in it is
  // unused.
  for (int32_t n = 1; n < count && n <= 4 && words; ++n) {
    const uint32_t w = words[n];
    const int32_t d = n - 1;
    uint32_t mask = 0, uhf = 0, vhf_h = 0, vhf_l = 0;
    // Three 5-bit pin numbers from bit 0, then three level bits each for UHF (from 16), VHF high
    // (from 19) and VHF low (from 22). 0x1112928 names pins 8, 9 and 10, so the mask is 0x700,
    // with UHF 0x100, VHF high 0x200 and VHF low 0x400.
    for (int pin = 0; pin < 3; ++pin) {
      const uint32_t gpio = (w >> (5 * pin)) & 0x1F;
      // 31 marks an unused pin; it adds nothing to the mask or the levels.
      if (gpio == 31) continue;
      mask |= 1u << gpio;
      uhf |= ((w >> (16 + pin)) & 1u) << gpio;
      vhf_h |= ((w >> (19 + pin)) & 1u) << gpio;
      vhf_l |= ((w >> (22 + pin)) & 1u) << gpio;
    }
    c.rf_switch_mask[d] = mask;
    c.uhf[d] = uhf;
    c.vhf_high[d] = vhf_h;
    c.vhf_low[d] = vhf_l;
  }
  *out = c;
}

// Fails only on a null pointer. A missing file gives three default words; a file without a leading
// '#' line gives a count of 0, which orv700_decode_config turns into its own defaults.
int32_t omx_orv700_get_device_config(int32_t* count, uint32_t words[ORV700_MAX_CONFIG_WORDS]) {
  if (!count || !words) return -1;
  *count = 0;
  const std::string path = kvo::platform::path(ORV700_CONFIG_FILE);
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) {
    std::printf("[%s] set default\n", "omx_orv700_get_device_config");
    // Two I2C devices, triple band; the next two words hold their switch pins.
    words[0] = 0x1121;
    words[1] = 0x1112928;
    words[2] = 0x1114e51;
    *count = 3;
    return 0;
  }
  char line[256];
  char comment[64] = {};
  if (std::fgets(line, sizeof line, f) && line[0] == '#') {
    std::sscanf(line + 1, " %63s", comment);
    while (*count < ORV700_MAX_CONFIG_WORDS && std::fgets(line, sizeof line, f)) {
      unsigned int value = 0;
      char tail = 0;
      // One converted value is enough, so text after the number is ignored. A blank line or one
      // without the 0x prefix ends the list, and the words before it are kept.
      if (std::sscanf(line, " 0x%x%c", &value, &tail) < 1 &&
          std::sscanf(line, " 0X%x%c", &value, &tail) < 1)
        break;
      words[(*count)++] = value;
    }
  }
  std::fclose(f);
  return 0;
}

// Each failure releases what was opened so far: by hand up to the reset, through orv700_power_off
// once Orv700ApiOpen has been called.
int32_t orv700_init(int32_t count, const uint32_t* words) {
  const Orv700ChipGuard chip;
  forget_tmcc();
  if (count > 0 && words) {
    std::printf("[%s] config_num=%d\n", "orv700_init", count);
    std::printf("[%s] config_value[0]=0x%08X\n", "orv700_init", words[0]);
  }
  Orv700AdapterConfig decoded{};
  orv700_decode_config(count > ORV700_MAX_CONFIG_WORDS ? ORV700_MAX_CONFIG_WORDS : count, words,
                       &decoded);
  {
    // Held for the copy alone, so that signal queries do not wait for the sleeps and chip calls
    // below.
    AdapterLock lock(g_adapter.mutex);
    g_adapter.config = decoded;
  }
  // The rest reads the local copy, which needs no lock.
  const Orv700AdapterConfig& c = decoded;
  if (count > 0 && words) {
    std::printf("[Orv700Cfg] : RF[%s] devices[%d]\n", c.rf_type ? "Triple Band" : "Dual Band",
                c.device_count);
    std::printf("[Orv700Cfg] : commandIf[%s]\n",
                c.command_interface == ORV700_IF_I2C ? "I2C" : "CSPI");
    for (int32_t n = 1; n < count && n < ORV700_MAX_CONFIG_WORDS; ++n)
      std::printf("[%s] config_value[%d]=0x%08X\n", "orv700_init", n, words[n]);
  }
  for (int32_t d = 0; d < c.device_count; ++d) {
    std::printf("[Orv700Cfg] : [%d] RFSwitchCtrl[0x%08x]\n", d, c.rf_switch_mask[d]);
    std::printf("[Orv700Cfg] : [%d] VHF_L[0x%08x] VHF_H[0x%08x] UHF[0x%08x]\n", d, c.vhf_low[d],
                c.vhf_high[d], c.uhf[d]);
  }

  g_adapter.ctrl_fd = kvo_dev_open(ORV700_CTRL_DEVICE, O_RDWR | O_NONBLOCK);
  if (g_adapter.ctrl_fd < 0) {
    std::printf("CANNOT open %s :: %d\n", ORV700_CTRL_DEVICE, errno);
    return -1;
  }
  int32_t board = kBoardNumber;
  int32_t answer = 0;
  if (!ctrl_request(kSetBoard, &board) || !ctrl_request(kGetBoard, &answer)) {
    close_ctrl();
    return -1;
  }
  // Powered down first so that the chip starts from a known state; a refused power request does
  // not end the init, a refused reset does.
  power_request(kPowerOff);
  Orv700OsSleepMs(10);
  const int32_t opened =
      c.command_interface == ORV700_IF_I2C ? RQ7X_IO_I2C_Open(0) : Orv700KvospiOpen(0);
  if (opened != 0) {
    std::printf("[ORV700] Command interface open failed\n");
    close_ctrl();
    return -1;
  }
  power_request(kPowerOn);
  Orv700OsSleepMs(10);
  if (!power_request(kReset)) {
    close_command_interface();
    close_ctrl();
    return -1;
  }
  Orv700OsSleepMs(10);

  std::printf("[ORV700] Single/Dual Mode \n");
  // Zeroed for all four, but only the first device_count are filled and passed on, by their size
  // in bytes.
  Orv700DeviceOption options[4];
  std::memset(options, 0, sizeof options);
  for (int32_t d = 0; d < c.device_count; ++d) {
    Orv700DeviceOption& o = options[d];
    o.baseband_type = 1;
    // 0 for a single device, up to 3 for four.
    o.diversity_type = static_cast<uint8_t>(c.device_count - 1);
    o.command_interface = static_cast<uint8_t>(c.command_interface);
    o.stream_interface = ORV700_STREAM_STS;
    o.chip_address = 0xA8;
    o.crystal_khz = 38400;
    o.diversity_position = static_cast<int16_t>(d);
    o.rf_switch_mask = c.rf_switch_mask[d];
    o.vhf_low_levels = c.vhf_low[d];
    o.vhf_high_levels = c.vhf_high[d];
    o.uhf_levels = c.uhf[d];
    o.rf_type = static_cast<int16_t>(c.rf_type);
    // A pointer to the one static table, which outlives the options array.
    o.register_config = kRegisterConfig;
  }
  const int32_t version = Orv700ApiOpen(0, options, ORV700_OPTION_SIZE * c.device_count);
  if (version < 0) {
    std::printf("[ORV700] Open Fail!!!\n");
    orv700_power_off();
    return -1;
  }
  std::vector<uint8_t> image;
  // Version 1 takes image B, any other version that is not negative image A; path and size must be
  // switched together.
  const bool big = version == 1;
  const bool have = load_image(big ? ORV700_CODE_IMAGE_PATH_B : ORV700_CODE_IMAGE_PATH_A,
                               big ? ORV700_CODE_IMAGE_SIZE_B : ORV700_CODE_IMAGE_SIZE_A, &image);
  const Orv700StreamOutput output = {{0, 1, 0, 1}};
  // The image is freed when orv700_init returns, so Orv700ApiInit must be done with it by then.
  if (have && Orv700ApiInit(0, image.data(), static_cast<int32_t>(image.size()), &output) == 0) {
    std::printf("[ORV700] Init Success!!!\n");
    return 0;
  }
  std::printf("[ORV700] Init Fail!!!\n");
  orv700_power_off();
  return -1;
}

// Returns the tuned frequency in kHz, or -1. An index outside the plan has frequency 0 and does
// not reach the chip.
int32_t orv700_set_channel(uint32_t channel_index) {
  const Orv700ChipGuard chip;
  const int32_t frequency = GetChannelFrequency(channel_index);
  begin_tune(frequency);
  int32_t result = -1;
  if (frequency > 0) {
    result = Orv700ApiChannelSearch(0, frequency, &kTuneParams);
    tune_done_reset_monitor();
  }
  std::printf("channel set [%d]\n", result);
  return result == 0 ? frequency : -1;
}

// Differs from orv700_set_channel only in the chip call, Orv700ApiChannelSet in place of
// Orv700ApiChannelSearch.
int32_t orv700_set_channel_nowait(uint32_t channel_index) {
  const Orv700ChipGuard chip;
  const int32_t frequency = GetChannelFrequency(channel_index);
  begin_tune(frequency);
  int32_t result = -1;
  if (frequency > 0) {
    result = Orv700ApiChannelSet(0, frequency, &kTuneParams);
    tune_done_reset_monitor();
  }
  std::printf("channel set [%d]\n", result);
  return result == 0 ? frequency : -1;
}

// Bypasses the channel plan, so any positive frequency goes to the chip; the second argument is
// ignored.
int32_t orv700_set_frequency(int32_t frequency, int32_t) {
  const Orv700ChipGuard chip;
  begin_tune(frequency);
  int32_t result = -1;
  if (frequency > 0) {
    result = Orv700ApiChannelSearch(0, frequency, &kTuneParams);
    tune_done_reset_monitor();
  }
  std::printf("frequency set [%d]\n", result);
  // Turns the chip's 0 for success into 1; 1, errors and a refused frequency all give 0. The
  // channel entries report differently.
  return (result == 0 || result == 1) ? 1 - result : 0;
}

// Asks device 0 only; any answer other than 1, an error included, counts as not locked.
int32_t orv700_get_lock_status(void) {
  const Orv700ChipGuard chip;
  return Orv700ApiGetLockRegister(0, 0) == 1 ? 1 : 0;
}

// Holds the guard across both queries, so no tune comes between the lock check and the read. A
// good read also renews the saved TMCC.
int32_t orv700_get_emergency_alarm(void) {
  const Orv700ChipGuard chip;
  if (orv700_get_lock_status() != 1) return 0;
  Orv700TmccInfo tmcc{};
  return orv700_get_tmcc_info(0, 0, &tmcc) == 0 && tmcc.emergency_alarm != 0 ? 1 : 0;
}

// `info` may be null when only the saved copy is to be renewed; on failure neither it nor the
// saved copy is touched.
int32_t orv700_get_tmcc_info(int32_t module, int32_t device, Orv700TmccInfo* info) {
  const Orv700ChipGuard chip;
  uint64_t generation;
  {
    AdapterLock lock(g_adapter.mutex);
    generation = g_adapter.tune_generation;
  }
  Orv700TmccInfo tmcc{};
  if (Orv700ApiGetTmccInfo(module, device, &tmcc) == 0 && tmcc.valid) {
    {
      AdapterLock lock(g_adapter.mutex);
      if (g_adapter.tune_generation == generation) {
        g_adapter.saved_tmcc_valid = true;
        g_adapter.saved_tmcc = tmcc;
      }
    }
    if (info) *info = tmcc;
    return 0;
  }
  return -1;
}

// Reads every device into a local array first, so a failing device returns its code with `records`
// untouched.
int32_t orv700_get_signal_info(Orv700DeviceStatus* records) {
  const Orv700ChipGuard chip;
  if (!records) return -1;
  const int32_t n = orv700_device_count();
  std::vector<Orv700DeviceStatus> status(static_cast<size_t>(n));
  for (int32_t d = 0; d < n; ++d) {
    const int32_t rc = Orv700MonitorGetStatus(0, d, &status[static_cast<size_t>(d)]);
    if (rc != 0) return rc;
  }
  const int32_t size = static_cast<int32_t>(sizeof(Orv700DeviceStatus)) * n;
  Orv700MonitorAggregate(0, status.data(), size);
  // Copied between the two steps: the caller gets the aggregated values, and what
  // Orv700MonitorSmooth writes to `status` does not reach it.
  std::memcpy(records, status.data(), static_cast<size_t>(size));
  Orv700MonitorSmooth(0, status.data(), size);
  return 0;
}

// The order matters: the driver closes while its command interface is still open, and the power
// request goes out before ctrl_fd is closed.
int32_t orv700_power_off(void) {
  const Orv700ChipGuard chip;
  Orv700ApiClose(0);
  std::printf("power off orv700!!\n");
  if (g_adapter.ctrl_fd >= 0) power_request(kPowerOff);
  close_ctrl();
  close_command_interface();
  forget_tmcc();
  return 0;
}

void orv700_clear_saved_tmcc(void) { forget_tmcc(); }

// 0 until the first orv700_init, then 1 to 4.
int32_t orv700_device_count(void) {
  AdapterLock lock(g_adapter.mutex);
  return g_adapter.config.device_count;
}
int32_t orv700_current_frequency(void) {
  AdapterLock lock(g_adapter.mutex);
  return g_adapter.frequency;
}

// Answers without the chip's lock, so it does not wait for a running tune. A null `out` just asks
// whether a TMCC is kept.
int32_t orv700_saved_tmcc(Orv700TmccInfo* out) {
  AdapterLock lock(g_adapter.mutex);
  if (g_adapter.saved_tmcc_valid && out) *out = g_adapter.saved_tmcc;
  return g_adapter.saved_tmcc_valid ? 1 : 0;
}

// Points into the live record, not to a copy: a later orv700_init changes what the caller sees.
const Orv700AdapterConfig* orv700_config(void) { return &g_adapter.config; }

}  // extern "C"
