// Tuning: PLL choice and programming, RF band and synthesiser, the DSP tuning
// block, DSP start/stop, and the transport-stream PID filter.
#include <cstring>
#include <vector>

#include "tuner/orv700/orv700_core.h"
#include "tuner/orv700/orv700_util.h"

namespace {

using kvo::orv700::SemGuard;

// ---- PLL tables: {frequency, word, L, W7, M}, ended by a frequency-0 entry
// whose word is the fallback. ----
constexpr Orv700PllEntry kFull38400[] = {
    {210429, 0xAA16, 14, 0x1499D87F, 2},
    {797143, 0xAB8E, 19, 0x9421FC4E, 3},
    {0, 0xAA8E, 0, 0, 0},
};
constexpr Orv700PllEntry kOneSeg38400[] = {
    {207857, 0x8F0E, 39, 0x47C9D1F2, 40},
    {797143, 0x910E, 15, 0x335205B8, 10},
    {0, 0x8F0E, 0, 0, 0},
};
// A table with nothing but its end entry gives its fallback word for every frequency and never
// yields a DSP entry.
constexpr Orv700PllEntry kOneSegAlt38400[] = {{0, 0x8F0E, 0, 0, 0}};
constexpr Orv700PllEntry kTsb38400[] = {{0, 0x8F0E, 0, 0, 0}};
constexpr Orv700PllEntry kTsb3_38400[] = {{0, 0x8F0E, 0, 0, 0}};
constexpr Orv700PllEntry kTmm28_38400[] = {{0, 0xAA16, 0, 0, 0}};
constexpr Orv700PllEntry kTmm27_38400[] = {{0, 0x8F0E, 0, 0, 0}};
constexpr Orv700PllEntry kTmm13_38400[] = {{0, 0xAA16, 0, 0, 0}};
constexpr Orv700PllEntry kTmmOther38400[] = {{0, 0x8F0E, 0, 0, 0}};

constexpr Orv700PllEntry kOneSeg19200[] = {{0, 0x8F06, 0, 0, 0}};
constexpr Orv700PllEntry kOneSegAlt19200[] = {{0, 0x8F06, 0, 0, 0}};
constexpr Orv700PllEntry kFull19200[] = {{0, 0xAA86, 0, 0, 0}};
constexpr Orv700PllEntry kTmm28_19200[] = {{0, 0x9C06, 0, 0, 0}};
constexpr Orv700PllEntry kTmm27_19200[] = {{0, 0x8F06, 0, 0, 0}};
constexpr Orv700PllEntry kTmm13_19200[] = {{0, 0x9C06, 0, 0, 0}};
constexpr Orv700PllEntry kTmmOther19200[] = {{0, 0x8F06, 0, 0, 0}};

constexpr Orv700PllEntry kOneSeg26000[] = {{0, 0xAF16, 0, 0, 0}};
constexpr Orv700PllEntry kFull26000[] = {{0, 0xBF8E, 0, 0, 0}};

// Result of choose_pll. With a null table the word is used directly, without any lookup by
// frequency.
struct PllChoice {
  const Orv700PllEntry* table;  // null: the bare word
  int32_t count;                // entries the lookup may walk
  uint16_t word;                // default word (or the bare word)
};

template <size_t N>
constexpr PllChoice T(const Orv700PllEntry (&t)[N], int32_t count, uint16_t word) {
  // The count is cut to the real array length, so asking for 88 entries of a one-entry table walks
  // just one and the lookup cannot run past the end.
  return {t, count < static_cast<int32_t>(N) ? count : static_cast<int32_t>(N), word};
}

bool tmm_full_seg_type(int32_t type) {
  return type == 7 || type == 8 || type == 9 || type == 17 || type == 18 || type == 19;
}

// Picks the table by crystal first, then by standard and segment type. The 19200 set needs a
// baseband type up to 2 and the 26000 set needs type 4; other combinations use the 38400 set.
PllChoice choose_pll(int32_t bb, int32_t crystal, const Orv700TuneParams* p) {
  const int32_t std = p->standard;
  const int32_t type = p->segment_type;
  const bool alt = p->reception_option == 1;
  const bool x19200 = crystal == 19200 && bb <= 2;
  const bool x26000 = bb == 4 && crystal == 26000;
  if (x19200) {
    switch (std) {
      case 0: return alt ? T(kOneSegAlt19200, 88, 0x8F06) : T(kOneSeg19200, 88, 0x8F06);
      case 1: return T(kFull19200, 71, 0xAA86);
      case 2:
      case 3:
      case 4: return {nullptr, 0, 0x8F06};
      case 5:
        if (type == 28) return T(kTmm28_19200, 34, 0x9C06);
        if (type == 27) return T(kTmm27_19200, 34, 0x8F06);
        if (tmm_full_seg_type(type)) return T(kTmm13_19200, 5, 0x9C06);
        return T(kTmmOther19200, 22, 0x8F06);
      default: return {nullptr, 0, 0xAA86};
    }
  }
  // Only standards 0 and 1 have tables for 26000. The others go on to the switch below, where just
  // the default case still looks at x26000.
  if (x26000 && std == 0) return T(kOneSeg26000, 57, 0xAF16);
  if (x26000 && std == 1) return T(kFull26000, 57, 0xBF8E);
  switch (std) {
    case 0: return alt ? T(kOneSegAlt38400, 99, 0x8F0E) : T(kOneSeg38400, 99, 0x8F0E);
    case 1: return T(kFull38400, 133, 0xAA8E);
    case 2:
    case 4: return T(kTsb38400, 24, 0x8F0E);
    case 3: return T(kTsb3_38400, 20, 0x8F0E);
    case 5:
      if (type == 28) return T(kTmm28_38400, 34, 0xAA16);
      if (type == 27) return T(kTmm27_38400, 34, 0x8F0E);
      if (tmm_full_seg_type(type)) return T(kTmm13_38400, 5, 0xAA16);
      return T(kTmmOther38400, 22, 0x8F0E);
    default: return {nullptr, 0, static_cast<uint16_t>(x26000 ? 0xBF8E : 0xAA8E)};
  }
}

// Offsets in kHz, indexed by segment type 0 to 26 and added to the requested frequency; type 13
// sits at the centre with 0.
constexpr int32_t kTmmShift[27] = {-6857, -6428, -6000, -5571, -5143, -4714, -4285, -1285, 4286,
                                   -4285, -1285, -857,  -428,  0,     429,   857,   1286,  4286,
                                   -4285, 1286,  4286,  4715,  5143,  5572,  6000,  6429,  6857};

// RF filter thresholds per band (2, 3, 4), descending; -1 for none.
constexpr int32_t kFilterDual[3][8] = {{-1, -1, -1, -1, -1, -1, -1, -1},
                                       {-1, -1, -1, 207143, 191143, 185143, 0, 0},
                                       {773143, 737143, 683143, 623143, 563143, 527143, 497143, 0}};
constexpr int32_t kFilterTriple[3][8] = {
    {207143, 179143, 167143, 153143, 135143, 123143, 111143, 93143},
    {381143, 351143, 333143, 309143, 297143, 279143, 267143, 249143},
    {731143, 707143, 671143, 641143, 599143, 569143, 533143, 423143}};
constexpr int32_t kFilterType34[3][8] = {{-1, -1, 95000, 84000, 71000, 65000, 61000, 55000},
                                         {-1, -1, -1, 207143, 191143, 185143, 173143, 0},
                                         {671143, 533143, 503143, 485143, 473143, 0, 0, 0}};

// One row of the synthesiser's divider choice: it serves frequencies under `below`, and its
// multiplier over prescaler scales the frequency before the division by the crystal.
struct Divider {
  int32_t below;
  int32_t prescaler;
  int32_t index;
  int32_t multiplier;
};
// Rows must stay in ascending order, since the first match wins. The last limit is the largest
// int32_t, so it takes everything from 580000 kHz up.
constexpr Divider kDividers[] = {{65000, 2, 7, 48},  {90000, 2, 6, 32},    {138000, 2, 5, 24},
                                 {182000, 2, 4, 16}, {276000, 2, 3, 12},   {366000, 2, 2, 8},
                                 {580000, 2, 1, 6},  {0x7FFFFFFF, 3, 0, 4}};

// The RF part's register table: 16 registers, an enable flag and one value per
// band (2, 3, 4). Chip data.
struct RfRegister {
  uint8_t address;
  bool enabled;
  uint32_t value[3];
};
// Rows that are not enabled are skipped when the table is written, so their zeros never reach the
// chip.
constexpr RfRegister kRfRegisters[16] = {{1, true, {0x00C40021, 0x00C40022, 0x00C40024}},
                                         {2, true, {0x0000A0F0, 0x0000A0F0, 0x0000A0F8}},
                                         {3, true, {0x16DB0D04, 0x16DB0D04, 0x56DB0D04}},
                                         {6, true, {0x00001C3C, 0x00001C3C, 0x00001E3C}},
                                         {10, true, {0x24924924, 0x24924924, 0x56DB0D04}},
                                         {13, true, {0x00000F00, 0x00000F00, 0x00000F10}},
                                         {14, true, {0x00860000, 0x00860000, 0x00060000}},
                                         {15, false, {0, 0, 0}},
                                         {16, true, {0x0000001F, 0x0000001F, 0x0000003F}},
                                         {17, true, {0x00300000, 0x00300000, 0x56DB0D04}},
                                         {18, false, {0, 0, 0}},
                                         {19, false, {0, 0, 0}},
                                         {20, true, {0x00000101, 0x00000101, 0x00000102}},
                                         {21, false, {0, 0, 0}},
                                         {22, false, {0, 0, 0}},
                                         {23, false, {0, 0, 0}}};
// Per band: the synthesiser table word (top two bits kept) and the base word
// that carries the filter code.
constexpr uint32_t kSynthWord[3] = {0x40000000u, 0x80000000u, 0xC0000000u};
// The 3-bit filter code is placed at bit 4 for band 2, bit 12 for band 3 and bit 20 for band 4,
// replacing what the base word has there.
constexpr uint32_t kFilterBase[3] = {0x868909, 0x860989, 0x68989};

int32_t w8(Orv700DeviceHandle* h, uint8_t reg, uint8_t v) { return Orv700RegWrite8(h, reg, v); }

// A module counts as attached when its device 0 is; the other devices are not looked at.
Orv700ModuleCore* attached(int32_t module) {
  Orv700ModuleCore* m = Orv700Module(module);
  return m && m->devices[0].attached ? m : nullptr;
}

// Two PID slots share one chip word, the even slot in the low half and the odd one in the high
// half, so changing one slot rewrites both. Slot 5 gives k = 2: slots 4 and 5 go to address 18 on
// every device of the module.
void write_pid_pair(int32_t module, Orv700ModuleCore* m, int32_t slot) {
  const int32_t k = slot / 2;
  const uint32_t value = (m->pid_slots[2 * k] & 0xFFFF) | (m->pid_slots[2 * k + 1] & 0xFFFF) << 16;
  for (int32_t d = 0; d < m->device_count; ++d)
    Orv700OpWrite(module, d, 6, static_cast<uint8_t>(16 + k), value);
}

}  // namespace

extern "C" {

// Reduces standard and segment type to the class 0, 1 or 2 that the DSP block and the RF setup
// branch on. Standard 5 splits: the types of tmm_full_seg_type and type 28 are class 2, the rest
// class 0. Standard 1 and unknown values come out as 2.
int32_t Orv700ModeClass(const Orv700TuneParams* p) {
  switch (p->standard) {
    case 0:
    case 2:
    case 4: return 0;
    case 3: return 1;
    case 5: return (tmm_full_seg_type(p->segment_type) || p->segment_type == 28) ? 2 : 0;
    default: return 2;
  }
}

// Types outside 0 to 26, among them 27 and 28, are not shifted.
int32_t Orv700TmmShift(int32_t segment_type) {
  return segment_type >= 0 && segment_type < 27 ? kTmmShift[segment_type] : 0;
}

// Band limits depend on the hardware variant: 200000 kHz is band 3 for baseband types 3 and 4,
// band 2 for other types with rf_type 1, and band 3 otherwise. The last variant never gives band
// 2.
int32_t Orv700RfBand(int32_t baseband_type, int32_t rf_type, int32_t f) {
  if (baseband_type == 3 || baseband_type == 4) return f < 150000 ? 2 : f < 423000 ? 3 : 4;
  if (rf_type == 1) return f < 249000 ? 2 : f < 423000 ? 3 : 4;
  return f < 276000 ? 3 : 4;
}

// Returns the index of the first threshold at or below f, so the rows must stay in descending
// order. With rf_type 1, band 4 and 600000 kHz, the first four thresholds are higher and 599143
// matches, giving code 4. A threshold of 0 catches all that is left; no match and an unknown band
// give 7.
int32_t Orv700RfFilterCode(int32_t baseband_type, int32_t rf_type, int32_t band, int32_t f) {
  if (band < 2 || band > 4) return 7;
  const int32_t(*set)[8] = (baseband_type == 3 || baseband_type == 4) ? kFilterType34
                           : rf_type == 1                             ? kFilterTriple
                                                                      : kFilterDual;
  for (int32_t i = 0; i < 8; ++i) {
    const int32_t t = set[band - 2][i];
    if (t >= 0 && t <= f) return i;
  }
  return 7;
}

// Finds the PLL word for a frequency. `entry` is set only on a real frequency match; with a
// fallback or bare word it stays null, which tells Orv700BuildDspBlock to keep its default
// constants.
uint16_t Orv700PllLookup(int32_t baseband_type, int32_t crystal_khz, const Orv700TuneParams* p,
                         int32_t frequency_khz, const Orv700PllEntry** entry) {
  if (entry) *entry = nullptr;
  const PllChoice c = choose_pll(baseband_type, crystal_khz, p);
  if (!c.table) return c.word;
  for (int32_t i = 0; i < c.count; ++i) {
    const Orv700PllEntry& e = c.table[i];
    if (e.frequency == 0) return e.word;
    // Matches within 1 kHz either way, which absorbs rounding in the caller's frequency: 797142
    // and 797144 both find the 797143 entry.
    if (e.frequency - frequency_khz <= 1 && frequency_khz - e.frequency <= 1) {
      if (entry) *entry = &e;
      return e.word;
    }
  }
  return c.word;
}

// Computes the 16 words of the DSP tuning block from the options, the tune parameters and the
// frequency, without touching the chip. Orv700Tune compares the result with the block last sent,
// so equal input must give equal words.
void Orv700BuildDspBlock(const Orv700DeviceHandle* h, int32_t device_count,
                         const Orv700TuneParams* p, int32_t f, uint32_t block[16]) {
  const int32_t cls = Orv700ModeClass(p);
  const int32_t bb = h->option.baseband_type;
  const bool mode8 = p->mode_field == 8;
  const Orv700PllEntry* entry = nullptr;
  const uint16_t word = Orv700PllLookup(bb, h->crystal_khz, p, f, &entry);

  uint32_t R = p->standard == 1 ? 1 : 0;
  const bool x26000_type4 = bb == 4 && h->crystal_khz == 26000;
  const uint16_t clear_word = h->crystal_khz == 19200 ? 0x9C06 : 0xAA16;
  // The flag set for standard 1 is dropped when the chosen PLL word is the crystal's special one.
  // At 38400, a tune to 210429 kHz picks 0xAA16 and clears it, while 797143 picks 0xAB8E and keeps
  // it; baseband type 4 with a 26000 crystal is exempt.
  if (!x26000_type4 && word == clear_word) R = 0;
  uint32_t D = 0;
  // The diversity field stays 0 for a single device. With more devices, positions 1 and 2 have
  // their own values and any other position shares the third.
  if (device_count > 1)
    D = h->option.diversity_position == 1   ? 0x15E0000u
        : h->option.diversity_position == 2 ? 0x11F0000u
                                            : 0x13D0000u;
  const uint32_t P = cls == 0 ? 0x2000000u : 0;
  const uint32_t S = static_cast<uint32_t>(cls * 2);
  // Class 2 keeps 3; the other classes derive the number from the segment.
  uint32_t seg = 3;
  if (cls != 2) {
    switch (p->standard) {
      case 0: seg = 21; break;
      case 2:
      case 4: seg = static_cast<uint32_t>(p->segment_index); break;
      // Indices 0 to 2 all give 3, while higher ones count from 0 again: index 5 gives 2.
      case 3: seg = static_cast<uint32_t>(p->segment_index < 3 ? 3 : p->segment_index - 3); break;
      case 5: {
        const int32_t t = p->segment_type;
        // Three groups of seven types map to the same steps of 3 from 0 to 18: types 4, 14 and 24
        // all give 12. Type 27 is handled first, with 21; the types that would make the later
        // formulas negative are class 2 and do not get here.
        seg = static_cast<uint32_t>(t == 27  ? 21
                                    : t < 7  ? 3 * t
                                    : t < 17 ? 3 * t - 30
                                             : 3 * t - 60);
        break;
      }
      default: break;
    }
  }
  const uint32_t G = (seg << 3) & 0xFFFF;
  const uint32_t Q = cls == 2 ? 0x8000000u : 0x4000000u;
  const uint32_t O = p->standard == 0 ? 0x4000000u : 0;
  uint32_t M = cls == 0 ? (mode8 ? 0x27u : 0x28u) : cls == 1 ? 0x24u : 0x21u;
  uint32_t L = mode8 ? 3u : 0x27u;
  uint32_t W7 = mode8 ? 0x29161F9Au : 0x47C9D1F2u;
  // Constants from the matched PLL entry replace the defaults, which fit the PLL's fallback word.
  // Mode 8 always keeps its own set.
  if (!mode8 && (p->standard == 0 || p->standard == 1 || p->standard == 5) && entry) {
    M = entry->dsp_m;
    L = entry->dsp_l;
    W7 = entry->dsp_w7;
  }
  const uint32_t A = cls == 0 ? 1u : cls == 1 ? 2u : 0x404u;
  const uint32_t B = cls == 0 ? 0x2000u : cls == 1 ? 0x4000u : 0x3006000u;
  uint32_t E = 0;
  if (h->option.stream_interface == 0) {
    // The top bits of word 5 are set only for stream interface 0. Standard 1 gets 0xE0000000 on
    // baseband type 0 and 0xC0000000 on the other types; class 0 gets none.
    if ((cls == 2 && (p->standard == 5 || (p->standard == 1 && bb == 0))) ||
        (cls == 1 && p->standard == 3))
      E = 0xE0000000u;
    else if (cls == 2 && p->standard == 1)
      E = 0xC0000000u;
  }
  const uint32_t triple = h->option.rf_type == 1 ? 1u : 0u;
  block[0] = (R << 28) | 0x20008201u | D | P | S | G | Q;
  block[1] = 0x368285E5u;
  block[2] = (M << 12) | 0x26C0082u | (triple << 20) | (device_count > 2 ? 0x80000000u : 0) | O;
  block[3] = p->reception_option == 1 ? 0xC900E1u : 0x30900E2u;
  block[4] = 0x1969Au;
  block[5] = A | B | E;
  // Bits 4 to 19 of the frequency move to the upper half and L fills the low byte. For 797143 kHz
  // (0xC29D7) with L = 19 the word is 0xC29D0013. Bits 8 to 15 stay clear, which matters to
  // Orv700DspWaitIdle, whose request bit is bit 8 of this same word.
  block[6] = ((static_cast<uint32_t>(f) & 0xFFFF0u) << 12) | (L & 0xFF);
  block[7] = W7;
  block[8] = p->reception_option == 1 ? (mode8      ? 0x3430001u
                                         : cls == 1 ? 0x3820001u
                                                    : 0x3040001u)
                                      : 0;
  block[9] = block[10] = block[11] = block[12] = 0;
  block[13] = 0xC2A8FF09u;
  block[14] = 0x1BEFF16u;
  block[15] = (cls == 2 && (bb == 0 || bb == 3 || bb == 4)) ? 0x3BEFF42u : 0x3BEFF43u;
}

// Programs the PLL of one device. skip_lock is handed on as the locked argument of Orv700RegWrite,
// so it must be nonzero when the caller holds the interface semaphore.
int32_t Orv700PllSet(int32_t module, int32_t device, int32_t skip_lock, uint16_t word) {
  Orv700ModuleCore* m = Orv700Module(module);
  Orv700DeviceHandle* h = Orv700Device(module, device);
  if (!m || !h) return -5;
  uint16_t w = word;
  // With a PLL set per tune, the word is remembered so that the next tune can tell whether it
  // changed. Otherwise the argument is ignored and the configured fixed word is used.
  if (m->pll_per_tune)
    h->pll_word = word;
  else
    w = h->option.fixed_pll_word;
  const uint8_t hi = static_cast<uint8_t>((w >> 8) & 0x7F);
  // The high byte goes out twice, first with bit 7 clear and last with it set, with the low byte
  // in between. For 0xAB8E that is 0x2B, 0x8E, 0xAB, so the top bit goes up only once both halves
  // are in place.
  const uint8_t seq[5][2] = {{8, 40},
                             {9, 100},
                             {6, hi},
                             {7, static_cast<uint8_t>(w & 0xFF)},
                             {6, static_cast<uint8_t>(hi | 0x80)}};
  for (const auto& s : seq) Orv700RegWrite(h, s[0], &s[1], 1, skip_lock);
  Orv700OsSleepMs(1);
  h->pll_output_khz = Orv700PllOutputFor(h->crystal_khz, w);
  Orv700OsPrintInfo("[ORV700] PLLSet %dkHz\n", h->pll_output_khz);
  return 0;
}

// Sets the antenna switch pins for the band of f. Mask and levels carry one byte per port: a mask
// of 0x000300 touches pins 0 and 1 of port 1 and skips ports 0 and 2.
int32_t Orv700RfSetBandGpio(int32_t module, int32_t device, int32_t f) {
  Orv700DeviceHandle* h = Orv700Device(module, device);
  if (!h || !h->attached) return -5;
  const int32_t band = Orv700RfBand(h->option.baseband_type, h->option.rf_type, f);
  const uint32_t levels = band == 2   ? h->option.vhf_low_levels
                          : band == 3 ? h->option.vhf_high_levels
                                      : h->option.uhf_levels;
  for (int port = 0; port < 3; ++port) {
    const uint8_t mask = static_cast<uint8_t>(h->option.rf_switch_mask >> (8 * port));
    if (!mask) continue;
    const uint8_t want = static_cast<uint8_t>(levels >> (8 * port));
    uint8_t dir = 0, lvl = 0;
    // Register 23 selects the port that registers 17 (direction) and 18 (level) refer to, so it
    // has to be written before they are read.
    w8(h, 23, static_cast<uint8_t>(port));
    Orv700RegRead8(h, 17, &dir);
    Orv700RegRead8(h, 18, &lvl);
    // Only the masked pins change; the others are written back as they were read.
    lvl = static_cast<uint8_t>((lvl & ~mask) | (want & mask));
    dir = static_cast<uint8_t>(dir | mask);
    w8(h, 17, dir);
    w8(h, 18, lvl);
  }
  return 0;
}

int32_t Orv700RfBandSwitch(int32_t module, int32_t device, int32_t band) {
  Orv700DeviceHandle* h = Orv700Device(module, device);
  if (!h || !h->attached) return -5;
  if (band < 2 || band > 4) return -1;
  // A repeated band costs no bus traffic. Whoever needs the registers written again must reset
  // h->band first, as Orv700RfIdRead does.
  if (h->band == band) return 0;
  h->band = band;
  std::vector<uint8_t> addresses;
  std::vector<uint32_t> values;
  for (const auto& r : kRfRegisters) {
    if (!r.enabled) continue;
    uint32_t v = r.value[band - 2];
    // One value in the table is meant for baseband type 4 only; other types get it with bit 30
    // cleared. It occurs in the band 4 column, in registers 3, 10 and 17.
    if (h->option.baseband_type != 4 && v == 0x56DB0D04u) v = 0x16DB0D04u;
    addresses.push_back(r.address);
    values.push_back(v);
  }
  Orv700OpWriteList(module, device, 2, addresses.data(), values.data(),
                    static_cast<int32_t>(values.size()));
  // Register 12 is changed while register 4 holds 0x00020001, and 1 ms passes before register 4
  // returns to 1. Orv700RfProgram repeats this sequence with its own value for register 12.
  Orv700OpWrite(module, device, 2, 4, 0x00020001);
  Orv700OpWrite(module, device, 2, 12, 0x00870000);
  Orv700OsSleepMs(1);
  Orv700OpWrite(module, device, 2, 4, 0x00000001);
  static const char* const kNames[3] = {"FM", "VHF", "UHF"};
  Orv700OsPrintInfo("[ORV700] Band Switch to %s\n", kNames[band - 2]);
  return 0;
}

// Programs synthesiser, filter and divider for one device. The band switch comes first, because it
// rewrites the RF table when the band changes and the words below are chosen for that band.
int32_t Orv700RfProgram(const Orv700TuneParams* p, Orv700DeviceHandle* h, int32_t frequency) {
  if (!p || !h || !h->attached) return -5;
  const int32_t band = Orv700RfBand(h->option.baseband_type, h->option.rf_type, frequency);
  Orv700RfBandSwitch(h->module, h->device, band);
  const int32_t cls = Orv700ModeClass(p);
  int32_t f = frequency;
  // The 1000 kHz offset applies to the divider, synthesiser and filter choice but not to the band,
  // which was taken from the unshifted frequency.
  if (p->reception_option && cls != 2 && p->standard != 1) f += 1000;
  const Divider* div = &kDividers[7];
  for (const auto& d : kDividers)
    if (f < d.below) {
      div = &d;
      break;
    }
  const int64_t denom =
      static_cast<int64_t>(h->crystal_khz > 0 ? h->crystal_khz : 38400) * div->prescaler;
  // The ratio f * multiplier / (crystal * prescaler) in fixed point with 22 fraction bits. For
  // 600000 kHz and a 38400 crystal it is 2400000 / 115200 = 20.833: integer 20, fraction 3495253.
  // The product is formed in 64 bits, as it would overflow 32.
  int64_t n = (static_cast<int64_t>(f) * div->multiplier << 22) / denom;
  if (n < (1 << 22)) n = 0;
  const uint32_t integer = static_cast<uint32_t>(n >> 22) & 0xFF;
  const uint32_t fraction = static_cast<uint32_t>(n & 0x3FFFFF);
  // The integer part takes bits 0 to 7, the fraction bits 8 to 29, and the band the two bits left
  // at the top.
  const uint32_t synth = (kSynthWord[band - 2] & 0xC0000000u) | (fraction << 8) | integer;
  const int32_t code = Orv700RfFilterCode(h->option.baseband_type, h->option.rf_type, band, f);
  const int shift = band == 2 ? 4 : band == 3 ? 12 : 20;
  // Standard 5 uses one fixed filter word. For the others the code replaces its 3-bit field: code
  // 4 in band 4 turns 0x068989 into 0x468989.
  uint32_t filter = p->standard == 5 ? 0x861989u
                                     : (kFilterBase[band - 2] & ~(0x7u << shift)) |
                                           static_cast<uint32_t>(code) << shift;
  uint32_t addr12 = cls == 0 ? 0x870000u : cls == 1 ? 0x810000u : 0x450000u;
  if (cls == 0 && h->crystal_khz == 26000) addr12 = 0x2890000u;
  const int32_t mod = h->module, dev = h->device;
  const uint32_t divider_word = static_cast<uint32_t>(div->prescaler << 8 | div->index << 4);
  const uint8_t addrs[5] = {5, 7, 8, 9, 11};
  // The divider word goes out with bit 31 set at first; the final write repeats it with the bit
  // clear, after register 4 is back at 1.
  const uint32_t vals[5] = {synth, filter, divider_word | 0x80000000u, integer,
                            static_cast<uint32_t>(div->multiplier)};
  Orv700OpWriteList(mod, dev, 2, addrs, vals, 5);
  Orv700OpWrite(mod, dev, 2, 4, 0x00020001);
  Orv700OpWrite(mod, dev, 2, 12, addr12 & 0x7FF0000u);
  Orv700OsSleepMs(1);
  Orv700OpWrite(mod, dev, 2, 4, 0x00000001);
  Orv700OpWrite(mod, dev, 2, 8, divider_word);
  return 0;
}

int32_t Orv700RfIdRead(int32_t module, int32_t device) {
  Orv700DeviceHandle* h = Orv700Device(module, device);
  if (!h || !h->attached) return -5;
  // Forgetting the band makes the switch to band 4 below write its registers even if the device
  // was on band 4 before.
  h->band = 0;
  uint32_t id = 0;
  Orv700OpRead(module, device, 2, 0, &id);
  // The result of the read is not looked at; the ID comparison decides, so a failed read shows up
  // as a wrong ID.
  if (id == ORV700_RF_ID) {
    Orv700OsPrintInfo("[ORV700] RF ID Read OK.[%d][%d][0x%x]\n", module, device, id);
    Orv700RfBandSwitch(module, device, 4);
    return 0;
  }
  Orv700OsPrintError("[ORV700] RF ID Read Error [%d][%d][0x%x]\n", module, device, id);
  return -1;
}

// Asks each DSP to go idle and polls for its answer. A device that does not answer within 300
// polls about 1 ms apart is passed over without an error, so 0 does not prove that every device is
// idle.
int32_t Orv700DspWaitIdle(int32_t module) {
  Orv700ModuleCore* m = attached(module);
  if (!m) return -5;
  for (int32_t d = 0; d < m->device_count; ++d) {
    Orv700DeviceHandle* h = &m->devices[d];
    uint32_t v = 0;
    Orv700OpRead(module, d, 6, 6, &v);
    // Address 6 on page 6 is also word 6 of the tuning block, so this request bit stays in the
    // chip until the word is written again.
    Orv700OpWrite(module, d, 6, 6, v | 0x100);
    for (int i = 0; i < 300; ++i) {
      uint8_t r = 0;
      if (Orv700RegRead8(h, 11, &r) == 0 && (r & 0x02)) break;
      Orv700OsSleepMs(1);
    }
  }
  Orv700OsSleepMs(2);
  return 0;
}

// Puts the configured registers into their stopped state, the reverse of the bits that
// Orv700DspStart sets: bit 7 of register 30 and bits 4 to 7 of register 78 go low. A device
// without a config table is just marked as stopped.
int32_t Orv700DspStop(int32_t module) {
  Orv700ModuleCore* m = attached(module);
  if (!m) return -5;
  for (int32_t d = 0; d < m->device_count; ++d) {
    Orv700DeviceHandle* h = &m->devices[d];
    const uint8_t* c = h->config;
    if (h->option.option_flag) {
      w8(h, 3, 0);
      w8(h, 4, 255);
    }
    if (c) {
      w8(h, 27, c[24]);
      w8(h, 30, static_cast<uint8_t>(c[27] & ~0x80));
      w8(h, 78, static_cast<uint8_t>(c[32] & 0x0F));
      w8(h, 48, static_cast<uint8_t>(c[28] | 0x02));
    }
    h->dsp_running = 0;
  }
  return 0;
}

int32_t Orv700DspStart(int32_t module) {
  Orv700ModuleCore* m = attached(module);
  if (!m) return -5;
  int32_t rc = 0;
  for (int32_t d = 0; d < m->device_count; ++d) {
    Orv700DeviceHandle* h = &m->devices[d];
    const uint8_t* c = h->config;
    // Set before the start is confirmed, so that a later tune stops the DSP even if the start mail
    // is refused.
    h->dsp_running = 1;
    if (!c) continue;
    w8(h, 79, c[33]);
    w8(h, 78, static_cast<uint8_t>(c[32] | 0x10));
    w8(h, 27, c[24]);
    w8(h, 28, c[25]);
    w8(h, 29, c[26]);
    w8(h, 30, static_cast<uint8_t>(c[27] | (h->option.option_flag ? 0x92 : 0x90)));
  }
  // A second pass, so that the registers of all devices are ready before the first DSP is
  // restarted.
  for (int32_t d = 0; d < m->device_count; ++d) {
    Orv700DeviceHandle* h = &m->devices[d];
    {
      // Keeps mailbox users out while the DSP is restarted; the scope ends before the start mail
      // is sent.
      SemGuard guard(&h->op_mailbox_sem);
      // Register 1 gets 2 and, 1 ms later, 1, all while register 0 holds 21. Register 0 changes to
      // 23 only after that, followed by the mailbox access.
      w8(h, 0, 21);
      w8(h, 1, 2);
      Orv700OsSleepMs(1);
      w8(h, 1, 1);
      // Only device 0 gets bit 7 of register 48, which Orv700DspStop leaves as configured.
      if (d == 0 && h->config) {
        w8(h, 48, static_cast<uint8_t>(h->config[28] | 0x82));
        if (h->option.option_flag) w8(h, 3, 17);
      }
      w8(h, 0, 23);
      Orv700AccessMail(h);
    }
    // A start the chip refuses leaves nothing to receive.
    if (Orv700SendStartMail(h) != 0) rc = -1;
  }
  // One refused start does not keep the remaining devices from being started, but it makes the
  // whole call fail.
  return rc;
}

int32_t Orv700DspRestart(int32_t module) {
  const int32_t rc = Orv700DspStop(module);
  if (rc != 0) return rc;
  return Orv700DspStart(module);
}

// Tunes all devices of a module: idle and stop the DSPs, set stream registers and PLL, program RF
// and DSP block, reset the PID filter, start again. PIDs added earlier are lost and must be added
// after the call. The last parameter is not used.
int32_t Orv700Tune(int32_t module, int32_t frequency, const Orv700TuneParams* params, int32_t) {
  const int64_t start = Orv700OsGetTickMs();
  Orv700ModuleCore* m = attached(module);
  if (!m) return -5;
  if (!params) return -1;
  Orv700DeviceHandle* h0 = &m->devices[0];
  Orv700DspWaitIdle(module);
  if (h0->dsp_running) Orv700DspStop(module);

  const int32_t cls = Orv700ModeClass(params);
  if (h0->option.stream_interface == 0) {
    // Clock setting by class and baseband type. It is sent without its two low bits, high byte
    // first: 0x19FFB becomes 0x67, 0xFE.
    const uint32_t base = cls == 0 ? (h0->option.baseband_type ? 0x19FFBu : 0x19F5Bu)
                                   : (h0->option.baseband_type ? 0x23F57u : 0x27F57u);
    if (params->reg84_value) {
      const uint8_t v[2] = {static_cast<uint8_t>(params->reg84_value >> 10),
                            static_cast<uint8_t>(params->reg84_value >> 2)};
      Orv700RegWrite(h0, 84, v, 2, 0);
    }
    if (h0->option.baseband_type == 0 || h0->option.baseband_type == 4) {
      const uint8_t v[2] = {static_cast<uint8_t>(base >> 10), static_cast<uint8_t>(base >> 2)};
      Orv700RegWrite(h0, 82, v, 2, 0);
    }
  }

  const Orv700TuneParams p = *params;
  int32_t f = frequency;
  if (p.standard == 2 || p.standard == 3 || p.standard == 4) {
    Orv700OsPrintInfo("[ORV700] [BB %d] Tune frequency [ISDB-Tsb]: %d\n", module, frequency);
  } else if (p.standard == 5) {
    f = frequency + Orv700TmmShift(p.segment_type);
    // The DSP is already stopped here, so after this error the module does not receive until
    // another tune succeeds.
    if (f < 1) return -1;
    Orv700OsPrintInfo(
        "[ORV700] [BB %d] Tune frequency [ISDB-TMM] (TMM center frequency shift : %d to %d)\n",
        module, frequency, f);
  } else {
    Orv700OsPrintInfo("[ORV700] [BB %d] Tune frequency [ISDB-T]: %d\n", module, frequency);
  }

  if (m->pll_per_tune) {
    const uint16_t word =
        Orv700PllLookup(h0->option.baseband_type, h0->crystal_khz, &p, f, nullptr);
    // Device 0 stands for the whole module, as Orv700PllSet stores the same word in each device
    // during the loop below.
    if (word != h0->pll_word) {
      for (int32_t d = m->device_count - 1; d >= 0; --d) {
        Orv700DeviceHandle* h = &m->devices[d];
        // Each device's mailbox semaphore is taken here and kept past the end of the loop. All are
        // released together once every device has its new PLL word and its mailbox access, so no
        // mail can reach a module whose clocks are half changed.
        Orv700OsSemWait(&h->op_mailbox_sem);
        w8(h, 0, 16);
        Orv700OsSleepMs(1);
        w8(h, 1, 2);
        Orv700OsSleepMs(1);
        w8(h, 1, 1);
        Orv700PllSet(module, d, 0, word);
        w8(h, 0, 23);
      }
      for (int32_t d = 0; d < m->device_count; ++d) Orv700AccessMail(&m->devices[d]);
      for (int32_t d = 0; d < m->device_count; ++d) Orv700OsSemPost(&m->devices[d].op_mailbox_sem);
    }
  }

  for (int32_t d = 0; d < m->device_count; ++d) {
    Orv700DeviceHandle* h = &m->devices[d];
    Orv700RfSetBandGpio(module, d, f);
    Orv700RfProgram(&p, h, f);
    uint32_t block[16];
    Orv700BuildDspBlock(h, m->device_count, &p, f, block);
    // The first tune sends all 16 words, because there is nothing yet to compare with.
    if (!m->block_sent) {
      Orv700OpWriteBlock(module, d, 6, 0, block, 16);
    } else {
      uint8_t addresses[16];
      uint32_t values[16];
      int32_t n = 0;
      for (int i = 0; i < 16; ++i) {
        // Later tunes send only words that changed. Word 6 always goes, even if equal:
        // Orv700DspWaitIdle has set bit 8 of it in the chip, which the saved copy does not know,
        // and this write clears it.
        if (i == 6 || block[i] != h->dsp_block[i]) {
          addresses[n] = static_cast<uint8_t>(i);
          values[n++] = block[i];
        }
      }
      Orv700OpWriteList(module, d, 6, addresses, values, n);
    }
    std::memcpy(h->dsp_block, block, sizeof block);
  }
  // The globals describe module 0 only and hold the frequency after any segment shift.
  if (module == 0) {
    g_orv700_current_params = p;
    g_orv700_current_frequency = f;
  }
  // Set after the loop, since every device must get its full block on the first tune.
  m->block_sent = 1;

  // Has to come before the start, so that the new stream does not begin with the old channel's PID
  // slots.
  Orv700PidFilterEnable(module, 0);
  const uint32_t zeros[2] = {0, 0};
  for (int32_t d = 0; d < m->device_count; ++d) Orv700OpWriteBlock(module, d, 6, 32, zeros, 2);
  const int32_t started = Orv700DspStart(module);
  Orv700OsPrintInfo("[ORV700] SpendTime [%d]ms\n", static_cast<int>(Orv700OsElapsedMs(start)));
  return started == 0 ? 0 : -1;
}

// Switching on while already on returns -1 and changes nothing. Switching off may be repeated; it
// also empties the slot table and its copy in the chips.
int32_t Orv700PidFilterEnable(int32_t module, int32_t on) {
  Orv700ModuleCore* m = attached(module);
  if (!m) return -5;
  if (on) {
    if (m->pid_filter_on) return -1;
    m->pid_filter_on = 1;
    return Orv700SetStreamOutput(module, 1, m->stream_flags[1], m->stream_flags[2],
                                 m->stream_flags[3]);
  }
  m->pid_filter_on = 0;
  Orv700SetStreamOutput(module, 0, m->stream_flags[1], m->stream_flags[2], m->stream_flags[3]);
  std::memset(m->pid_slots, 0, sizeof m->pid_slots);
  m->pid_count = 0;
  const uint32_t zeros[16] = {};
  // 32 slots at two per word make 16 words, from address 16.
  for (int32_t d = 0; d < m->device_count; ++d) Orv700OpWriteBlock(module, d, 6, 16, zeros, 16);
  return 0;
}

// Adds PIDs to the slot table and to every device, switching the filter on if needed. A slot holds
// the 13-bit PID with bit 15 as its in-use mark, so PID 0x100 is stored as 0x8100 and PID 0
// differs from an empty slot.
int32_t Orv700AddPid(int32_t module, const Orv700PidRequest* request) {
  Orv700ModuleCore* m = attached(module);
  if (!m) return -5;
  if (!request) return -4;
  if (!m->pid_filter_on) Orv700PidFilterEnable(module, 1);
  // The limit is checked on the requested count, before duplicates are skipped: with 31 slots
  // used, a request for two is refused even if one is already there. Nothing is added in that
  // case, though the filter stays on.
  if (request->count < 0 || m->pid_count + request->count > 32) {
    Orv700OsPrintError("[ORV700] MAX PID count over\n");
    return -1;
  }
  for (int32_t i = 0; i < request->count; ++i) {
    const uint32_t pid = request->pids[i] & 0x1FFF;
    bool exists = false;
    for (uint32_t slot : m->pid_slots)
      if ((slot & 0x8000) && (slot & 0x1FFF) == pid) exists = true;
    if (exists) {
      Orv700OsPrintInfo("[ORV700] PID[0x%x] Exist\n", pid);
      continue;
    }
    for (int32_t s = 0; s < 32; ++s) {
      if (m->pid_slots[s] & 0x8000) continue;
      m->pid_slots[s] = pid | 0x8000;
      ++m->pid_count;
      write_pid_pair(module, m, s);
      break;
    }
  }
  return 0;
}

// Frees the slots of the given PIDs. A PID that is not in the table is logged and does not fail
// the call, but a request longer than the table's current content is refused as a whole.
int32_t Orv700RemovePid(int32_t module, const Orv700PidRequest* request) {
  Orv700ModuleCore* m = attached(module);
  if (!m) return -5;
  if (!request) return -4;
  if (request->count < 0 || request->count > 32 || request->count > m->pid_count) {
    Orv700OsPrintError("[ORV700] PID count underrun\n");
    return -1;
  }
  for (int32_t i = 0; i < request->count; ++i) {
    const uint32_t pid = request->pids[i] & 0x1FFF;
    bool found = false;
    for (int32_t s = 0; s < 32; ++s) {
      if ((m->pid_slots[s] & 0x8000) && (m->pid_slots[s] & 0x1FFF) == pid) {
        // The freed slot stays as a gap and the others do not move; Orv700AddPid fills the lowest
        // gap first.
        m->pid_slots[s] = 0;
        --m->pid_count;
        Orv700OsPrintInfo("[ORV700] Remove PID[0x%x]\n", pid);
        write_pid_pair(module, m, s);
        found = true;
        break;
      }
    }
    if (!found) Orv700OsPrintInfo("[ORV700] PID[0x%x] None\n", pid);
  }
  return 0;
}

int32_t Orv700GetPidList(int32_t module, Orv700PidRequest* request) {
  Orv700ModuleCore* m = attached(module);
  if (!m) return -5;
  if (!request) return -4;
  // The count must start at 0, as it serves as the write index below. PIDs come out in slot order,
  // which after removals may differ from the order in which they were added.
  std::memset(request, 0, sizeof *request);
  for (uint32_t slot : m->pid_slots)
    if (slot & 0x8000) request->pids[request->count++] = slot & 0x1FFF;
  return 0;
}

}  // extern "C"
