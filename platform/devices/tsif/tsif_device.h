// Stand-in for the TS interface device "/dev/kvo-tsif" on a PC.
//
// After DMA start it plays the broadcast of the tuned frequency from the
// simulated air in a loop, paced by the stream's PCR (what fell due arrives
// together every 10 ms, as a DMA block does), and hands it out in whole
// 188-byte packets (a non-blocking read returns EAGAIN when nothing is due; the
// descriptor polls readable when packets wait). It honours the 32-entry PID
// table and the PID-filter flag of the DMA record, and recovers a stream clock
// in milliseconds from the PCR PIDs set for channel 0 (main) and 1 (sub).
// A tune joins the new broadcast where the air's clock has it (the air is
// live, see air.h; joining at the file's start is an option of the air), at a
// whole packet; where no broadcast exists nothing arrives. The signal profile of the broadcast holds
// as it does for the demodulator: while it says lost nothing arrives, and its
// packet error rate marks that share of packets with transport_error_indicator.
//
// The broadcast is read from its file a chunk at a time as it plays (see
// broadcast_file.h). The FIFO and that chunk live in one memory region of
// their own, a memfd named "kvo-tsif", apart from the heap: what the stand-in
// holds shows by that name in the process's memory map, and starting and
// stopping the input leaves malloc's thresholds alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "common/kvo_joinable_thread.h"
#include "platform/device_registry.h"

namespace kvo::platform::devices {

// Registers the stand-in for "/dev/kvo-tsif".
void register_tsif_device();

class TsifDevice : public DeviceFile {
 public:
  static constexpr unsigned long kDmaStart = 0xFC01;
  static constexpr unsigned long kSetPid = 0xFC04;
  static constexpr unsigned long kPower = 0xFC05;
  static constexpr unsigned long kSetPcrPid = 0xFC06;
  static constexpr unsigned long kGetPcr = 0xFC07;
  static constexpr unsigned long kDmaStop = 0xFC08;
  static constexpr size_t kPacket = 188;
  static constexpr size_t kFifoPackets = 16384;  // about 3 MB, about a second of a full-seg stream
  static constexpr size_t kChunkPackets = 512;   // read from the broadcast file at a time
  static constexpr int64_t kDeliveryPeriodUs = 10000;  // packets due meanwhile arrive together

  TsifDevice();
  ~TsifDevice() override;

  ssize_t read(void* buf, size_t count) override;
  int ioctl(unsigned long request, void* arg) override;

  // What the device was last told (for tests).
  std::vector<uint32_t> pid_table() const;
  uint32_t pid_table_requests() const;
  bool dma_running() const;
  uint32_t pid_filter() const;
  uint32_t mode_word() const;
  uint32_t power() const;
  uint32_t pcr_pid(int channel) const;
  uint64_t overflowed_packets() const;

 private:
  // False when the player thread cannot start (the DMA start then fails).
  bool start_player();
  void stop_player();
  void player();
  bool passes(uint16_t pid) const;  // caller holds mutex_
  void push_packet(const uint8_t* packet);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  KvoJoinableThread thread_;
  bool running_ = false;
  uint32_t pids_[32] = {};
  uint32_t pid_count_ = 0;
  uint32_t pid_requests_ = 0;
  uint32_t dma_[4] = {};
  uint32_t power_ = 0;
  uint32_t pcr_pid_[2] = {0xFFFF, 0xFFFF};
  int64_t pcr_ms_[2] = {-1, -1};
  int64_t pcr_wall_us_[2] = {0, 0};
  uint8_t* memory_ = nullptr;  // the FIFO, then the player's read chunk
  size_t memory_size_ = 0;
  uint8_t* fifo_ = nullptr;
  size_t fifo_head_ = 0;
  size_t fifo_count_ = 0;
  uint64_t overflowed_ = 0;
};

}  // namespace kvo::platform::devices
