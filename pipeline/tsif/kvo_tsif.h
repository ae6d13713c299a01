// The TS interface: the thin module over the device "/dev/kvo-tsif" that brings
// the tuner's transport stream in. It starts and stops the input DMA, keeps
// the hardware PID filter table (at most 32 PIDs, in the order they were
// added), sets the PCR PIDs of the driver's stream clock and reads it (ms),
// and reads whole 188-byte packets with a 50 ms poll.
//
// There is one device and one instance of the module. Every operation takes
// the descriptor KVO_TSIF_Open returned; no operation but KVO_TSIF_Open may be
// called while the device is closed.
#pragma once

#include <cstddef>
#include <cstdint>

// Device requests.
constexpr unsigned long IOCTL_TSIF_DMA_START = 0xFC01;
constexpr unsigned long IOCTL_TSIF_SET_PID = 0xFC04;
constexpr unsigned long IOCTL_TSIF_POWER = 0xFC05;
constexpr unsigned long IOCTL_TSIF_SET_PCRPID = 0xFC06;
constexpr unsigned long IOCTL_TSIF_GET_PCR = 0xFC07;
constexpr unsigned long IOCTL_TSIF_DMA_STOP = 0xFC08;

constexpr int kTsifMaxPids = 32;
constexpr uint32_t kTsifNoPcrPid = 0xFFFF;

// PID table as handed to the driver (little-endian words on the device).
struct tsif_pid_param {
  uint32_t pid[kTsifMaxPids];
  uint32_t valid_data_cnt;
};
static_assert(sizeof(tsif_pid_param) == 132, "PID table record is 132 bytes");

// DMA parameters as handed to the driver.
struct tsif_dma_param {
  uint32_t packet_count;
  uint32_t count_word;
  uint32_t mode_word;
  uint32_t pid_filter;  // 1: only the PIDs of the table pass
};
static_assert(sizeof(tsif_dma_param) == 16, "DMA record is 16 bytes");

// PCR PID request: {PID (0xFFFF none), PCR channel: 0 main, 1 sub}.
struct tsif_pcr_param {
  uint32_t pid;
  uint32_t channel;
};
static_assert(sizeof(tsif_pcr_param) == 8, "PCR PID record is 8 bytes");

int KVO_TSIF_SelectBaseband(uint32_t feature_word);
int KVO_TSIF_GetBaseband();
int KVO_TSIF_Open(uint32_t count_word, uint32_t packet_count, int32_t mode, int32_t pid_filter);
int KVO_TSIF_Open_Default();
int KVO_TSIF_DMAStart(int fd);
int KVO_TSIF_DMAStop(int fd);
uint32_t KVO_TSIF_GetSTC(int fd, uint32_t channel);
int KVO_TSIF_SetPCRPID(int fd, uint32_t pid, uint32_t channel);
int KVO_TSIF_PowerOff(int fd, uint32_t value);
int KVO_TSIF_SetPID(int fd, uint32_t pid);
int KVO_TSIF_RemovePID(int fd, uint32_t pid);
int KVO_TSIF_ClearPIDTable(int fd, uint32_t value);
int KVO_TSIF_ReadEX(int fd, void* buffer, size_t size);
int KVO_TSIF_Read(int fd, void* buffer, size_t size);
int KVO_TSIF_Close(int fd);

// The module's copy of the PID table and DMA record (for tests and diagnostics).
tsif_pid_param KVO_TSIF_GetPIDTable();
tsif_dma_param KVO_TSIF_GetDMAParam();
