// Stand-in for the TS interface device (see tsif_device.h).
#include "platform/devices/tsif/tsif_device.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/kvo_ts_packet.h"
#include "platform/air/air.h"
#include "platform/backing_memory.h"
#include "platform/devices/tsif/broadcast_file.h"

namespace kvo::platform::devices {
namespace {

int64_t now_us() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// 27 MHz PCR of a packet, or -1 when it carries none.
int64_t packet_pcr(const uint8_t* p) {
  kvo::ts::PacketHeader h;
  if (!kvo::ts::read_header({p, kvo::ts::kPacketSize}, h) || !h.has_pcr) return -1;
  return h.pcr;
}

uint16_t packet_pid(const uint8_t* p) { return kvo::ts::packet_pid(p); }

// Opens the broadcast of the tuned frequency. What keeps it from playing (or
// what it plays without) is said once a tune, in one line naming the file: a
// missing file, no packets where a stream should start, a short read; nothing
// when the demodulator said it for the tune already. A missing air folder is
// said once, until it comes back.
bool open_tuned(BroadcastFile& broadcast, int32_t frequency) {
  if (!air_folder_present(frequency)) return false;
  const std::string path = air::broadcast_path(frequency);
  std::string fault;
  const bool opened = broadcast.open(path, &fault);
  if (!fault.empty()) say_broadcast_fault("TSIF-SIM", path, fault);
  return opened;
}

}  // namespace

void register_tsif_device() {
  air::clock_us();  // the air's broadcasts run from the stand-ins' start
  register_device("/dev/kvo-tsif", [](int) -> std::unique_ptr<DeviceFile> {
    return std::make_unique<TsifDevice>();
  });
}

TsifDevice::TsifDevice() {
  memory_size_ = (kFifoPackets + kChunkPackets) * kPacket;
  memory_ = static_cast<uint8_t*>(
      platform::map_backing_memory("kvo-tsif", "/dev/kvo-tsif", memory_size_, false));
  fifo_ = memory_;
}

TsifDevice::~TsifDevice() {
  stop_player();
  ::munmap(memory_, memory_size_);
}

ssize_t TsifDevice::read(void* buf, size_t count) {
  if (count < kPacket) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (fifo_count_ == 0) {
    set_readable(false);
    errno = EAGAIN;
    return -1;
  }
  size_t n = std::min(count / kPacket, fifo_count_);
  auto* out = static_cast<uint8_t*>(buf);
  for (size_t i = 0; i < n; ++i) {
    std::memcpy(out + i * kPacket, &fifo_[fifo_head_ * kPacket], kPacket);
    fifo_head_ = (fifo_head_ + 1) % kFifoPackets;
  }
  fifo_count_ -= n;
  if (fifo_count_ == 0) {
    set_readable(false);
    // An empty FIFO fills again from its start: a reader that keeps up keeps
    // the DMA in the first pages instead of walking all of them.
    fifo_head_ = 0;
  }
  return static_cast<ssize_t>(n * kPacket);
}

int TsifDevice::ioctl(unsigned long request, void* arg) {
  if (!arg) {
    errno = EFAULT;
    return -1;
  }
  switch (request) {
    case kDmaStart: {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        std::memcpy(dma_, arg, sizeof dma_);
      }
      stop_player();
      if (!start_player()) {
        errno = EAGAIN;
        return -1;
      }
      return 0;
    }
    case kDmaStop: stop_player(); return 0;
    case kSetPid: {
      uint32_t table[33];
      std::memcpy(table, arg, sizeof table);
      if (table[32] > 32) {
        errno = EINVAL;
        return -1;
      }
      for (uint32_t i = 0; i < table[32]; ++i) {
        if (table[i] > 8191) {
          errno = EINVAL;
          return -1;
        }
      }
      std::lock_guard<std::mutex> lock(mutex_);
      std::memcpy(pids_, table, sizeof pids_);
      pid_count_ = table[32];
      ++pid_requests_;
      return 0;
    }
    case kPower: {
      std::lock_guard<std::mutex> lock(mutex_);
      std::memcpy(&power_, arg, sizeof power_);
      return 0;
    }
    case kSetPcrPid: {
      uint32_t param[2];
      std::memcpy(param, arg, sizeof param);
      if (param[1] > 1) {
        errno = EINVAL;
        return -1;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      pcr_pid_[param[1]] = param[0];
      pcr_ms_[param[1]] = -1;
      return 0;
    }
    case kGetPcr: {
      uint32_t channel;
      std::memcpy(&channel, arg, sizeof channel);
      if (channel > 1) {
        errno = EINVAL;
        return -1;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      uint32_t clock = 0;
      if (pcr_ms_[channel] >= 0) {
        clock = static_cast<uint32_t>(pcr_ms_[channel] + (now_us() - pcr_wall_us_[channel]) / 1000);
      }
      std::memcpy(arg, &clock, sizeof clock);
      return 0;
    }
    default: errno = ENOTTY; return -1;
  }
}

bool TsifDevice::start_player() {
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = true;
  fifo_head_ = fifo_count_ = 0;
  // What the FIFO held for the last start is gone: its pages go back until
  // packets come in again (after a reader that fell behind, all of them).
  if (::madvise(memory_, memory_size_, MADV_REMOVE) != 0)
    ::madvise(memory_, memory_size_, MADV_DONTNEED);  // plain anonymous memory
  set_readable(false);
  if (thread_.start("sim-tsif", [this] { player(); }) != 0) {
    running_ = false;
    return false;
  }
  return true;
}

void TsifDevice::stop_player() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool TsifDevice::passes(uint16_t pid) const {
  if (!dma_[3]) return true;
  for (uint32_t i = 0; i < pid_count_; ++i) {
    if (pids_[i] == pid) return true;
  }
  return false;
}

void TsifDevice::push_packet(const uint8_t* packet) {
  if (fifo_count_ == kFifoPackets) {  // the oldest packet is overwritten, as by the DMA
    fifo_head_ = (fifo_head_ + 1) % kFifoPackets;
    --fifo_count_;
    ++overflowed_;
  }
  size_t tail = (fifo_head_ + fifo_count_) % kFifoPackets;
  std::memcpy(&fifo_[tail * kPacket], packet, kPacket);
  ++fifo_count_;
}

void TsifDevice::player() {
  pthread_setname_np(pthread_self(), "sim-tsif");
  BroadcastFile broadcast({memory_ + kFifoPackets * kPacket, kChunkPackets * kPacket});
  air::SignalProfile profile;
  uint64_t generation = ~uint64_t{0};
  bool have = false;
  double error_share = 0;                    // packet errors owed by the profile's PER
  bool looped = false;                       // the broadcast went round at least once
  std::vector<bool> announced(8192, false);  // PIDs whose discontinuity was marked
  size_t next = 0;
  int64_t start_us = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  while (running_) {
    if (air::tune_generation() != generation) {
      generation = air::tune_generation();
      int32_t frequency = air::tuned_frequency();
      lock.unlock();
      broadcast.close();
      have = frequency > 0 && open_tuned(broadcast, frequency);
      profile = have ? air::load_profile(frequency) : air::SignalProfile{};
      lock.lock();
      error_share = 0;
      looped = false;
      announced.assign(8192, false);
      // The broadcast has been on the air all along: join it where the air's
      // clock has it, at the next whole packet, as a demodulator locks onto a
      // running stream.
      const int64_t position = have ? air::live_position_us(broadcast.duration_us()) : 0;
      next = have ? broadcast.index_at(position) : 0;
      if (have && next >= broadcast.packets()) next = 0;
      start_us = now_us() - (next == 0 ? 0 : position);
      pcr_ms_[0] = pcr_ms_[1] = -1;
    }
    if (!have) {
      wake_.wait_for(lock, std::chrono::milliseconds(20));
      continue;
    }
    int64_t now = now_us();
    size_t n = broadcast.packets();
    // The demodulator reports the same profile step: while the signal is lost
    // nothing arrives (the play-out time runs on), and the packet error rate
    // marks that share of packets with transport_error_indicator.
    const air::SignalStep signal = profile.at(air::profile_seconds(profile));
    while (start_us + broadcast.at_us(next) <= now) {
      if (signal.lost) {
        if (++next == n) {
          next = 0;
          start_us += broadcast.duration_us();
        }
        continue;
      }
      // A packet the file no longer holds (cut short in place) is not delivered.
      if (const uint8_t* p = broadcast.packet(next)) {
        uint8_t marked[kPacket];
        if (signal.per > 0) {
          error_share += signal.per;
          if (error_share >= 1.0) {
            error_share -= 1.0;
            std::memcpy(marked, p, kPacket);
            marked[1] |= 0x80;
            p = marked;
          }
        }
        uint16_t pid = packet_pid(p);
        for (int c = 0; c < 2; ++c) {
          if (pcr_pid_[c] == pid && !(p[1] & 0x80)) {
            int64_t pcr = packet_pcr(p);
            if (pcr >= 0) {
              pcr_ms_[c] = pcr / 27000;
              pcr_wall_us_[c] = start_us + broadcast.at_us(next);
            }
          }
        }
        if (passes(pid)) {
          // After the loop point the first packet of each PID is preceded by an
          // adaptation-field-only packet with discontinuity_indicator: a new
          // time base and new continuity counters, not corruption.
          if (looped && !announced[pid]) {
            announced[pid] = true;
            uint8_t mark[kPacket];
            std::memset(mark, 0xFF, kPacket);
            mark[0] = 0x47;
            mark[1] = static_cast<uint8_t>(p[1] & 0x1F);
            mark[2] = p[2];
            mark[3] = static_cast<uint8_t>(0x20 | ((p[3] - 1) & 0x0F));  // adaptation field only
            mark[4] = 183;
            mark[5] = 0x80;  // discontinuity_indicator
            push_packet(mark);
          }
          push_packet(p);
        }
      }
      if (++next == n) {
        next = 0;
        start_us += broadcast.duration_us();
        looped = true;
        announced.assign(8192, false);
      }
    }
    if (fifo_count_) set_readable(true);
    // Packets come in a DMA block at a time: what fell due over one period
    // lands together, never before its time, and the reader wakes once for
    // it instead of once per packet or two.
    wake_.wait_for(lock, std::chrono::microseconds(kDeliveryPeriodUs));
  }
}

std::vector<uint32_t> TsifDevice::pid_table() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<uint32_t>(pids_, pids_ + pid_count_);
}

uint32_t TsifDevice::pid_table_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pid_requests_;
}

bool TsifDevice::dma_running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

uint32_t TsifDevice::pid_filter() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dma_[3];
}

uint32_t TsifDevice::mode_word() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dma_[2];
}

uint32_t TsifDevice::power() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return power_;
}

uint32_t TsifDevice::pcr_pid(int channel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return channel == 0 || channel == 1 ? pcr_pid_[channel] : 0xFFFF;
}

uint64_t TsifDevice::overflowed_packets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return overflowed_;
}

}  // namespace kvo::platform::devices
