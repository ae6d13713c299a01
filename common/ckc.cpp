/*
 * Drives clock, bus, peripheral and DDI settings by exchanging one message structure with a
 * control device through ioctl calls. An exported setter checks its index, turns it into a
 * frequency or id, opens the device through a local Device object, fills words of the message and
 * sends the request. Several of them read the state back afterwards and print it. The message is
 * shared by the successive requests of an operation, so the order of word writes and requests
 * matters. Setters return 0 on success and -1 on a refused index, a failed open or a failed
 * request.
 */
#include "common/kvo_ckc.h"

#include <fcntl.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "platform/device_seam.h"

namespace {

// Read-back steps of the CPU clock (compared with the read-back value + 1).
constexpr std::array<uint32_t, 41> kCpuSteps = {
    6000000, 5062500, 4860000, 4725000, 4556250, 4387500, 4252500, 4050000, 3948750,
    3780000, 3712500, 3645000, 3510000, 3375000, 3240000, 3037500, 2970000, 2835000,
    2700000, 2632500, 2430000, 2362500, 2227500, 2160000, 2025000, 1890000, 1822500,
    1750000, 1687500, 1620000, 1485000, 1417500, 1350000, 1215000, 1015000, 945000,
    810000,  675000,  607500,  540000,  405000};

// Read-back steps of a bus clock.
constexpr std::array<uint32_t, 31> kBusSteps = {
    2640000, 2340000, 1760000, 1560000, 1320000, 1170000, 1056000, 936000, 880000, 780000, 754300,
    668600,  660000,  586700,  585000,  528000,  520000,  480000,  468000, 440000, 425500, 406200,
    390000,  377100,  360000,  352000,  334300,  330000,  312000,  292500, 60000};

// Bus frequencies to set, step 1..30.
constexpr std::array<uint32_t, 30> kBusSet = {
    3120000, 2700000, 2080000, 1875000, 1800000, 1560000, 1350000, 1250000, 1080000, 1040000,
    937500,  900000,  780000,  750000,  693333,  625000,  567272,  540000,  480000,  450000,
    416000,  390000,  385714,  375000,  360000,  312500,  60000,   30000,   10000,   0};

// Memory bus frequencies to set, entry 0..42.
constexpr std::array<uint32_t, 43> kMemBusSet = {
    1850000, 1800000, 1760000, 1700000, 1650000, 1600000, 1560000, 1500000, 1450000,
    1380000, 1350000, 1300000, 1250000, 1200000, 1150000, 1100000, 1050000, 1000000,
    950000,  900000,  850000,  800000,  750000,  705000,  650000,  600000,  550000,
    500000,  450000,  400000,  352500,  305000,  250000,  220000,  200000,  180000,
    140000,  120000,  110000,  100000,  90000,   80000,   70000};

// CPU frequencies to set, entry 0..74.
constexpr std::array<uint32_t, 75> kCpuSet = {
    11000000, 10600000, 10040000, 9960000, 9000000, 8600000, 8000000, 7200000, 6000000, 5062500,
    4860000,  4725000,  4556250,  4387500, 4252500, 4050000, 3948750, 3780000, 3712500, 3645000,
    3510000,  3375000,  3240000,  3037500, 2970000, 2835000, 2700000, 2632500, 2430000, 2362500,
    2227500,  2160000,  2025000,  1890000, 1822500, 1750000, 1687500, 1620000, 1518750, 1485000,
    1417500,  1350000,  1215000,  1125000, 1080000, 1012500, 960000,  945000,  907500,  892500,
    840000,   810000,   787500,   765000,  730000,  712500,  660000,  637500,  607500,  577500,
    547500,   495000,   450000,   405000,  382500,  365000,  330000,  270000,  247500,  240000,
    225000,   202500,   182500,   135000,  120000};

// Bus step frequencies, step 1..21.
constexpr std::array<uint32_t, 21> kBusStepFreq = {
    3300000, 3200000, 3120000, 3000000, 2900000, 2800000, 2700000,
    2600000, 2500000, 2400000, 2300000, 2200000, 2100000, 2000000,
    1900000, 1800000, 1700000, 1600000, 1500000, 1450000, 1410000};

// The id tables (video-bus ids 0..3, I/O bus ids 0..41, peripheral ids 0..55,
// DDI ids 0..9, DDI bits 0..5) are identities; an index one past a table's end
// stands for id 0.
uint32_t id_at(int index, int table_size) {
  // The sign is tested before the cast, so a negative index also gives id 0 instead of a huge
  // unsigned number. With a table size of 4, index 3 gives 3 and index 4 gives 0.
  return index >= 0 && index < table_size ? static_cast<uint32_t>(index) : 0;
}

// Linear search that needs no table order. The result counts from 1, which leaves 0 free to mean
// that the value is not listed: 5062500 in kCpuSteps gives 2.
int step_of(uint32_t value, const uint32_t* table, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (table[i] == value) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Flushed at once so that progress text is visible before the next device call, even when stdout
// is buffered.
void say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// One open of the device for one operation; closed when it goes.
class Device {
 public:
  // A failed open does not throw; it leaves fd_ negative, so callers have to test ok() before
  // sending a request.
  Device() {
    fd_ = kvo_dev_open(KVO_CKC_DEVICE, O_RDWR);
    if (fd_ < 0) {
      std::printf("Can't open device file : %s\n", KVO_CKC_DEVICE);
      std::fflush(stdout);
    }
    // Words that an operation does not fill in go to the device as 0 in its first request.
    std::memset(&msg_, 0, sizeof msg_);
  }
  ~Device() {
    if (fd_ >= 0) kvo_dev_close(fd_);
  }
  // A copy would hold the same descriptor, and both destructors would close it.
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Gives access to the message in both directions: callers store parameters here and read answers
  // from it after a request. The index is not checked. Use or copy an answer before sending the
  // next request, which passes the same message again.
  uint32_t& w(int n) { return msg_.word[n]; }

  // A read or configuration request; false after "ioctl error".
  bool request(unsigned long code) {
    if (kvo_dev_ioctl(fd_, code, &msg_) < 0) {
      say("ioctl error\n");
      return false;
    }
    return true;
  }
  // A clock-setting request, whose failure is also reported as such.
  bool set_request(unsigned long code) {
    // The result is kept, unlike in request(), because the second failure line prints it.
    int rc = kvo_dev_ioctl(fd_, code, &msg_);
    if (rc < 0) {
      say("ioctl error\n");
      std::printf("ioctl_set_msg failed: %d\n", rc);
      std::fflush(stdout);
      return false;
    }
    return true;
  }

 private:
  int fd_ = -1;
  ClockControlMessage msg_;
};

// The format must take exactly one int. The constant -1 lets a caller print and leave in a single
// return statement.
int range_error(const char* format, int top) {
  std::printf(format, top);
  std::fflush(stdout);
  return -1;
}

int io_bus(uint32_t id, uint32_t enable) {
  Device dev;
  if (!dev.ok()) return -1;
  dev.w(KVO_CKC_W_IOBUS_ID) = id;
  dev.w(KVO_CKC_W_VALUE) = enable;
  std::printf("peri bus name : %d\n", static_cast<int>(id));
  std::fflush(stdout);
  // The short circuit skips the read-back when the set fails, so a state is printed only after
  // both requests succeeded.
  if (!dev.request(KVO_CKC_SET_IOBUS) || !dev.request(KVO_CKC_GET_IOBUS)) return -1;
  // Nonzero means enabled here, while KVO_CKC_SetDDICfg reads the same state word the other way
  // round.
  std::printf(dev.w(KVO_CKC_W_STATE) ? "IOBUS : %d - Enabled\n" : "IOBUS : %d - Disabled\n",
              static_cast<int>(dev.w(KVO_CKC_W_IOBUS_ID)));
  std::fflush(stdout);
  return 0;
}

// Reads, sets and reads again, printing the clock before and after. The caller picks which message
// word carries its setting. Indices 1 to 55 are their own ids and 56 wraps to id 0, so the
// accepted range reaches all 56 ids.
int peri_clock(int index, int field_word, uint32_t field_value) {
  if (index < 1 || index > 56) return range_error("Enter value (1 ~ %d)\n", 56);
  Device dev;
  if (!dev.ok()) return -1;
  dev.w(KVO_CKC_W_PERI_ID) = id_at(index, 56);
  dev.w(field_word) = field_value;
  dev.w(KVO_CKC_W_PERI_FREQ) = 10000;
  std::printf("peri name : %d\n", static_cast<int>(dev.w(KVO_CKC_W_PERI_ID)));
  std::fflush(stdout);
  // The message already holds the new settings during this first read, and the set request then
  // sends it as the read left it.
  if (!dev.request(KVO_CKC_GET_PERI_CLOCK)) return -1;
  std::printf("BEFORE PERI CLOCK : %d \n", static_cast<int>(dev.w(KVO_CKC_W_PERI_GET)));
  std::fflush(stdout);
  if (!dev.request(KVO_CKC_SET_PERI_CLOCK) || !dev.request(KVO_CKC_GET_PERI_CLOCK)) return -1;
  std::printf("AFTER  PERI CLOCK : %d \n", static_cast<int>(dev.w(KVO_CKC_W_PERI_GET)));
  std::fflush(stdout);
  return 0;
}

}  // namespace

// An unknown kind yields 0 rather than an error, and the callers pass that 0 on to the device as
// the selector.
extern "C" int KVO_CKC_BusSelector(int kind) {
  switch (kind) {
    case 1: return 3;  // graphics
    case 2: return 5;  // video
    case 3: return 6;  // codec
    case 4: return 1;  // DDI
    case 5: return 7;  // SMU
    case 6: return 4;  // I/O
    default: return 0;
  }
}

// Returns a step counted from 1, 0 when the reading matches no listed step, or -1 when the device
// fails. Kind 0 is the CPU and bypasses the bus selector.
extern "C" int KVO_CKC_GetClockStep(int kind) {
  Device dev;
  if (!dev.ok()) return -1;
  if (kind == 0) {
    if (!dev.request(KVO_CKC_GET_CPU_CLOCK)) return -1;
    uint32_t v = dev.w(KVO_CKC_W_CPU_GET);
    std::printf("--> CPU Clock :%d %d\n", kind, static_cast<int>(v));
    std::fflush(stdout);
    // A reading of 5062499 is looked up as 5062500 and gives step 2; a reading of exactly 5062500
    // finds no match and gives 0.
    return step_of(v + 1, kCpuSteps.data(), kCpuSteps.size());
  }
  dev.w(KVO_CKC_W_BUS_SELECT) = static_cast<uint32_t>(KVO_CKC_BusSelector(kind));
  if (!dev.request(KVO_CKC_GET_BUS_CLOCK)) return -1;
  uint32_t v = dev.w(KVO_CKC_W_BUS_GET);
  std::printf("--> FBUS Clock :%d %d\n", kind, static_cast<int>(v));
  std::fflush(stdout);
  // Bus readings are compared unchanged: 1170000 gives step 6.
  return step_of(v, kBusSteps.data(), kBusSteps.size());
}

extern "C" int KVO_CKC_SetBusClock(int step, int kind) {
  // Only the low byte counts: 257 acts as step 1, while 256 becomes 0 and -1 becomes 255, both
  // refused below.
  step &= 0xFF;
  std::printf("fbus_ckc_set %d\n", kind);
  std::fflush(stdout);
  if (step < 1 || step > 30) return range_error("Enter fbus value (1 ~ %d)\n", 30);
  uint32_t freq = kBusSet[static_cast<size_t>(step - 1)];
  std::printf("ckc_src : %d\n", static_cast<int>(freq));
  std::fflush(stdout);
  Device dev;
  if (!dev.ok()) return -1;
  dev.w(KVO_CKC_W_BUS_SELECT) = static_cast<uint32_t>(KVO_CKC_BusSelector(kind));
  if (!dev.request(KVO_CKC_GET_BUS_CLOCK)) return -1;
  std::printf("Before PeriFreq(FBUS) : %d\n", static_cast<int>(dev.w(KVO_CKC_W_BUS_GET)));
  std::printf("ckc_src 2: %d\n", static_cast<int>(freq));
  std::fflush(stdout);
  dev.w(KVO_CKC_W_BUS_SET) = freq;
  dev.w(KVO_CKC_W_VALUE) = 0;
  if (!dev.set_request(KVO_CKC_SET_BUS_CLOCK)) return -1;
  // A failure here returns -1 although the set request has already succeeded, so -1 does not prove
  // that the clock is unchanged.
  if (!dev.request(KVO_CKC_GET_BUS_CLOCK)) return -1;
  std::printf("After PeriFreq(FBUS) : %d\n", static_cast<int>(dev.w(KVO_CKC_W_BUS_GET)));
  std::fflush(stdout);
  return 0;
}

extern "C" int KVO_CKC_SetMemBusClock(int entry) {
  // Masking makes the entry non-negative, so the upper bound is the only check needed before
  // indexing: -1 becomes 255 and is refused, 256 becomes entry 0.
  entry &= 0xFF;
  if (entry > 42) {
    say("Enter BUS value (1 ~ 21)\n");
    return -1;
  }
  uint32_t freq = kMemBusSet[static_cast<size_t>(entry)];
  std::printf("ckc_src : %d\n", static_cast<int>(freq));
  std::fflush(stdout);
  Device dev;
  if (!dev.ok()) return -1;
  dev.w(KVO_CKC_W_MEMBUS_SET) = freq;
  if (!dev.request(KVO_CKC_GET_MEMBUS_CLOCK)) return -1;
  std::printf("Before PeriFreq(MBUS) : %d\n", static_cast<int>(dev.w(KVO_CKC_W_MEMBUS_GET)));
  std::fflush(stdout);
  // Stored again because the read went through the same message; the set then does not depend on
  // what the read left in this word.
  dev.w(KVO_CKC_W_MEMBUS_SET) = freq;
  if (!dev.set_request(KVO_CKC_SET_MEMBUS_CLOCK)) return -1;
  if (!dev.request(KVO_CKC_GET_MEMBUS_CLOCK)) return -1;
  std::printf("After PeriFreq(MBUS) : %d\n", static_cast<int>(dev.w(KVO_CKC_W_MEMBUS_GET)));
  std::fflush(stdout);
  return 0;
}

// The entry counts from 0 and is not masked, so negative values are refused: entry 0 asks for
// 11000000 and entry 74 for 120000.
extern "C" int KVO_CKC_SetCPUClock(int entry) {
  if (entry < 0 || entry > 74) return range_error("Enter CPU value (1 ~ %d)\n", 75);
  uint32_t freq = kCpuSet[static_cast<size_t>(entry)];
  std::printf("ckc_src : %d\n", static_cast<int>(freq));
  std::fflush(stdout);
  Device dev;
  if (!dev.ok()) return -1;
  if (!dev.request(KVO_CKC_GET_CPU_CLOCK)) return -1;
  std::printf("Before PeriFreq(CPU) : %d\n", static_cast<int>(dev.w(KVO_CKC_W_CPU_GET)));
  std::fflush(stdout);
  dev.w(KVO_CKC_W_CPU_SET) = freq;
  if (!dev.set_request(KVO_CKC_SET_CPU_CLOCK)) return -1;
  if (!dev.request(KVO_CKC_GET_CPU_CLOCK)) return -1;
  std::printf("After CPU CLOCK : %d\n", static_cast<int>(dev.w(KVO_CKC_W_CPU_GET)));
  std::fflush(stdout);
  return 0;
}

extern "C" int KVO_CKC_SetVBusValue(int index, int value) {
  if (index < 1 || index > 4) return range_error("Enter value (1 ~ %d)\n", 4);
  Device dev;
  if (!dev.ok()) return -1;
  // Indices 1 to 3 are their own ids, and 4 wraps to id 0.
  dev.w(KVO_CKC_W_VBUS_ID) = id_at(index, 4);
  dev.w(KVO_CKC_W_VALUE) = static_cast<uint32_t>(value);
  return dev.request(KVO_CKC_SET_VBUS_VALUE) ? 0 : -1;
}

extern "C" int KVO_CKC_SetVBusCfg(int index, int value) {
  if (index < 0 || index > 4) return range_error("Enter value (1 ~ %d)\n", 4);
  Device dev;
  if (!dev.ok()) return -1;
  // Indices 1 to 4 give ids 0 to 3, and index 0 also selects id 3.
  dev.w(KVO_CKC_W_VBUS_ID) = index == 0 ? 3 : id_at(index - 1, 4);
  dev.w(KVO_CKC_W_VALUE) = static_cast<uint32_t>(value);
  if (!dev.request(KVO_CKC_SET_VBUS_CFG) || !dev.request(KVO_CKC_GET_VBUS_CFG)) return -1;
  // A nonzero state word means disabled for the video bus.
  std::printf(dev.w(KVO_CKC_W_VBUS_STATE) ? "Video Bus Cfg : %d - Disabled\n"
                                          : "Video Bus Cfg : %d - Enabled\n",
              static_cast<int>(dev.w(KVO_CKC_W_VBUS_ID)));
  std::fflush(stdout);
  return 0;
}

extern "C" int KVO_CKC_EnableIOBus(int index) {
  if (index < 1 || index > 43) return range_error("Enter value (1 ~ %d)\n", 43);
  // Index 1 gives id 0 and 42 gives id 41; 43 runs past the table and gives id 0 again.
  return io_bus(id_at(index - 1, 42), 1);
}

extern "C" int KVO_CKC_DisableIOBus(int index) {
  if (index < 0 || index > 43) return range_error("Enter value (1 ~ %d)\n", 43);
  // The index is the id itself, so 5 addresses bus 5; 42 and 43 lie past the table and give id 0.
  return io_bus(id_at(index, 42), 0);
}

extern "C" int KVO_CKC_SetPeriClock(int index) {
  return peri_clock(index, KVO_CKC_W_PERI_FIELD, 4);
}

extern "C" int KVO_CKC_SetPeriClockEnable(int index) {
  return peri_clock(index, KVO_CKC_W_PERI_ENABLE, 1);
}

extern "C" int KVO_CKC_SetDDIBit(int index) {
  if (index < 0 || index > 6) return range_error("Enter value (1 ~ %d)\n", 6);
  Device dev;
  if (!dev.ok()) return -1;
  // The id is at most 5, which bounds the shift: index 3 gives mask 8, and index 6 wraps to bit 0
  // and gives mask 1.
  dev.w(KVO_CKC_W_DDI_MASK) = 1u << id_at(index, 6);
  return dev.request(KVO_CKC_SET_DDI_BIT) ? 0 : -1;
}

extern "C" int KVO_CKC_SetDDICfg(int index, int value) {
  if (index < 0 || index > 9) return range_error("Enter value (1 ~ %d)\n", 10);
  Device dev;
  if (!dev.ok()) return -1;
  // The range check above already keeps the index inside the table, so the fallback to id 0 is not
  // reached.
  dev.w(KVO_CKC_W_DDI_ID) = id_at(index, 10);
  dev.w(KVO_CKC_W_VALUE) = static_cast<uint32_t>(value);
  if (!dev.request(KVO_CKC_SET_DDI_CFG) || !dev.request(KVO_CKC_GET_DDI_CFG)) return -1;
  std::printf(dev.w(KVO_CKC_W_STATE) ? "DDI : %d - Disabled\n" : "DDI : %d - Enabled\n",
              static_cast<int>(dev.w(KVO_CKC_W_DDI_ID)));
  std::fflush(stdout);
  return 0;
}

// A pure table lookup that neither opens the device nor prints. Step 1 gives 3300000, step 21
// gives 1410000, and a step outside the table gives 0 instead of -1.
extern "C" int KVO_CKC_GetBusStepFreq(int step) {
  if (step < 1 || step > 21) return 0;
  return static_cast<int>(kBusStepFreq[static_cast<size_t>(step - 1)]);
}
