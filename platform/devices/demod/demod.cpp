/*
 * Turns I2C and SPI transfers into register accesses on one shared Chip, whose register writes
 * trigger the larger actions: memory transfers, OP-window accesses and mailbox commands. Code is
 * downloaded through the memory port first, a tune word is written to the OP window next, and a
 * start mail then makes the chip decode the frequency and tune the simulated air. Lock bits and
 * counters are not driven by a timer; they are worked out from the clock when they are read. The
 * file objects hold only per-open protocol state, and the chip's mutex serialises everything else.
 */
#include "platform/devices/demod/demod.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "platform/air/air.h"
#include "platform/device_registry.h"
#include "platform/devices/demod/code_crc.h"
#include "platform/devices/pvl_ctrl/pvl_ctrl.h"
#include "platform/devices/tsif/broadcast_file.h"
#include "platform/linux_bus.h"

namespace kvo::platform::demod {
namespace {

using Clock = std::chrono::steady_clock;

// Request numbers of the Linux i2c-dev and spidev interfaces.
constexpr unsigned long kI2cSlave = KVO_I2C_SLAVE;
constexpr unsigned long kSpiRdMode = KVO_SPI_IOC_RD_MODE;
constexpr unsigned long kSpiWrMode = KVO_SPI_IOC_WR_MODE;
constexpr unsigned long kSpiRdSpeed = KVO_SPI_IOC_RD_MAX_SPEED_HZ;
constexpr unsigned long kSpiWrSpeed = KVO_SPI_IOC_WR_MAX_SPEED_HZ;
constexpr unsigned long kSpiMessage1 = KVO_SPI_IOC_MESSAGE(1);
using SpiTransfer = KvoSpiTransfer;

constexpr size_t kMemorySize = 0x40000;
constexpr uint32_t kAccessWord = 0x1ACCE551;
constexpr uint32_t kCodeAddress = 0xC000;
// Upper bound for each of the two logs; once one is full, further events are dropped and the
// oldest entries stay.
constexpr size_t kMaxLog = 200000;

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Bitwise CRC-7 with polynomial x^7 + x^3 + 1, most significant bit first, starting at zero. The
// length is in bits because the SPI command protects 36 of them: four bytes and the upper half of
// the fifth.
uint8_t crc7(const uint8_t* bytes, int bits) {
  uint8_t crc = 0;
  for (int i = 0; i < bits; ++i) {
    const int bit = (bytes[i / 8] >> (7 - i % 8)) & 1;
    const int top = (crc >> 6) & 1;
    crc = static_cast<uint8_t>((crc << 1) & 0x7F);
    if (bit ^ top) crc ^= 0x09;
  }
  return crc;
}

// The broadcast of a tune: the DSP block carries the frequency to 16 kHz.
// A file of the air in that step is the tuned frequency's own, whatever it
// holds; without one, the plan's centre in the step (every centre of the
// 6 MHz plans lies 1/7 MHz above a whole MHz: kHz ending in 143) names the
// broadcast that is missing.
int32_t air_frequency_in_step(int32_t step) {
  // Existing files are tried before the plan's centre, lowest frequency first, so a file anywhere
  // in the step wins. For step 473136 this looks at 473136 to 473151.
  for (int32_t k = 0; k < 16; ++k) {
    struct stat st {};
    if (::stat(air::broadcast_path(step + k).c_str(), &st) == 0) return step + k;
  }
  // A step is 16 kHz wide and the pattern repeats every 1000 kHz, so at most one value can match:
  // 473136 gives 473143 at k = 7.
  for (int32_t k = 0; k < 16; ++k)
    if ((step + k) % 1000 == 143) return step + k;
  return step;
}

// Per-layer packet counters that advance with the received signal.
struct LayerCounters {
  double packets = 0, error_packets = 0, bit_errors = 0;
};

class Chip {
 public:
  // The methods below do not take this mutex; callers lock it around each whole operation. It is
  // not recursive, so locking it inside a method would deadlock.
  std::mutex mutex;

  // Leaves the bus logs, the logging switch and the CRC error count alone, so that they survive a
  // reset by the board. reset_chip() clears the logs and the count itself.
  void reset(const ChipConfig& c) {
    config_ = c;
    std::memset(regs_, 0, sizeof regs_);
    std::memset(gpio_, 0, sizeof gpio_);
    std::memset(op_, 0, sizeof op_);
    memory_.assign(kMemorySize, 0);
    in_.clear();
    out_.clear();
    done_ = false;
    code_loaded_ = false;
    code_crc_ = 0;
    code_dirty_ = false;
    code_size_ = 0;
    code_version_ = 0;
    dsp_running_ = false;
    dsp_started_ = false;
    retune_ = false;
    frequency_ = 0;
    on_air_ = false;
    commands_.clear();
    starts_ = 0;
    mem_active_ = false;
  }

  bool powered() const { return pvl_ctrl::powered(0); }
  const ChipConfig& config() const { return config_; }

  // Registers from 128 up are ports: each byte goes to the same register, which makes a stream.
  // Below 128 the register number advances with every byte, so one write fills consecutive
  // registers.
  void write(uint8_t reg, const uint8_t* data, size_t n) {
    if (reg & 0x80) {
      for (size_t i = 0; i < n; ++i) port_write(reg, data[i]);
      return;
    }
    for (size_t i = 0; i < n; ++i) write_byte(static_cast<uint8_t>(reg + i), data[i]);
  }

  void read(uint8_t reg, uint8_t* data, size_t n) {
    if (reg & 0x80) {
      for (size_t i = 0; i < n; ++i) data[i] = port_read(reg);
      return;
    }
    for (size_t i = 0; i < n; ++i) data[i] = read_byte(static_cast<uint8_t>(reg + i));
  }

  // ---- observation ----
  std::vector<BusEvent> log;
  std::vector<std::pair<int, int>> op_log;
  bool logging = false;
  int crc_errors = 0;
  void note(Bus bus, uint8_t reg, int length, bool write) {
    if (logging && log.size() < kMaxLog) log.push_back({bus, reg, length, write});
  }
  uint32_t op(int page, int address) const { return op_[page & 7][address & 0xFF]; }
  uint8_t gpio(int port, int reg) const { return gpio_[port % 3][(reg - 16) & 7]; }
  int32_t frequency() const { return frequency_; }
  bool code_loaded() const { return code_loaded_; }
  // A download arrives byte by byte, so the CRC is worked out only when asked for and kept until
  // the next code byte. This changes members, hence it is not const and needs the lock even for a
  // plain query.
  uint32_t code_crc() {
    if (code_dirty_) {
      code_crc_ = kvo::platform::demod::code_crc(memory_.data() + kCodeAddress, code_size_);
      code_dirty_ = false;
    }
    return code_crc_;
  }
  size_t code_size() const { return code_size_; }
  std::vector<uint32_t> commands() const { return commands_; }
  int starts() const { return starts_; }

 private:
  void write_byte(uint8_t r, uint8_t v) {
    switch (r) {
      case 1:
        if (v == 2) dsp_running_ = false;
        regs_[r] = v;
        return;
      case 16:
      case 17:
      case 18:
      case 19:
      case 20:
      case 21:
      // Registers 16 to 22 are banked: register 23 selects which of three ports they reach, so it
      // has to be written first.
      case 22: gpio_[regs_[23] % 3][r - 16] = v; return;
      case 41:
        regs_[r] = v;
        // Direction, address and length are latched at this moment, so registers 32 to 40 must be
        // filled before 131 is written here.
        if (v == 131) start_memory();
        return;
      case 60:
        // 64 empties both mailbox queues and clears the completion flag; 32 runs the mail gathered
        // through port 191. The value itself is not stored.
        if (v == 64) {
          in_.clear();
          out_.clear();
          done_ = false;
        } else if (v == 32) {
          process_mailbox();
        }
        return;
      case 61:
      case 62:
      case 120:
      case 121:
      case 122: return;  // status selection
      case 113:
        if (v == 1) op_trigger();
        return;
      default: regs_[r] = v;
    }
  }

  uint8_t read_byte(uint8_t r) {
    switch (r) {
      case 11: return lock_register();
      case 12: return config_.chip_id;
      case 16:
      case 17:
      case 18:
      case 19:
      case 20:
      case 21:
      case 22: return gpio_[regs_[23] % 3][r - 16];
      case 44:
      case 45:
      case 46:
      // Big-endian across four registers: 44 shifts by 24 and gives the top byte, 47 shifts by 0
      // and gives the lowest.
      case 47: return static_cast<uint8_t>(code_crc() >> (8 * (47 - r)));
      // The number of whole words waiting sits in the upper four bits: a reply of header and five
      // data words is 24 bytes and reads as 96.
      case 61: return static_cast<uint8_t>(out_.size() / 4 * 16);
      case 62: return done_ ? 1 : 0;
      case 120: return 0x00;
      case 121: return 0x12;
      case 122: return 0x34;
      default: return regs_[r];
    }
  }

  void port_write(uint8_t reg, uint8_t v) {
    if (reg == 191) {
      in_.push_back(v);
    } else if (reg == 170 && mem_active_ && mem_write_) {
      // Bytes past the announced length or the end of memory are discarded, yet the position still
      // advances. The code size below is therefore clamped to both limits.
      if (mem_pos_ < mem_len_ && mem_addr_ + mem_pos_ < memory_.size())
        memory_[mem_addr_ + mem_pos_] = v;
      ++mem_pos_;
      if (mem_addr_ == kCodeAddress) {
        code_size_ = std::min(mem_pos_, std::min(mem_len_, memory_.size() - mem_addr_));
        code_dirty_ = true;
        // Four bytes are enough to count as loaded, because the image's first word is the version
        // that mailbox command 255 returns.
        code_loaded_ = code_size_ >= 4;
        code_version_ = code_loaded_ ? be32(memory_.data() + mem_addr_) : 0;
      }
    }
  }

  uint8_t port_read(uint8_t reg) {
    if (reg == 191) {
      // With no reply waiting, the port supplies the access word, 1A CC E5 51, and queues it again
      // each time it runs out.
      if (out_.empty())
        for (int i = 3; i >= 0; --i) out_.push_back(static_cast<uint8_t>(kAccessWord >> (8 * i)));
      const uint8_t v = out_.front();
      out_.pop_front();
      return v;
    }
    if (reg == 170 && mem_active_ && !mem_write_) {
      const size_t a = mem_addr_ + mem_pos_++;
      return a < memory_.size() ? memory_[a] : 0;
    }
    return 0;
  }

  void start_memory() {
    mem_active_ = true;
    mem_write_ = regs_[32] == 128;
    mem_addr_ = be32(&regs_[33]) & 0x7FFFFFFFu;
    // The length registers count 32-bit words, so 0x01 and 0x00 mean 256 words, or 1024 bytes.
    mem_len_ = static_cast<size_t>((regs_[39] << 8) | regs_[40]) << 2;
    mem_pos_ = 0;
  }

  // Bit 0 of register 112 selects write or read and the remaining bits give the page; 114 is the
  // address and 115 to 118 carry the value, high byte first. They must be set before 1 is written
  // to 113, since the access happens at once.
  void op_trigger() {
    const int page = regs_[112] & 0xFE;
    const uint8_t address = regs_[114];
    if (regs_[112] & 1) {
      const uint32_t value = be32(&regs_[115]);
      op_[page & 7][address] = value;
      if (logging && op_log.size() < kMaxLog) op_log.emplace_back(page, address);
      // Only marks the tune as pending; the new word takes effect at the next DSP start, so
      // rewriting it does not move a running reception.
      if (page == 6 && address == 6) retune_ = true;
    } else {
      uint32_t value = op_[page & 7][address];
      // The configured id replaces whatever was written to this address, but only for reads
      // through the window.
      if (page == 2 && address == 0) value = config_.rf_id;
      for (int i = 0; i < 4; ++i) regs_[115 + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
  }

  // ---- reception ----
  double ms_since_start() const {
    return std::chrono::duration<double, std::milli>(Clock::now() - dsp_start_).count();
  }

  air::SignalStep signal() const { return profile_.at(air::profile_seconds(profile_)); }

  bool receiving() const {
    if (!dsp_running_ || !dsp_started_ || !on_air_) return false;
    // The air is shared, so reception ends as soon as something else tunes it away from this
    // chip's frequency.
    if (air::tuned_frequency() != air_frequency_) return false;
    const air::SignalStep s = signal();
    return !s.lost;
  }

  // Builds the bits from elapsed time and signal quality on every read. With code loaded, the idle
  // bit clear and reception good, 70 ms after the start gives 0x0D; after 110 ms it is 0x5D at 5
  // dB or more, but still 0x0D at 4 dB.
  uint8_t lock_register() {
    uint8_t v = 0;
    const bool idle = !dsp_running_ || (op_[6][6] & 0x100) != 0;
    if (idle) v |= 0x02;
    if (!code_loaded_) return static_cast<uint8_t>(v | 0x01 << 7);  // boot program
    if (!receiving()) return v;
    const double t = ms_since_start();
    const air::SignalStep s = signal();
    if (t >= kCarrierMs) v |= 0x05;
    if (t >= kFrameMs && s.cn_db >= kFrameMinCn) v |= 0x08;
    if (t >= kTmccMs && s.cn_db >= kTmccMinCn) v |= 0x50;
    return v;
  }

  void update_counters() {
    const auto now = Clock::now();
    const double dt = std::chrono::duration<double>(now - counters_at_).count();
    // Moved on even when nothing is received, so that an interval found without lock is not
    // credited to the counters later.
    counters_at_ = now;
    if (!receiving() || !(lock_register() & 0x10)) return;
    const air::SignalStep s = signal();
    static constexpr double kRate[3] = {2000.0, 24000.0, 0.0};
    for (int l = 0; l < 3; ++l) {
      // Kept as fractions, so frequent polling does not round small amounts away. Half a second
      // adds 12000 packets to the second layer, of which a packet error rate of 0.01 makes 120
      // bad.
      const double p = kRate[l] * dt;
      layers_[l].packets += p;
      layers_[l].error_packets += p * s.per;
      const double bits = s.ber * p * 1632 - 32 * p * s.per;
      // The subtraction can go below zero when packet errors dominate; clamping keeps the running
      // total from falling.
      layers_[l].bit_errors += bits > 0 ? bits : 0;
    }
  }

  // Starts the DSP; false when a tune's start is refused (the air holds a
  // file for the frequency that cannot play).
  bool start_dsp() {
    ++starts_;
    dsp_running_ = true;
    dsp_started_ = true;
    dsp_start_ = Clock::now();
    // A restart without a new tune word keeps frequency, profile and counters, and only restarts
    // the lock timeline.
    if (!retune_) return true;
    retune_ = false;
    // The upper 16 bits of the word count steps of 16 kHz. 0x7383 in them becomes 0x73830, which
    // is 473136 kHz.
    frequency_ = static_cast<int32_t>((op_[6][6] >> 12) & 0xFFFF0u);
    air_frequency_ = air_frequency_in_step(frequency_);
    // Only a file that would play is a broadcast. A missing one is a channel
    // with nothing on the air: no lock. One that is there but cannot play
    // (empty, short, unsynchronised, unreadable) is a broken air: the start
    // is refused, so that the tune fails. Either is named with its fault once
    // a tune (the TS interface, which opens the same file, says nothing more).
    on_air_ = false;
    std::string path, fault;
    bool refused = false;
    if (kvo::platform::devices::air_folder_present(air_frequency_)) {
      path = air::broadcast_path(air_frequency_);
      on_air_ = kvo::platform::devices::BroadcastFile::playable(path, &fault);
      struct stat st {};
      refused = !on_air_ && ::stat(path.c_str(), &st) == 0;
    }
    profile_ = on_air_ ? air::load_profile(air_frequency_) : air::SignalProfile{};
    air::tune(air_frequency_);
    if (!fault.empty()) kvo::platform::devices::say_broadcast_fault("DEMOD-SIM", path, fault);
    for (auto& l : layers_) l = LayerCounters{};
    counters_at_ = Clock::now();
    return !refused;
  }

  // The broadcast's emergency alarm flag now (windows of its profile), on the
  // time line the TS interface plays it on: the air's clock for a live air,
  // the time since the tune when tunes join broadcasts at their start.
  bool emergency_on_air() const {
    const double t = air::join_from_start() ? air::seconds_since_tune() : air::clock_us() / 1e6;
    return receiving() && profile_.emergency_at(t);
  }

  void encode_tmcc(uint32_t d[4]) const {
    d[0] = d[1] = d[2] = d[3] = 0;
    // Fields are packed from the top bit down, starting at bit 20 of the 128 and crossing word
    // borders freely. The emergency flag is at position 26, so it is bit 5 of the first word; the
    // 90 bits end at position 109.
    int pos = 20;
    auto put = [&](uint32_t value, int width) {
      for (int i = width - 1; i >= 0; --i, ++pos)
        if ((value >> i) & 1) d[pos / 32] |= 1u << (31 - pos % 32);
    };
    const uint32_t a = config_.tmcc_layers[0];
    const uint32_t b = config_.tmcc_layers[1];
    const uint32_t c = config_.tmcc_layers[2];
    put(0, 2);
    put(15, 4);
    put(emergency_on_air() ? 1 : 0, 1);
    put(1, 1);
    put(a, 13);
    put(b, 13);
    put(c, 13);
    put(1, 1);
    put(a, 13);
    put(b, 13);
    put(c, 13);
    put(7, 3);
  }

  void process_mailbox() {
    // A stuck mailbox, a clear bit 1 in register 0 or less than one word of input leaves the
    // completion flag as it was and the input queued.
    if (config_.mailbox_stuck || !(regs_[0] & 0x02) || in_.size() < 4) return;
    std::vector<uint32_t> words;
    // Up to three trailing bytes that do not fill a word are ignored.
    for (size_t i = 0; i + 4 <= in_.size(); i += 4) words.push_back(be32(&in_[i]));
    in_.clear();
    const uint32_t header = words[0];
    const uint32_t command = header & 0xFFFF;
    const bool with_reply = (header & 0x80000) == 0;
    commands_.push_back(command);
    uint32_t status = 0;
    std::vector<uint32_t> data;
    const air::SignalStep s = signal();
    const bool rx = receiving();
    switch (command) {
      case 255:
        data.push_back(code_loaded_ ? code_version_
                                    : (config_.chip_version == 2 ? 0x80000000u : 0u));
        break;
      case 0:
        // The code and argument checks come first, so a mail they refuse neither starts the DSP
        // nor adds to the start count.
        if (!code_loaded_ || words.size() < 2 || words[1] != 17) {
          status = 1;
        } else if (!start_dsp()) {
          status = 1;
        }
        break;
      case 0x2800: {
        uint32_t d[4] = {0, 0, 0, 0};
        // The layer data stays all zero until the TMCC lock bit is up.
        if (lock_register() & 0x10) encode_tmcc(d);
        data.assign(d, d + 4);
        break;
      }
      case 0x8800:
        // Linear in the power ratio: 20 dB is a factor of 100 and gives about 13056.
        data.push_back(rx ? static_cast<uint32_t>(128.0 * std::pow(10.0, s.cn_db / 10.0) * 1.02)
                          : 0);
        break;
      case 0x9001: {
        const uint32_t mer =
            rx ? static_cast<uint32_t>(1012.0 * std::pow(10.0, s.cn_db / 10.0 - 1.5) * 1.02) : 0;
        // 20 dB gives about 3264; the cap is reached a little above 33 dB.
        data = {std::min<uint32_t>(mer, 65535), std::min<uint32_t>(mer, 65535), 0};
        break;
      }
      case 0x806: {
        // Loop gains that give the profile's strength with the RSSI formula.
        const double dbm = rx ? s.strength_dbm : -110.0;
        const int total = static_cast<int>(std::lround(1450 - 100 * dbm));
        // Rounded up, so this gain alone covers the total until it hits 255, and only then does
        // the second one add anything. At -60 dBm the total 7450 gives 226 and 0; at -110 dBm
        // 12450 gives 255 and 225.
        int bb = std::min(255, std::max(0, (total + 32) / 33));
        int rf = std::min(255, std::max(0, (total - 33 * bb + 17) / 18));
        data.push_back(static_cast<uint32_t>(bb << 8 | rf));
        break;
      }
      case 0x1000:
      case 0x1001:
      case 0x1002: {
        // Brings the totals up to the present before they are copied into the reply.
        update_counters();
        const LayerCounters& l = layers_[command - 0x1000];
        double pcber = rx ? s.ber * 1e5 * 20 + std::pow(10.0, (20.0 - s.cn_db) / 5.0) : 20000;
        // The cap matches the value used without reception, which is sent as 13107 after scaling.
        pcber = std::min(pcber, 20000.0);
        const auto bits = static_cast<uint64_t>(l.bit_errors);
        data = {static_cast<uint32_t>(pcber * 65536 / 100000), static_cast<uint32_t>(bits),
                static_cast<uint32_t>(bits >> 32), static_cast<uint32_t>(l.error_packets),
                static_cast<uint32_t>(l.packets)};
        break;
      }
      default: break;
    }
    // Completion is flagged for unknown commands and for mails that want no reply, too, so a
    // driver polling register 62 does not hang on them.
    done_ = true;
    out_.clear();
    if (!with_reply) return;
    // The status lies in bits 16 to 18: a refused start answers 0x74010000.
    const uint32_t reply = 0x74000000u | (status & 7) << 16 | command;
    auto push = [&](uint32_t w) {
      for (int i = 3; i >= 0; --i) out_.push_back(static_cast<uint8_t>(w >> (8 * i)));
    };
    push(reply);
    for (uint32_t w : data) push(w);
  }

  ChipConfig config_;
  uint8_t regs_[256] = {};
  uint8_t gpio_[3][8] = {};
  uint32_t op_[8][256] = {};
  std::vector<uint8_t> memory_ = std::vector<uint8_t>(kMemorySize, 0);
  std::vector<uint8_t> in_;
  std::deque<uint8_t> out_;
  bool done_ = false;
  bool code_loaded_ = false;
  uint32_t code_crc_ = 0;
  bool code_dirty_ = false;
  size_t code_size_ = 0;
  uint32_t code_version_ = 0;
  bool mem_active_ = false, mem_write_ = false;
  size_t mem_addr_ = 0, mem_len_ = 0, mem_pos_ = 0;
  bool dsp_running_ = false, dsp_started_ = false, retune_ = false;
  Clock::time_point dsp_start_{};
  int32_t frequency_ = 0, air_frequency_ = 0;
  bool on_air_ = false;
  air::SignalProfile profile_;
  LayerCounters layers_[3];
  Clock::time_point counters_at_{};
  std::vector<uint32_t> commands_;
  int starts_ = 0;
};

Chip& chip() {
  static Chip c;
  return c;
}

void on_board_reset() {
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.mutex);
  // A reset restarts the chip but keeps its configuration and the test log.
  const ChipConfig keep = c.config();
  c.reset(keep);
}

class I2cFile : public DeviceFile {
 public:
  int ioctl(unsigned long request, void* arg) override {
    if (request != kI2cSlave) {
      errno = ENOTTY;
      return -1;
    }
    // The address is stored but not compared with anything; setting one merely makes reads and
    // writes possible, which fail with EIO until then.
    address_ = static_cast<int>(reinterpret_cast<uintptr_t>(arg));
    return 0;
  }

  ssize_t write(const void* buf, size_t count) override {
    Chip& c = chip();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.powered() || address_ < 0) {
      errno = EIO;
      return -1;
    }
    if (count == 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(buf);
    // A write of this byte alone just selects the register for the next read. Reads do not advance
    // it, so repeating one starts at the same register.
    pointer_ = bytes[0];
    c.note(Bus::I2cWrite, bytes[0], static_cast<int>(count), true);
    if (count > 1) c.write(bytes[0], bytes + 1, count - 1);
    return static_cast<ssize_t>(count);
  }

  ssize_t read(void* buf, size_t count) override {
    Chip& c = chip();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.powered() || address_ < 0) {
      errno = EIO;
      return -1;
    }
    c.note(Bus::I2cRead, pointer_, static_cast<int>(count), false);
    c.read(pointer_, static_cast<uint8_t*>(buf), count);
    return static_cast<ssize_t>(count);
  }

 private:
  int address_ = -1;
  uint8_t pointer_ = 0;
};

class SpiFile : public DeviceFile {
 public:
  int ioctl(unsigned long request, void* arg) override {
    if (!arg) {
      errno = EFAULT;
      return -1;
    }
    if (request == kSpiRdMode) {
      *static_cast<uint8_t*>(arg) = mode_;
      return 0;
    }
    if (request == kSpiWrMode) {
      mode_ = *static_cast<uint8_t*>(arg);
      return 0;
    }
    if (request == kSpiRdSpeed) {
      std::memcpy(arg, &speed_, 4);
      return 0;
    }
    if (request == kSpiWrSpeed) {
      std::memcpy(&speed_, arg, 4);
      return 0;
    }
    if (request == kSpiMessage1) return transfer(*static_cast<const SpiTransfer*>(arg));
    errno = ENOTTY;
    return -1;
  }

 private:
  // A burst takes three transfers: the command, the data with exactly the announced length, and a
  // trailer whose content is ignored. Single accesses stay in Command.
  enum class State { Command, Data, Trailer };

  int transfer(const SpiTransfer& t) {
    Chip& c = chip();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.powered()) {
      errno = EIO;
      return -1;
    }
    const auto* tx = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(t.tx_buf));
    auto* rx = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(t.rx_buf));
    const size_t n = t.len;
    if (!tx || !rx || n == 0) {
      errno = EINVAL;
      return -1;
    }
    // Zeros are the answer to anything refused, since accepted commands put 0x47 in the last byte;
    // the ioctl still returns the full length.
    std::memset(rx, 0, n);
    switch (state_) {
      case State::Command: command(c, tx, rx, n); break;
      case State::Data:
        // A wrong length abandons the burst without touching the chip, and the next transfer is
        // parsed as a command again.
        if (n != data_len_) {
          state_ = State::Command;
          break;
        }
        if (data_write_)
          c.write(data_reg_, tx, n);
        else
          c.read(data_reg_, rx, n);
        state_ = State::Trailer;
        break;
      case State::Trailer: state_ = State::Command; break;
    }
    return static_cast<int>(n);
  }

  void command(Chip& c, const uint8_t* tx, uint8_t* rx, size_t n) {
    if (n != 8) return;
    bool ones = true;
    for (size_t i = 0; i < 8; ++i) ones = ones && tx[i] == 0xFF;
    if (ones) {
      c.note(Bus::SpiResync, 0, 0, false);
      std::memset(rx, 0xFF, 8);
      return;
    }
    // The CRC straddles two bytes, four bits in the fifth and three in the sixth, whose other five
    // bits must be ones.
    const uint8_t crc = static_cast<uint8_t>(((tx[4] & 0x0F) << 3) | (tx[5] >> 5));
    if (crc7(tx, 36) != crc || (tx[5] & 0x1F) != 0x1F) {
      ++c.crc_errors;
      return;
    }
    const bool write = (tx[1] & 0x40) != 0;
    if (tx[1] & 0x80) {
      // Bytes E0 A8 0F followed by a high half of F mean a burst write of 256 bytes to port 170:
      // the register bits are scattered over two bytes, and the 14-bit length field holds the
      // length minus one.
      data_reg_ = static_cast<uint8_t>(((tx[1] >> 5) & 1) << 7 | (tx[1] & 1) << 6 | tx[2] >> 2);
      data_len_ =
          (static_cast<size_t>(tx[2] & 3) << 12 | static_cast<size_t>(tx[3]) << 4 | tx[4] >> 4) + 1;
      data_write_ = write;
      state_ = State::Data;
      c.note(Bus::SpiBurst, data_reg_, static_cast<int>(data_len_), write);
      rx[7] = 0x47;
      return;
    }
    if ((tx[1] & 0xA0) != 0x20) return;
    const uint8_t reg = static_cast<uint8_t>((tx[1] & 3) << 6 | tx[2] >> 2);
    c.note(Bus::SpiSingle, reg, 1, write);
    if (write) {
      c.write(reg, &tx[3], 1);
    } else {
      // The value travels in the byte just before the 0x47 mark.
      c.read(reg, &rx[6], 1);
    }
    rx[7] = 0x47;
  }

  uint8_t mode_ = 0;
  uint32_t speed_ = 500000;
  State state_ = State::Command;
  uint8_t data_reg_ = 0;
  size_t data_len_ = 0;
  bool data_write_ = false;
};

}  // namespace

// Every open gets its own file object, so address, register pointer and burst state are per
// handle, while all of them act on the same chip.
void register_devices() {
  kvo::platform::register_device("/dev/i2c-1", [](int) { return std::make_unique<I2cFile>(); });
  kvo::platform::register_device("/dev/spidev0.0", [](int) { return std::make_unique<SpiFile>(); });
  pvl_ctrl::register_device();
  pvl_ctrl::set_reset_hook(on_board_reset);
}

void reset_chip(const ChipConfig& config) {
  Chip& c = chip();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.reset(config);
  c.log.clear();
  c.op_log.clear();
  c.crc_errors = 0;
}

void set_bus_logging(bool on) {
  std::lock_guard<std::mutex> lock(chip().mutex);
  chip().logging = on;
}

std::vector<BusEvent> bus_log() {
  std::lock_guard<std::mutex> lock(chip().mutex);
  return chip().log;
}

void clear_bus_log() {
  std::lock_guard<std::mutex> lock(chip().mutex);
  chip().log.clear();
  chip().op_log.clear();
}

std::vector<std::pair<int, int>> op_writes() {
  std::lock_guard<std::mutex> lock(chip().mutex);
  return chip().op_log;
}

int crc_errors() {
  std::lock_guard<std::mutex> lock(chip().mutex);
  return chip().crc_errors;
}

// Returns the stored word, so page 2 address 0 does not show the configured id here.
uint32_t op_word(int page, int address) {
  std::lock_guard<std::mutex> lock(chip().mutex);
  return chip().op(page, address);
}

uint8_t gpio_register(int port, int reg) {
  std::lock_guard<std::mutex> lock(chip().mutex);
  return chip().gpio(port, reg);
}

// Gives the decoded 16 kHz step, such as 473136, not the broadcast frequency found inside it.
int32_t tuned_frequency() {
  std::lock_guard<std::mutex> lock(chip().mutex);
  return chip().frequency();
}

bool code_loaded() {
  std::lock_guard<std::mutex> lock(chip().mutex);
  return chip().code_loaded();
}

uint32_t downloaded_crc() {
  std::lock_guard<std::mutex> lock(chip().mutex);
  return chip().code_crc();
}

size_t downloaded_size() {
  std::lock_guard<std::mutex> lock(chip().mutex);
  return chip().code_size();
}

std::vector<uint32_t> mailbox_commands() {
  std::lock_guard<std::mutex> lock(chip().mutex);
  return chip().commands();
}

int start_count() {
  std::lock_guard<std::mutex> lock(chip().mutex);
  return chip().starts();
}

}  // namespace kvo::platform::demod
