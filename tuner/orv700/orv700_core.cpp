// Device handles, attach, chip version, chip initialisation with the code
// download and its CRC check, and the reverse.
#include "tuner/orv700/orv700_core.h"
#include "tuner/orv700/orv700_util.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using kvo::orv700::get_be32;
using kvo::orv700::SemGuard;

Orv700ModuleCore g_modules[ORV700_MAX_MODULES];
// Shared by the modules: the first attach creates it and later ones reuse it. Detaching another
// module keeps it as long as module 0 is attached.
Orv700OsSem g_interface_sem = nullptr;
bool g_interface_sem_exists = false;
// Names of the semaphores created so far, each followed by a space. It grows with each attach and
// is not cut back on detach.
std::string g_sem_log;

// DPLL version words: one for baseband type 3, one for type 4, one for the others.
constexpr uint32_t kDpllVersionType3 = 0x01030002;
constexpr uint32_t kDpllVersionType4 = 0x01040001;
constexpr uint32_t kDpllVersionOther = 0x01020005;

// Detach puts this and dummy_write into the handles, so that a late access gets -1 and a log line
// instead of a call through a null pointer.
int32_t dummy_read(int32_t, uint8_t, uint8_t, uint8_t*, int32_t) {
  Orv700OsPrintError("[ORV700] Access dummy function 0\n");
  return -1;
}

int32_t dummy_write(int32_t, uint8_t, uint8_t, uint8_t*, int32_t) {
  Orv700OsPrintError("[ORV700] Access dummy function 1\n");
  return -1;
}

int32_t i2c_read(int32_t m, uint8_t a, uint8_t r, uint8_t* d, int32_t n) {
  return RQ7X_IO_I2C_Read(m, a, r, d, n);
}
int32_t i2c_write(int32_t m, uint8_t a, uint8_t r, uint8_t* d, int32_t n) {
  return RQ7X_IO_I2C_Write(m, a, r, d, n);
}

int32_t w8(Orv700DeviceHandle* h, uint8_t reg, uint8_t v) { return Orv700RegWrite8(h, reg, v); }

// Word layout: bits 8 to 13 hold the multiplier less one, bits 3 to 6 the divider less one, bits 1
// and 2 a right shift, and bit 14 halves the result. For 19200 and 0xAA86 that is 19200 * 43 / 1 =
// 825600, shifted by 3 to 103200. The 64-bit product keeps large crystal values from overflowing.
int32_t pll_output_for(int32_t crystal, uint16_t w) {
  int64_t out = static_cast<int64_t>(crystal) * (((w >> 8) & 0x3F) + 1) / (((w >> 3) & 0x0F) + 1);
  out >>= (w >> 1) & 0x03;
  if (w & 0x4000) out /= 2;
  return static_cast<int32_t>(out);
}

}  // namespace

extern "C" int32_t Orv700ParseCodeImage(const uint8_t* image, int32_t size, int32_t* code_offset,
                                        int32_t* code_length);

namespace {

// Validates the section layout of a code image; on success gives the code
// section. Every length is checked against the bytes that remain.
bool parse_image(const uint8_t* image, int32_t size, const uint8_t** code, int32_t* code_len,
                 bool* has_tag5, uint32_t* tag5) {
  int32_t pos = 0;
  *has_tag5 = false;
  // Sections 1 to 4 must all be there in this order, each with a big-endian tag, a big-endian
  // length and that many bytes. Sections 2 to 4 are only stepped over and may be empty, so the
  // smallest image is 16 + 3 * 8 = 40 bytes.
  for (uint32_t expected = 1; expected <= 4; ++expected) {
    // Has to come before the two reads, and it also keeps size - pos - 8 from going negative in
    // the cast below.
    if (size - pos < 8) return false;
    const uint32_t tag = get_be32(image + pos);
    const uint32_t len = get_be32(image + pos + 4);
    // Compared as unsigned, so a length of 0x80000000 or more is refused here, before it is cast
    // to a signed number and added to pos.
    if (tag != expected || len > static_cast<uint32_t>(size - pos - 8)) return false;
    if (expected == 1) {
      if (len < 8) return false;  // code plus its 4-byte CRC
      *code = image + pos + 8;
      *code_len = static_cast<int32_t>(len);
    }
    pos += 8 + static_cast<int32_t>(len);
  }
  // Up to 7 bytes after section 4 are ignored. With 8 or more, they must form a section 5 with at
  // least 4 bytes of content, or the whole image is refused.
  if (size - pos > 7) {
    const uint32_t tag = get_be32(image + pos);
    const uint32_t len = get_be32(image + pos + 4);
    if (tag != 5 || len < 4 || len > static_cast<uint32_t>(size - pos - 8)) return false;
    *has_tag5 = true;
    *tag5 = get_be32(image + pos + 8);
  }
  return true;
}

}  // namespace

extern "C" {

Orv700TuneParams g_orv700_current_params;
int32_t g_orv700_current_frequency;

Orv700ModuleCore* Orv700Module(int32_t module) {
  return module >= 0 && module < ORV700_MAX_MODULES ? &g_modules[module] : nullptr;
}

// Gives any slot up to ORV700_MAX_DEVICES, also one that the module does not use, so callers test
// attached before they work with the chip.
Orv700DeviceHandle* Orv700Device(int32_t module, int32_t device) {
  Orv700ModuleCore* m = Orv700Module(module);
  if (!m || device < 0 || device >= ORV700_MAX_DEVICES) return nullptr;
  return &m->devices[device];
}

int32_t Orv700IsAttached(int32_t module) {
  Orv700DeviceHandle* h = Orv700Device(module, 0);
  return h && h->attached ? 1 : 0;
}

Orv700OsSem* Orv700InterfaceSemaphore(void) { return &g_interface_sem; }
int32_t Orv700InterfaceSemaphoreExists(void) { return g_interface_sem_exists ? 1 : 0; }
// The pointer comes from a string that the next attach appends to, so copy the text if it must
// last longer.
const char* Orv700SemaphoreLog(void) { return g_sem_log.c_str(); }

int32_t Orv700Attach(int32_t module, const Orv700DeviceOption* options) {
  Orv700ModuleCore* m = Orv700Module(module);
  if (!m || !options) return -1;
  // An unlisted diversity type means one device. The success messages in the switch are printed
  // before the chip is touched, so they tell the mode and not the outcome.
  int32_t count = 1;
  switch (options[0].diversity_type) {
    case 1:
      count = 2;
      Orv700OsPrintInfo("[ORV700] ORV700 Attach Success! [2Diversity Mode]\n");
      break;
    case 2:
      count = 3;
      Orv700OsPrintInfo("[ORV700] ORV700 Attach Success! [3Diversity Mode]\n");
      break;
    case 3:
      count = 4;
      Orv700OsPrintInfo("[ORV700] ORV700 Attach Success! [4Diversity Mode]\n");
      break;
    default: Orv700OsPrintInfo("[ORV700] ORV700 Attach Success! [Single Mode]\n"); break;
  }
  // This wipes the semaphore handles as well, so a module has to be detached before it is attached
  // again. Orv700ApiOpen sees to that by refusing a module that is already open.
  std::memset(m->devices, 0, sizeof m->devices);
  m->device_count = count;
  m->pid_count = 0;
  m->pid_filter_on = 0;
  m->block_sent = 0;
  std::memset(m->pid_slots, 0, sizeof m->pid_slots);
  for (int32_t d = 0; d < count; ++d) {
    Orv700DeviceHandle& h = m->devices[d];
    h.option = options[d];
    // Only the pointer is kept. The table behind it must live until Orv700Deinit, which still
    // reads byte 28 from it.
    h.config = options[d].register_config;
    h.module = module;
    h.device = d;
    h.attached = 1;
    h.crystal_khz = options[d].crystal_khz;
    if (options[d].command_interface == ORV700_IF_I2C) {
      h.chip_address = options[d].chip_address;
      h.read = i2c_read;
      h.write = i2c_write;
      Orv700OsPrintInfo("[ORV700] Interface is I2C\n");
    } else if (options[d].command_interface == ORV700_IF_CSPI) {
      // The option holds the address in its 8-bit form and CSPI takes it shifted down by one, so
      // 0xA0 becomes 0x50.
      h.chip_address = static_cast<uint8_t>(options[d].chip_address >> 1);
      h.read = Orv700CspiRead;
      h.write = Orv700CspiWrite;
      Orv700OsPrintInfo("[ORV700] Interface is Kvospi\n");
    } else {
      h.chip_address = options[d].chip_address;
      Orv700OsPrintError("[ORV700] Driver Can't support your interface yet\n");
    }
    // Orv700Init overwrites chip_address for a while when there are several devices, and restores
    // it from this copy.
    h.configured_address = h.chip_address;
  }
  if (g_interface_sem_exists) {
    Orv700OsPrintInfo("[ORV700] - Already exist interface semaphore\n");
  } else {
    Orv700OsSemInit(&g_interface_sem, "InterfaceSemaphore", 1);
    g_interface_sem_exists = true;
    g_sem_log += "InterfaceSemaphore ";
  }
  uint8_t chip_id = 0;
  for (int32_t d = 0; d < count; ++d) {
    Orv700DeviceHandle& h = m->devices[d];
    char name[32];
    // Module 0, device 1 gives "MailboxSemaphore01".
    std::snprintf(name, sizeof name, "MailboxSemaphore%d%d", module, d);
    Orv700OsSemInit(&h.mailbox_sem, name, 1);
    g_sem_log += name;
    g_sem_log += ' ';
    std::snprintf(name, sizeof name, "OpMailboxSemaphore%d%d", module, d);
    Orv700OsSemInit(&h.op_mailbox_sem, name, 1);
    g_sem_log += name;
    g_sem_log += ' ';
    chip_id = 0;
    Orv700RegRead8(&h, 12, &chip_id);
    Orv700OsPrintInfo("[ORV700][%d][%d] ChipID 0x%02x\n", module, d, chip_id);
    uint8_t prog = 0;
    Orv700RegRead8(&h, 11, &prog);
    Orv700OsPrintInfo("[ORV700][%d][%d] progId 0x%02x\n", module, d, prog);
  }
  static const char* const kNames[] = {"ORV7A", "ORV7B", "ORV7C", "ORV7D", "ORV7E"};
  const uint8_t type = options[0].baseband_type;
  if (type < 5)
    Orv700OsPrintInfo("[ORV700] %s selected\n", kNames[type]);
  else
    Orv700OsPrintInfo("[ORV700] No baseband name selected\n");
  // Makes rf_type agree with the baseband type in the handle's own copy of the options. Types 3
  // and 4 are forced to 1, type 1 may keep 1, and the others drop from 1 to 0: type 2 with rf_type
  // 1 ends up with 0.
  for (int32_t d = 0; d < count; ++d) {
    Orv700DeviceHandle& h = m->devices[d];
    const int t = h.option.baseband_type;
    if (h.option.rf_type == 1) {
      if (t == 1 || t == 3 || t == 4) {
        Orv700OsPrintInfo("[ORV700] [%dth] Triple Band selected\n", d);
      } else {
        h.option.rf_type = 0;
        Orv700OsPrintInfo("[ORV700] [%dth] Change to Dual band\n", d);
      }
    } else {
      if (t == 3 || t == 4) {
        h.option.rf_type = 1;
        Orv700OsPrintInfo("[ORV700] [%dth] Change to Triple band\n", d);
      } else {
        Orv700OsPrintInfo("[ORV700] [%dth] Dual Band selected\n", d);
      }
    }
  }
  // On a mismatch the handles stay attached and their semaphores exist, so a Deinit or Detach is
  // still needed after -1.
  return chip_id == ORV700_CHIP_ID ? 0 : -1;
}

int32_t Orv700DetectChipVersion(int32_t module) {
  Orv700ModuleCore* m = Orv700Module(module);
  if (!m || !m->devices[0].attached) return 0;
  const int type = m->devices[0].option.baseband_type;
  // Other baseband types are not probed: their chip_version stays 0 from the attach, and 0 is
  // returned as a valid result.
  if (type != 1 && type != 2) return 0;
  const uint8_t start13[3] = {4, 0, 0};
  for (int32_t d = 0; d < m->device_count; ++d) Orv700RegWrite(&m->devices[d], 13, start13, 3, 0);
  Orv700DeviceHandle* h0 = &m->devices[0];
  {
    SemGuard guard(&h0->op_mailbox_sem);
    w8(h0, 0, 16);
    w8(h0, 1, 3);
    w8(h0, 0, 23);
    Orv700AccessMail(h0);
  }
  Orv700MailboxReply reply{};
  Orv700MailboxTxRx(h0, 255, nullptr, 0, &reply);
  int32_t version;
  // The top bit of the first reply word decides between version 2 and version 1. The reply starts
  // out zeroed, so an exchange that leaves it untouched counts as version 1.
  if (reply.data[0] & 0x80000000u) {
    Orv700OsPrintInfo(type == 2 ? "[ORV700] ORV7C Chip is [0AX] version\n"
                                : "[ORV700] ORV7B Chip is [2AX] version\n");
    version = 2;
  } else {
    Orv700OsPrintInfo(type == 2 ? "[ORV700] ORV7C Chip is [0XX] version\n"
                                : "[ORV700] ORV7B Chip is [1XX] version\n");
    version = 1;
  }
  // Only device 0 is asked, and its answer is stored for each device of the module.
  for (int32_t d = 0; d < m->device_count; ++d) m->devices[d].chip_version = version;
  return version;
}

int32_t Orv700Init(int32_t module, const uint8_t* image, int32_t image_size) {
  Orv700ModuleCore* m = Orv700Module(module);
  if (!m || !m->devices[0].attached) return -5;
  Orv700DeviceHandle* h0 = &m->devices[0];
  const int32_t n = m->device_count;
  // With several devices, handle 0 moves to a shared address, 0xA0 or the same shifted down for
  // CSPI. The PLL word and the code are then sent once, and the CRC loop checks that each device
  // holds the code. Each path from here on has to put configured_address back.
  if (n > 1) h0->chip_address = h0->option.command_interface == ORV700_IF_CSPI ? 0x50 : 0xA0;

  // PLL and system start.
  m->pll_per_tune = h0->option.fixed_pll_word == 0 ? 1 : 0;
  // The locks of all devices are taken, because the writes below may go to the shared address.
  // They are taken in rising order and released in reverse; keep that order wherever several are
  // held, or two threads could block each other.
  for (int32_t d = 0; d < n; ++d) Orv700OsSemWait(&m->devices[d].op_mailbox_sem);
  w8(h0, 0, 0);
  // The default word can be replaced twice: by one for a 19200 or 26000 kHz crystal, then by a
  // fixed word from the options, which wins. For 26000 the word 0xBF8E gives 26000 * 64 / 2,
  // shifted by 3, which is 104000 kHz.
  uint16_t word = 0xAA8E;
  if (h0->crystal_khz == 19200)
    word = 0xAA86;
  else if (h0->crystal_khz == 26000)
    word = 0xBF8E;
  if (h0->option.fixed_pll_word != 0) word = h0->option.fixed_pll_word;
  Orv700PllSet(module, 0, 0, word);
  w8(h0, 1, 1);
  w8(h0, 0, 1);
  for (int32_t d = n - 1; d >= 0; --d) Orv700OsSemPost(&m->devices[d].op_mailbox_sem);
  w8(h0, 13, 0);

  // Code download with its CRC check.
  if (image) {
    const uint8_t* code = nullptr;
    int32_t code_len = 0;
    bool has_tag5 = false;
    uint32_t tag5 = 0;
    // A null image skips the download, but an image with a size of zero or less is an error.
    if (image_size <= 0 || !parse_image(image, image_size, &code, &code_len, &has_tag5, &tag5)) {
      Orv700OsPrintError("[ORV700] Code image is malformed\n");
      // The CRC loop that normally restores the address is not reached on this path.
      h0->chip_address = h0->configured_address;
      return -1;
    }
    m->code_tag5_valid = has_tag5 ? 1 : 0;
    m->code_tag5 = tag5;
    // The last 4 bytes of the section are the expected CRC and are not sent. A section length of
    // 1004 means 1000 bytes of code, with the CRC at offset 1000.
    Orv700MemoryWrite(module, 0, ORV700_CODE_ADDRESS, code, code_len - 4);
    const uint32_t expected = get_be32(code + code_len - 4);
    bool failed = false;
    for (int32_t d = n - 1; d >= 0; --d) {
      Orv700DeviceHandle* h = &m->devices[d];
      // From here on each device is addressed on its own, so that its CRC is read from that chip
      // and not through the shared address.
      h->chip_address = h->configured_address;
      uint8_t crc[4] = {0, 0, 0, 0};
      Orv700RegRead(h, 44, crc, 4, 0);
      const uint32_t chip = get_be32(crc);
      if (chip == expected) {
        Orv700OsPrintInfo("[ORV700] [%d][%d] CRC Success!\n", module, d);
        Orv700OsPrintInfo("[ORV700] [0x%x][0x%x]\n", chip, chip);
      } else {
        Orv700OsPrintError("[ORV700] [%d][%d] CRC Fail!!!!!! \n", module, d);
        Orv700OsPrintError("[ORV700] [0x%x][0x%x]\n", expected, chip);
        failed = true;
      }
    }
    // Judged only after the loop, so that each device has been logged and has its own address back
    // before the call fails.
    if (failed) return -1;
  } else {
    h0->chip_address = h0->configured_address;
  }

  // Register set-up from the board configuration.
  for (int32_t d = 0; d < n; ++d) {
    Orv700DeviceHandle* h = &m->devices[d];
    if (h->config) Orv700RegWrite(h, 13, h->config + 2, 3, 0);
  }
  static const uint8_t kPairRegs[8] = {80, 82, 88, 90, 96, 98, 104, 106};
  for (int32_t d = 0; d < n; ++d) {
    Orv700DeviceHandle* h = &m->devices[d];
    const uint8_t* c = h->config;
    if (!c) continue;
    // Register 80 gets bytes 36 and 37, and register 106 gets bytes 50 and 51. These are the
    // highest offsets read, so a configuration table needs at least 52 bytes.
    for (int i = 0; i < 8; ++i) Orv700RegWrite(h, kPairRegs[i], c + 36 + 2 * i, 2, 0);
    Orv700RegWrite(h, 84, c + 34, 2, 0);
    w8(h, 78, c[32]);
    w8(h, 79, c[33]);
    Orv700RegWrite(h, 27, c + 24, 4, 0);
    Orv700RegWrite(h, 48, c + 28, 4, 0);
    // The clock figures are only logged; the bytes they come from went to register 48 just above.
    // With a PLL output of 103200 kHz and a DLR of 1, the log shows 103200 / 4 = 25800 kHz.
    const int clock_sel = (c[28] >> 4) & 0x03;
    if (clock_sel == 1) {
      const int dlr = (c[29] >> 2) & 0x07;
      Orv700OsPrintInfo("[ORV700] SET SPI Clk : %d khz [DLR : %d]\n",
                        h0->pll_output_khz / (2 * (dlr + 1)), dlr);
    } else if (clock_sel == 2) {
      const int dlr = c[29] & 0x07;
      Orv700OsPrintInfo("[ORV700] SET TS Clk : %d khz [DLR : %d]\n",
                        h0->pll_output_khz / (2 * (dlr + 1)), dlr);
    }
    w8(h, 2, c[0]);
    w8(h, 4, 255);
    if (h->option.option_flag) w8(h, 3, 0);
    for (int k = 0; k < 3; ++k) {
      // Register 23 selects one of three banks, and registers 16 to 21 then belong to that bank,
      // so it has to be written first. For k = 1, register 16 gets c[6] and register 21 gets
      // c[21].
      w8(h, 23, static_cast<uint8_t>(k));
      w8(h, 16, c[5 + k]);
      w8(h, 17, c[8 + k]);
      w8(h, 18, c[11 + k]);
      w8(h, 19, c[14 + k]);
      w8(h, 20, c[17 + k]);
      w8(h, 21, c[20 + k]);
    }
    w8(h, 22, c[23]);
  }

  // DSP start-up and code version.
  for (int32_t d = 0; d < n; ++d) {
    Orv700DeviceHandle* h = &m->devices[d];
    {
      SemGuard guard(&h->op_mailbox_sem);
      w8(h, 0, 16);
      w8(h, 1, 2);
      w8(h, 0, 23);
      Orv700AccessMail(h);
    }
    Orv700MailboxReply reply{};
    Orv700MailboxTxRx(h, 255, nullptr, 0, &reply);
    // Kept for the version log below; this is the first word of the reply to command 255.
    h->code_version = reply.data[0];
  }
  const int type = h0->option.baseband_type;
  // For type 1 this relies on the chip_version from Orv700DetectChipVersion, which therefore has
  // to run before this call, as Orv700ApiOpen arranges.
  const bool second_value = type == 4 || (type == 1 && h0->chip_version == 2);
  const uint32_t page4[] = {86, 0x8000, 0x10000F, 0x47482400, 240, 114};
  const uint8_t page4_addr[] = {9, 5, 6, 0, 3, 2};
  // The two arrays are read in pairs, so address 9 gets 86 and address 2 gets 114. Add or remove
  // entries in both, and change the count with them.
  Orv700OpWriteList(module, 0, 4, page4_addr, page4, 6);
  for (int i = 0; i < 8; ++i) Orv700OpWrite(module, 0, 4, 4, 0x1FFFF);
  Orv700OpWrite(module, 0, 4, 4, 32);
  Orv700OpWrite(module, 0, 4, 4, second_value ? 1026 : 1120);
  for (int i = 0; i < 8; ++i) Orv700OpWrite(module, 0, 4, 4, 0x1FFFF);
  Orv700OpWrite(module, 0, 4, 13, 0x80000E00);

  for (int32_t d = 0; d < n; ++d) {
    Orv700DeviceHandle* h = &m->devices[d];
    w8(h, 124, 7);
    w8(h, 125, 94);
    uint8_t r11 = 0;
    Orv700RegRead8(h, 11, &r11);
    const uint32_t v = h->code_version;
    Orv700OsPrintInfo("[ORV700] ----------------------\n");
    Orv700OsPrintInfo("[ORV700] Code VersionForm(%d) : 0x%08X\n", d, v);
    // The top four bits, the next four and the byte after them form the version: 0x12340000 prints
    // 1.2.52. The low 16 bits hold the date as fields of 6, 4 and 5 bits.
    Orv700OsPrintInfo("[ORV700] Version (%d.%d.%d)\n", v >> 28, (v >> 24) & 0x0F, (v >> 16) & 0xFF);
    Orv700OsPrintInfo("[ORV700] Date (%d.%d.%d)\n", (v >> 9) & 0x3F, (v >> 5) & 0x0F, v & 0x1F);
    Orv700OsPrintInfo("[ORV700] Device Driver Version (%d.%d.%d)\n",
                      (ORV700_CORE_VERSION >> 16) & 0xFF, (ORV700_CORE_VERSION >> 8) & 0xFF,
                      ORV700_CORE_VERSION & 0xFF);
    Orv700OsPrintInfo("[ORV700] ----------------------\n");
  }
  // Used for the log line only; 0x01030002 prints as 1.3.0-[2].
  const uint32_t dpll = type == 3   ? kDpllVersionType3
                        : type == 4 ? kDpllVersionType4
                                    : kDpllVersionOther;
  Orv700OsPrintInfo("[ORV700] DPLL Version (%d.%d.%d)-[%d]\n", dpll >> 24, (dpll >> 16) & 0xFF,
                    (dpll >> 8) & 0xFF, dpll & 0xFF);
  m->block_sent = 0;
  for (int32_t d = 0; d < n; ++d) {
    const int32_t rc = Orv700RfIdRead(module, d);
    // The first failing device ends the start with its own code. Orv700ApiInit then does not mark
    // the module as initialised, although code and registers are already loaded.
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t Orv700Deinit(int32_t module) {
  Orv700ModuleCore* m = Orv700Module(module);
  if (!m || !m->devices[0].attached) return -5;
  // The closing register writes have to come before Orv700Detach, which replaces the access
  // functions with the dummies.
  for (int32_t d = 0; d < m->device_count; ++d) {
    Orv700DeviceHandle* h = &m->devices[d];
    if (h->option.option_flag) {
      w8(h, 3, 0);
      w8(h, 4, 255);
    }
    // Writes configuration byte 28 again with bit 1 set, to the register that Orv700Init filled
    // from bytes 28 to 31.
    if (h->config) w8(h, 48, static_cast<uint8_t>(h->config[28] | 0x02));
  }
  return Orv700Detach(module);
}

int32_t Orv700Detach(int32_t module) {
  Orv700ModuleCore* m = Orv700Module(module);
  if (!m) return 0;
  {
    // The access functions are swapped while the interface semaphore is held, so code that holds
    // it does not see them change halfway.
    SemGuard guard(&g_interface_sem);
    for (auto& h : m->devices) {
      h.read = dummy_read;
      h.write = dummy_write;
    }
  }
  for (auto& h : m->devices) {
    // The semaphore handles are copied out because the memset wipes them; without the copies they
    // could no longer be destroyed. The memset clears the access functions too, so the dummies are
    // put in a second time.
    Orv700OsSem mailbox = h.mailbox_sem;
    Orv700OsSem op = h.op_mailbox_sem;
    std::memset(&h, 0, sizeof h);
    h.read = dummy_read;
    h.write = dummy_write;
    Orv700OsSemDestroy(&mailbox);
    Orv700OsSemDestroy(&op);
  }
  m->device_count = 0;
  // The shared semaphore goes only when module 0 is no longer attached; the next attach then
  // creates it again.
  if (!m->devices[0].attached && !Orv700IsAttached(0) && g_interface_sem_exists) {
    Orv700OsSemDestroy(&g_interface_sem);
    g_interface_sem_exists = false;
  }
  Orv700OsPrintInfo("[ORV700] Detach Success!\n");
  return 0;
}

int32_t Orv700SetStreamOutput(int32_t module, int32_t f0, int32_t f1, int32_t f2, int32_t f3) {
  Orv700ModuleCore* m = Orv700Module(module);
  if (!m || !m->devices[0].attached) return -5;
  m->stream_flags[0] = f0;
  m->stream_flags[1] = f1;
  m->stream_flags[2] = f2;
  m->stream_flags[3] = f3;
  for (int32_t d = 0; d < m->device_count; ++d) {
    uint32_t v = 0;
    Orv700OpRead(module, d, 6, 60, &v);
    // Only these four bits are replaced, and the rest of the word is written back as read. The
    // flags do not map in order: f0 is bit 6, f1 bit 8, f2 bit 7 and f3 bit 9, so flags 1, 1, 0, 0
    // set 0x140.
    v &= ~((1u << 6) | (1u << 8) | (1u << 7) | (1u << 9));
    v |= (f0 ? 1u << 6 : 0) | (f1 ? 1u << 8 : 0) | (f2 ? 1u << 7 : 0) | (f3 ? 1u << 9 : 0);
    Orv700OpWrite(module, d, 6, 60, v);
  }
  return 0;
}

int32_t Orv700SysReset(int32_t module, int32_t device) {
  Orv700DeviceHandle* h = Orv700Device(module, device);
  if (!h || !h->attached) return -5;
  {
    SemGuard guard(&h->op_mailbox_sem);
    w8(h, 1, 2);
    Orv700AccessMail(h);
  }
  Orv700OsPrintInfo("[ORV700] SYS_RESET(DSP)\n");
  return 0;
}

int32_t Orv700SetGpio(int32_t module, int32_t device, int32_t pin, int32_t level) {
  Orv700DeviceHandle* h = Orv700Device(module, device);
  if (!h || !h->attached) return -5;
  // Three banks of eight pins. Pin 13 is bank 1 with bit 0x20.
  if (pin < 0 || pin > 23) return -1;
  const uint8_t bit = static_cast<uint8_t>(1u << (pin % 8));
  uint8_t dir = 0, lvl = 0;
  // The bank has to be selected before registers 17 and 18 are read, or another bank's pins would
  // be changed. Results are ORed, so one failed transfer is enough for -1.
  int32_t rc = w8(h, 23, static_cast<uint8_t>(pin / 8));
  rc |= Orv700RegRead8(h, 17, &dir);
  rc |= Orv700RegRead8(h, 18, &lvl);
  // Reading first and changing one bit keeps the other seven pins of the bank as they were.
  lvl = static_cast<uint8_t>(level ? (lvl | bit) : (lvl & ~bit));
  rc |= w8(h, 17, static_cast<uint8_t>(dir | bit));
  rc |= w8(h, 18, lvl);
  return rc ? -1 : 0;
}

int32_t Orv700ReadStatusWord(int32_t module, uint32_t* value) {
  Orv700DeviceHandle* h = Orv700Device(module, 0);
  if (!h || !h->attached) return -5;
  if (!value) return -1;
  uint8_t b[3] = {0, 0, 0};
  const int32_t rc = Orv700ReadStatusReg(h, 120, b, 3);
  *value = static_cast<uint32_t>(b[0]) << 16 | static_cast<uint32_t>(b[1]) << 8 | b[2];
  // The three bytes form a 24-bit number, highest byte first: 1, 2, 3 gives 0x010203. *value is
  // written even when the read fails, so check the result first.
  return rc;
}

int32_t Orv700ReadBlock32(int32_t module, int32_t device, int32_t group, uint8_t* buffer) {
  Orv700DeviceHandle* h = Orv700Device(module, device);
  if (!h || !h->attached) return -5;
  if (!buffer) return -1;
  // The group has to be selected through register 126 before the read. The buffer must hold 32
  // bytes.
  if (w8(h, 126, static_cast<uint8_t>(group)) != 0) return -1;
  return Orv700RegRead(h, 255, buffer, 32, 0);
}

int32_t Orv700StreamDataWrite(int32_t module, const uint8_t* data, int32_t length) {
  return Orv700MemoryWrite(module, 0, 0, data, length);
}

int32_t Orv700PllOutputFor(int32_t crystal, uint16_t word) { return pll_output_for(crystal, word); }

int32_t Orv700ParseCodeImage(const uint8_t* image, int32_t size, int32_t* code_offset,
                             int32_t* code_length) {
  if (!image || size <= 0) return -1;
  const uint8_t* code = nullptr;
  int32_t len = 0;
  bool has_tag5 = false;
  uint32_t tag5 = 0;
  if (!parse_image(image, size, &code, &len, &has_tag5, &tag5)) return -1;
  // Either output pointer may be null. The offset is 8 for any accepted image, because the code
  // section comes first, and the length includes the 4-byte CRC.
  if (code_offset) *code_offset = static_cast<int32_t>(code - image);
  if (code_length) *code_length = len;
  return 0;
}

}  // extern "C"
