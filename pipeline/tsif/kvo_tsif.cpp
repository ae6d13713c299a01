// The TS interface module (see kvo_tsif.h).
#include "pipeline/tsif/kvo_tsif.h"

#include <fcntl.h>
#include <poll.h>

#include <cstdio>
#include <memory>
#include <atomic>
#include <mutex>

#include "platform/device_seam.h"

namespace {

// Indexed by the baseband number, so the order of the entries matters. There are ten, which is why
// KVO_TSIF_SelectBaseband tests for a number above 9 before it looks a name up.
const char* const kBasebandNames[] = {
    "NONE",   "ORV500_CSPI_STS", "Marlux",          "ORV500_I2C_STS", "QTR208", "ORV500_I2C_SPIMS",
    "KLX604", "HV27341",         "ORV700_CSPI_STS", "ORV700_I2C_STS"};
// Must stay equal to the index of "ORV500_I2C_SPIMS" in kBasebandNames; KVO_TSIF_Open_Default
// compares the selected number with it.
constexpr uint32_t kBasebandSpiMs = 5;

uint32_t g_baseband = 0;
// One mutex for the life of the process: open and close take it too, so a
// reader (a sink asking for the clock) never meets a mutex being freed.
std::mutex g_mutex;
// Only the first valid_data_cnt entries count as set. The PID functions edit this copy and then
// hand the whole record to the driver, not single changes.
tsif_pid_param g_pid_param{};
tsif_dma_param g_dma{};
// Set once reading has begun, which tells KVO_TSIF_ReadEX to skip its start-up. Atomic because
// KVO_TSIF_Read uses it without the mutex.
std::atomic<int> g_read_started{0};
pollfd g_poll{-1, POLLIN, 0};

// Runs under the module mutex.
template <typename F>
int locked(F&& f) {
  // The mutex is not recursive: the callable passed in must not call another function here that
  // locks, or the thread deadlocks.
  std::lock_guard<std::mutex> lock(g_mutex);
  return f();
}

// Changes only the module's copy and sends nothing to the driver. Both callers hold the mutex.
void clear_table() {
  for (uint32_t& p : g_pid_param.pid) p = 0;
  g_pid_param.valid_data_cnt = 0;
}

}  // namespace

// Keeps the low five bits, so 0x25 selects 5. A number from 10 to 31 is reported but still stored,
// and the result is 0 in every case.
int KVO_TSIF_SelectBaseband(uint32_t feature_word) {
  g_baseband = feature_word & 0x1F;
  if (g_baseband == 0) {
    std::printf("Baseband is not selected\n");
  } else if (g_baseband > 9) {
    std::printf("Baseband is out of range\n");
  } else {
    std::printf("Baseband is %s\n", kBasebandNames[g_baseband]);
  }
  return 0;
}

int KVO_TSIF_GetBaseband() { return static_cast<int>(g_baseband); }

int KVO_TSIF_Open(uint32_t count_word, uint32_t packet_count, int32_t mode, int32_t pid_filter) {
  // Works on a copy, so a failed open leaves the stored record as it was. A mode outside 0 to 3
  // keeps the mode word of the previous successful open, or 0 if there was none.
  tsif_dma_param dma = g_dma;
  dma.packet_count = packet_count;
  dma.count_word = count_word;
  dma.pid_filter = pid_filter ? 1 : 0;
  switch (mode) {
    case 0: dma.mode_word = 2; break;
    case 1: dma.mode_word = 4; break;
    case 2: dma.mode_word = 1; break;
    case 3: dma.mode_word = 0; break;
    default: break;
  }
  int fd = kvo_dev_open("/dev/kvo-tsif", O_RDWR | O_NONBLOCK);
  if (fd < 0) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_dma = dma;
  clear_table();
  g_read_started = 0;
  return fd;
}

int KVO_TSIF_Open_Default() {
  // The baseband must be selected before this call. Number 5 opens with mode 3 (mode word 0) and
  // no PID filter; any other number opens with mode 1 (mode word 4) and the filter on.
  int fd =
      g_baseband == kBasebandSpiMs ? KVO_TSIF_Open(1, 1024, 3, 0) : KVO_TSIF_Open(1, 1024, 1, 1);
  if (fd < 0) {
    std::printf("KVO_TSIF_Open Error\n");
    return -1;
  }
  return fd;
}

// Empties the module's PID table first, so PIDs have to be added after this call, not before. It
// also sets the count word to 1, whatever KVO_TSIF_Open was given.
int KVO_TSIF_DMAStart(int fd) {
  return locked([&] {
    clear_table();
    g_dma.count_word = 1;
    int r = kvo_dev_ioctl(fd, IOCTL_TSIF_DMA_START, &g_dma);
    if (r < 0) std::printf("error set IOCTL_TSIF_DMA_START ioctl !!!\n");
    return r;
  });
}

int KVO_TSIF_DMAStop(int fd) {
  return locked([&] { return kvo_dev_ioctl(fd, IOCTL_TSIF_DMA_STOP, &g_dma); });
}

uint32_t KVO_TSIF_GetSTC(int fd, uint32_t channel) {
  // One word serves both ways: it carries the channel into the request and is returned as the
  // clock afterwards.
  uint32_t word = channel;
  locked([&] { return kvo_dev_ioctl(fd, IOCTL_TSIF_GET_PCR, &word); });
  return word;
}

int KVO_TSIF_SetPCRPID(int fd, uint32_t pid, uint32_t channel) {
  tsif_pcr_param param{pid, channel};
  return locked([&] { return kvo_dev_ioctl(fd, IOCTL_TSIF_SET_PCRPID, &param); });
}

// A failed request is only printed; the caller gets 0 either way.
int KVO_TSIF_PowerOff(int fd, uint32_t value) {
  uint32_t word = value;
  int r = locked([&] { return kvo_dev_ioctl(fd, IOCTL_TSIF_POWER, &word); });
  if (r != 0) std::printf("PVL Power Off Error\n");
  return 0;
}

int KVO_TSIF_SetPID(int fd, uint32_t pid) {
  // A transport stream PID has 13 bits, so 8191 is the highest.
  if (pid >= 8192) return -1;
  return locked([&] {
    // Checked before the append below, which would otherwise write past the 32 entries. A full
    // table is refused even when the PID is already in it.
    if (g_pid_param.valid_data_cnt >= kTsifMaxPids) {
      std::printf("check pid_param.valid_data_cnt = %d \n",
                  static_cast<int>(g_pid_param.valid_data_cnt));
      std::printf("MAX pid_param.valid_data_cnt = 32 \n");
      std::printf("PID setting error\n");
      return -1;
    }
    for (uint32_t i = 0; i < g_pid_param.valid_data_cnt; ++i) {
      if (g_pid_param.pid[i] == pid) {
        std::printf("We already have 0x%X PID.\n", pid);
        return -1;
      }
    }
    g_pid_param.pid[g_pid_param.valid_data_cnt++] = pid;
    if (kvo_dev_ioctl(fd, IOCTL_TSIF_SET_PID, &g_pid_param) < 0) {
      std::printf("[%s:%d]error IOCTL_TSIF_SET_PID ioctl !!!\n", "KVO_TSIF_SetPID", __LINE__);
      return -1;
    }
    return 0;
  });
}

int KVO_TSIF_RemovePID(int fd, uint32_t pid) {
  if (pid >= 8192) return -1;
  return locked([&] {
    uint32_t count = g_pid_param.valid_data_cnt;
    if (count == 0) {
      std::printf("[%s] pid_param.valid_data_cnt = %d \n", "KVO_TSIF_RemovePID", 0);
      return -1;
    }
    uint32_t at = 0;
    while (at < count && g_pid_param.pid[at] != pid) ++at;
    if (at == count) {
      std::printf("[%s] pid_param.valid_data_cnt = %d PID = %d \n", "KVO_TSIF_RemovePID",
                  static_cast<int>(count), static_cast<int>(pid));
      return -1;
    }
    // Closes the gap so the entries stay contiguous and in the order they were added: removing
    // 0x110 from {0x100, 0x110, 0x120} leaves {0x100, 0x120, 0} with a count of 2.
    for (uint32_t i = at; i + 1 < count; ++i) g_pid_param.pid[i] = g_pid_param.pid[i + 1];
    g_pid_param.pid[count - 1] = 0;
    g_pid_param.valid_data_cnt = count - 1;
    if (kvo_dev_ioctl(fd, IOCTL_TSIF_SET_PID, &g_pid_param) < 0) {
      std::printf("[%s:%d]error IOCTL_TSIF_SET_PID ioctl %d !!!\n", "KVO_TSIF_RemovePID", __LINE__,
                  0);
      return -1;
    }
    return 0;
  });
}

int KVO_TSIF_ClearPIDTable(int fd, uint32_t value) {
  return locked([&] {
    g_pid_param.pid[0] = value;
    // With a count of 0 the module treats the table as empty, whatever the first entry holds.
    g_pid_param.valid_data_cnt = 0;
    if (kvo_dev_ioctl(fd, IOCTL_TSIF_SET_PID, &g_pid_param) < 0) {
      std::printf("[%s:%d]error IOCTL_TSIF_SET_PID ioctl !!!\n", "KVO_TSIF_ClearPIDTable",
                  __LINE__);
      return -1;
    }
    return 0;
  });
}

int KVO_TSIF_ReadEX(int fd, void* buffer, size_t size) {
  // The check and the start run under one lock, so two threads making their first read cannot both
  // start the DMA. The flag is set only after success, so a failed start returns 0 and the next
  // call tries again.
  int started = locked([&] {
    if (g_read_started) return 1;
    if (g_pid_param.valid_data_cnt > 0) {
      // PIDs in the table turn the filter on even if the device was opened without it.
      g_dma.pid_filter = 1;
      if (kvo_dev_ioctl(fd, IOCTL_TSIF_SET_PID, &g_pid_param) == -1) {
        std::printf("[%s:%d]error IOCTL_TSIF_SET_PID ioctl !!!\n", "KVO_TSIF_ReadEX", __LINE__);
        return 0;
      }
    }
    if (kvo_dev_ioctl(fd, IOCTL_TSIF_DMA_START, &g_dma) < 0) {
      std::printf("spi open error\n");
      return 0;
    }
    g_read_started = 1;
    return 1;
  });
  if (!started) return 0;
  // Read outside the lock, so a slow read does not hold up PID changes or clock requests.
  return static_cast<int>(kvo_dev_read(fd, buffer, size));
}

int KVO_TSIF_Read(int fd, void* buffer, size_t size) {
  // Marks reading as begun without starting the DMA, so a later KVO_TSIF_ReadEX goes straight to
  // its read. A caller using this function starts the input with KVO_TSIF_DMAStart.
  if (!g_read_started) g_read_started = 1;
  g_poll.fd = fd;
  g_poll.events = POLLIN;
  g_poll.revents = 0;
  int r = kvo_dev_poll(&g_poll, 1, 50);
  if (r > 0) {
    if (g_poll.revents & POLLERR) {
      std::printf("poll POLLERR\n");
      return 0;
    }
    // Reached only when the poll reported an event. A timeout or a failed poll falls through to
    // the read, whose result then goes to the caller.
    if (!(g_poll.revents & POLLIN)) return 0;
  }
  return static_cast<int>(kvo_dev_read(fd, buffer, size));
}

int KVO_TSIF_Close(int fd) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The old PID values and the DMA record stay behind; the next KVO_TSIF_Open zeroes the PIDs.
  g_pid_param.valid_data_cnt = 0;
  g_read_started = 0;
  kvo_dev_close(fd);
  return 0;
}

tsif_pid_param KVO_TSIF_GetPIDTable() {
  tsif_pid_param copy{};
  locked([&] {
    // Copied under the mutex so that the count and the entries belong to the same moment.
    copy = g_pid_param;
    return 0;
  });
  return copy;
}

tsif_dma_param KVO_TSIF_GetDMAParam() {
  tsif_dma_param copy{};
  locked([&] {
    copy = g_dma;
    return 0;
  });
  return copy;
}
