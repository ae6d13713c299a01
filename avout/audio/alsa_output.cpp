// The ALSA PCM output of the ALSA sink: open and configure "plug:kvo", write
// with recovery from underruns and stalls, prime after every prepare, measure
// the queued audio and supervise the stream start. Every call on the PCM runs
// under one lock, and the write path checks the ready flag under it before
// each call, so a reset or reconfiguration on another thread never meets a
// write in progress. A write that finds the device full waits on the PCM's
// own poll descriptors with the lock released; a reset, reconfiguration or
// close on another thread wakes it.
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "avout/audio/omx_alsasink_component.h"

namespace {

std::mutex g_alsa_lock;

// The write budget's unit: one buffer may wait budget x 10 ms for room in all.
constexpr int kWaitMs = 10;
constexpr int kMaxPollFds = 8;

// The write waiting for room (ALSA lock guards all but the descriptor's use
// in poll). Every change of the device's hands bumps `changes` and wakes a
// waiting write through the eventfd (created once, kept for the process).
struct WriteWaiter {
  int wake_fd = -1;
  bool waiting = false;
  bool signalled = false;
  uint64_t changes = 0;
};
WriteWaiter g_waiter;

int64_t monotonic_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}

// A recovery, configuration or close (lock held): a waiting write looks again.
void device_changed_locked() {
  ++g_waiter.changes;
  if (g_waiter.waiting && !g_waiter.signalled && g_waiter.wake_fd >= 0) {
    const uint64_t one = 1;
    if (::write(g_waiter.wake_fd, &one, sizeof one) == sizeof one) g_waiter.signalled = true;
  }
}

// Waits with the lock released until the PCM has room (its poll descriptors
// say so), the device changes hands or `timeout_us` pass; returns with the
// lock held and the microseconds waited. Without usable descriptors it waits
// one 10 ms step.
int64_t wait_for_room(std::unique_lock<std::mutex>& lock, snd_pcm_t* pcm, int64_t timeout_us) {
  if (g_waiter.wake_fd < 0) g_waiter.wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  pollfd fds[kMaxPollFds + 1] = {};
  int count = snd_pcm_poll_descriptors_count(pcm);
  if (count > 0 && count <= kMaxPollFds)
    count = snd_pcm_poll_descriptors(pcm, fds, static_cast<unsigned>(count));
  else
    count = 0;
  if (count <= 0) {
    count = 0;
    if (timeout_us > kWaitMs * 1000) timeout_us = kWaitMs * 1000;
  }
  fds[count] = {g_waiter.wake_fd, POLLIN, 0};
  const uint64_t changes = g_waiter.changes;
  g_waiter.waiting = true;
  lock.unlock();
  const int64_t start = monotonic_us();
  ::poll(fds, static_cast<nfds_t>(count + 1), static_cast<int>((timeout_us + 999) / 1000));
  const int64_t waited = monotonic_us() - start;
  lock.lock();
  g_waiter.waiting = false;
  if (g_waiter.signalled) {
    uint64_t value;
    (void)!::read(g_waiter.wake_fd, &value, sizeof value);
    g_waiter.signalled = false;
  }
  // The device takes its wake-up (a timer tick, say) only while it is the
  // one polled: after a change of hands the descriptors may be another's.
  bool polled_ready = false;
  for (int i = 0; i < count; ++i) polled_ready = polled_ready || fds[i].revents != 0;
  if (changes == g_waiter.changes && polled_ready) {
    unsigned short revents = 0;
    snd_pcm_poll_descriptors_revents(pcm, fds, static_cast<unsigned>(count), &revents);
  }
  // At least a millisecond each: a device that answers ready without room
  // still reaches the budget's end.
  return waited > 1000 ? waited : 1000;
}

// Everything a recovery starts again.
void clear_recovery_state(omx_alsasink_component_PrivateType* s) {
  s->printed = 0;
  s->first_write = 0;
  s->first_write_ms = 0;
  s->start_check_ms = 0;
  s->fade_step = 0;
  s->start_delay_measured = 0;
  s->start_delay_ms = 0;
  s->trim = 0;
}

int frame_bytes(const omx_alsasink_component_PrivateType* s) {
  return static_cast<int>(s->pcm.nBitPerSample * s->pcm.nChannels / 8);
}

// 6 x 1024 frames of silence, below the start threshold: the stream never starts on them.
void prime_locked(omx_alsasink_component_PrivateType* s) {
  if (!s->handle_pcm) return;
  static uint8_t silence[kAlsaPrimeFrames * 16] = {};
  int frame = frame_bytes(s);
  if (frame <= 0 || frame > 16) frame = 4;
  for (int i = 0; i < kAlsaPrimeWrites; ++i) {
    snd_pcm_sframes_t left = kAlsaPrimeFrames;
    const uint8_t* at = silence;
    while (left > 0) {
      const snd_pcm_sframes_t n =
          snd_pcm_writei(s->handle_pcm, at, static_cast<snd_pcm_uframes_t>(left));
      if (n < 0) {
        if (snd_pcm_recover(s->handle_pcm, static_cast<int>(n), 1) < 0) return;
        continue;
      }
      left -= n;
      at += n * frame;
    }
  }
}

void recovery_locked(omx_alsasink_component_PrivateType* s) {
  s->ready = 0;
  device_changed_locked();
  ++s->recoveries;
  if (s->handle_pcm) {
    snd_pcm_prepare(s->handle_pcm);
    prime_locked(s);
  }
  clear_recovery_state(s);
  s->ready = 1;
}

// Closes the device and frees its parameter records (lock held).
void release_locked(omx_alsasink_component_PrivateType* s) {
  device_changed_locked();
  if (s->hw) snd_pcm_hw_params_free(s->hw);
  if (s->sw) snd_pcm_sw_params_free(s->sw);
  s->hw = nullptr;
  s->sw = nullptr;
  if (s->handle_pcm) snd_pcm_close(s->handle_pcm);
  s->handle_pcm = nullptr;
}

}  // namespace

int64_t KVOALSA_NowMs(void) {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

int KVOALSA_BufferDurationMs(int rate) {
  return rate > 0 ? static_cast<int>(kAlsaBufferFrames * 1000 / static_cast<unsigned>(rate)) : 0;
}

int KVOALSA_DelayMs(long available, int rate) {
  if (rate <= 0 || available > static_cast<long>(kAlsaBufferFrames)) return 0;
  return static_cast<int>((static_cast<long>(kAlsaBufferFrames) - available) * 1000 / rate);
}

int KVOALSA_SoundSetting(omx_alsasink_component_PrivateType* s) {
  std::lock_guard lock(g_alsa_lock);
  s->ready = 0;
  device_changed_locked();
  if (s->reopen_pending) {
    std::printf("[%s:%d] Open Alsa \n", "KVOALSA_SoundSetting", 85);
    release_locked(s);
    int rc = snd_pcm_open(&s->handle_pcm, "plug:kvo", SND_PCM_STREAM_PLAYBACK, 0);
    if (rc < 0) {
      std::printf("cannot open audio device %s (%s)\n", "plug:kvo", snd_strerror(rc));
      std::fflush(stdout);
      s->handle_pcm = nullptr;
      return OMX_ErrorHardware;
    }
    std::printf("Got playback handle at %p %p in %i\n", static_cast<void*>(s->handle_pcm),
                static_cast<void*>(&s->handle_pcm), static_cast<int>(getpid()));
    if (snd_pcm_hw_params_malloc(&s->hw) < 0) {
      std::printf("%s: failed allocating input pPort hw parameters\n", "KVOALSA_SoundSetting");
      return OMX_ErrorHardware;
    }
    std::printf("Got hw parameters at %p\n", static_cast<void*>(s->hw));
    if (snd_pcm_sw_params_malloc(&s->sw) < 0) {
      std::printf("%s: failed allocating input pPort sw parameters\n", "KVOALSA_SoundSetting");
      return OMX_ErrorHardware;
    }
    std::printf("Got sw parameters at %p\n", static_cast<void*>(s->sw));
    s->reopen_pending = 0;
  }
  if (!s->configure_pending) {
    std::fflush(stdout);
    if (s->handle_pcm) s->ready = 1;
    return 0;
  }
  if (!s->handle_pcm) return OMX_ErrorHardware;
  std::printf("[%s:%d] Configure Alsa \n", "KVOALSA_SoundSetting", 136);
  std::printf("alsa configure setting!!!! %d %d\n", s->pcm.nSamplingRate, s->pcm.nChannels);
  std::fflush(stdout);
  snd_pcm_t* p = s->handle_pcm;
  // A configured stream may hold queued frames; new parameters start from none.
  if (snd_pcm_state(p) != SND_PCM_STATE_OPEN) {
    snd_pcm_drop(p);
    snd_pcm_hw_free(p);
  }
  auto failed = [&](const char* format, int rc) {
    std::printf(format, snd_strerror(rc));
    std::fflush(stdout);
    return OMX_ErrorHardware;
  };
  auto failed_line = [&](const char* line) {
    std::printf("%s", line);
    std::fflush(stdout);
    return OMX_ErrorHardware;
  };
  int rc = snd_pcm_hw_params_any(p, s->hw);
  if (rc < 0) return failed("cannot initialize hardware parameter structure (%s)\n", rc);
  rc = snd_pcm_hw_params_set_access(p, s->hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (rc < 0) return failed("cannot set access type intrleaved (%s)\n", rc);
  snd_pcm_format_t format = SND_PCM_FORMAT_S16_BE;
  if (s->pcm.eEndian == 1)
    format = s->pcm.nBitPerSample == 24 ? SND_PCM_FORMAT_S24_3LE : SND_PCM_FORMAT_S16_LE;
  if (snd_pcm_hw_params_set_format(p, s->hw, format) < 0)
    return failed_line("snd_pcm_hw_params_set_format error\n");
  unsigned rate = s->pcm.nSamplingRate;
  if (snd_pcm_hw_params_set_rate_near(p, s->hw, &rate, nullptr) < 0)
    return failed_line("snd_pcm_hw_params_set_rate_near error\n");
  s->pcm.nSamplingRate = rate;
  if (snd_pcm_hw_params_set_channels(p, s->hw, s->pcm.nChannels) < 0)
    return failed_line("snd_pcm_hw_params_set_channels error\n");
  snd_pcm_uframes_t period = kAlsaPeriodFrames, buffer = kAlsaBufferFrames;
  if (snd_pcm_hw_params_set_period_size_near(p, s->hw, &period, nullptr) < 0) {
    std::printf("snd_pcm_hw_params_set_period_size_near error\n");
  }
  if (snd_pcm_hw_params_set_buffer_size_near(p, s->hw, &buffer) < 0)
    return failed_line("snd_pcm_hw_params_set_buffer_size_near error \n");
  rc = snd_pcm_hw_params(p, s->hw);
  if (rc < 0) return failed("cannot set parameters (%s)\n", rc);
  snd_pcm_sw_params_current(p, s->sw);
  rc = snd_pcm_sw_params_set_start_threshold(p, s->sw,
                                             static_cast<snd_pcm_uframes_t>(s->start_threshold));
  if (rc < 0) return failed("snd_pcm_sw_params_set_start_threshold error (%s)\n", rc);
  rc = snd_pcm_sw_params(p, s->sw);
  if (rc < 0) return failed("snd_pcm_sw_params error (%s)\n", rc);
  rc = snd_pcm_prepare(p);
  if (rc < 0) return failed("cannot prepare audio interface for use (%s)\n", rc);
  s->configure_pending = 0;
  s->stream_start_pending = 1;
  prime_locked(s);
  clear_recovery_state(s);
  s->ready = 1;
  return 0;
}

void KVOALSA_SoundPrime(omx_alsasink_component_PrivateType* s) {
  std::lock_guard lock(g_alsa_lock);
  prime_locked(s);
}

int KVOALSA_SetFormat(omx_alsasink_component_PrivateType* s, const omx_audiodec_pcm_mode* pcm) {
  {
    std::lock_guard lock(g_alsa_lock);
    std::memcpy(&s->pcm, pcm, sizeof s->pcm);
    s->configure_pending = 1;
  }
  return KVOALSA_SoundSetting(s);
}

void KVOALSA_GetFormat(omx_alsasink_component_PrivateType* s, int* channels, int* bits, int* rate) {
  std::lock_guard lock(g_alsa_lock);
  if (channels) *channels = static_cast<int>(s->pcm.nChannels);
  if (bits) *bits = static_cast<int>(s->pcm.nBitPerSample);
  if (rate) *rate = static_cast<int>(s->pcm.nSamplingRate);
}

int KVOALSA_SoundWrite(omx_alsasink_component_PrivateType* s, const uint8_t* data, int length) {
  std::unique_lock lock(g_alsa_lock);
  if (!s->handle_pcm) {
    std::fprintf(stderr, "%s Alsa didn't open !!!!\n", "KVOALSA_SoundWrite");
    return OMX_ErrorHardware;
  }
  const int rate = static_cast<int>(s->pcm.nSamplingRate);
  // The budget counts 10 ms waits; the wait itself is the device's, so the
  // budget is kept as the time it stands for.
  const int budget = rate > 0 ? 1638400 / rate : 0;
  const int64_t budget_us = int64_t{budget} * kWaitMs * 1000;
  int64_t waited_us = 0;
  const int frame = frame_bytes(s);
  if (frame <= 0) return 0;
  snd_pcm_sframes_t left = length / frame;
  const uint8_t* at = data;
  auto stall = [&] {
    std::printf("[ALSAOUT] Write Hang Up !!!!!! ");
    std::fflush(stdout);
    recovery_locked(s);
    return 0;
  };
  if (budget <= 0) return stall();
  for (;;) {
    if (!s->ready || !s->handle_pcm) return 0;  // a reset or reconfiguration owns the device
    // Only what fits now: the lock is never held through a blocking write.
    snd_pcm_sframes_t n = snd_pcm_avail_update(s->handle_pcm);
    if (n > 0) {
      if (n > left) n = left;
      n = snd_pcm_writei(s->handle_pcm, at, static_cast<snd_pcm_uframes_t>(n));
    }
    if (n == -EPIPE) {
      snd_pcm_status(s->handle_pcm, s->status);
      std::fprintf(stderr, "ALSA Underrun.. state(%d) avail(%d)  \n",
                   static_cast<int>(snd_pcm_status_get_state(s->status)),
                   static_cast<int>(snd_pcm_status_get_avail(s->status)));
      recovery_locked(s);
      return 0;
    }
    if (n > 0) s->frames_written += static_cast<uint64_t>(n);
    if (n < 0 && n != -EAGAIN) {
      std::fprintf(stderr, "Cannot send any data to the audio device %s (%d)\n", "default",
                   static_cast<int>(n));
      std::fprintf(stderr, "IB FilledLen=%d,totalBuffer=%d,frame size=%d,offset=%d\n", length,
                   static_cast<int>(left), frame, 0);
      // One error must not leave the output silent for good.
      const snd_pcm_state_t st = snd_pcm_state(s->handle_pcm);
      if (st != SND_PCM_STATE_PREPARED && st != SND_PCM_STATE_RUNNING) recovery_locked(s);
      return 0;
    }
    if (n > 0) {
      left -= n;
      at += n * frame;
    }
    if (left <= 0) {
      if (!s->first_write) {
        s->first_write = 1;
        s->first_write_ms = KVOALSA_NowMs();
      }
      // The completed write spends one step of the budget too.
      if (waited_us + kWaitMs * 1000 >= budget_us) return stall();
      return 0;
    }
    waited_us += wait_for_room(lock, s->handle_pcm, budget_us - waited_us);
    if (waited_us >= budget_us) return stall();
  }
}

int KVOALSA_GetOutputDelay(omx_alsasink_component_PrivateType* s, snd_pcm_state_t* state) {
  std::lock_guard lock(g_alsa_lock);
  if (!s->handle_pcm) return 0;
  snd_pcm_status(s->handle_pcm, s->status);
  const snd_pcm_state_t st = snd_pcm_status_get_state(s->status);
  const long avail = static_cast<long>(snd_pcm_status_get_avail(s->status));
  const long delay_frames = static_cast<long>(snd_pcm_status_get_delay(s->status));
  const int rate = static_cast<int>(s->pcm.nSamplingRate);
  const int result = KVOALSA_DelayMs(avail, rate);
  if (state) *state = st;
  if (st != SND_PCM_STATE_RUNNING) {
    s->start_check_ms = 0;
  } else if (s->first_write && s->first_write_ms != 0 && s->start_check_ms == 0 && rate > 0) {
    const int64_t now = KVOALSA_NowMs();
    s->start_check_ms = now;
    const int64_t limit = static_cast<int64_t>(s->start_threshold) * 1000 / rate;
    int64_t elapsed = now - s->first_write_ms;
    if (elapsed < 0) elapsed = 0;
    if (elapsed > limit) {
      recovery_locked(s);  // the stream started too late
    } else {
      std::printf("[ALSASINK] Threshold(%d-%d-%d) Output Delay(%dmS) %d \n", s->start_threshold,
                  rate, static_cast<int>(limit), static_cast<int>(elapsed),
                  static_cast<int>(delay_frames));
      std::fflush(stdout);
      s->first_write_ms = 0;
      s->start_delay_ms = static_cast<int>(elapsed);
      s->start_delay_measured = 1;
    }
  }
  return result;
}

int KVOALSA_SoundReset(omx_alsasink_component_PrivateType* s) {
  std::lock_guard lock(g_alsa_lock);
  if (!s->handle_pcm) {
    std::fprintf(stderr, "[%s] Alsa didn't open !!!!\n", "KVOALSA_SoundReset");
    return OMX_ErrorHardware;
  }
  recovery_locked(s);
  return 0;
}

void KVOALSA_SoundClose(omx_alsasink_component_PrivateType* s) {
  std::lock_guard lock(g_alsa_lock);
  s->ready = 0;
  release_locked(s);
}

int KVOALSA_IsBigEndian(omx_alsasink_component_PrivateType* s) {
  std::lock_guard lock(g_alsa_lock);
  return s->pcm.eEndian != 1;
}

void KVOALSA_FadePcm(uint8_t* pcm, int length, int m, int fade_in, int big_endian) {
  const int pairs = length / 4;
  const float total = static_cast<float>(pairs * 5);
  if (total <= 0) return;
  auto get = [&](int k) -> float {
    const uint8_t* p = pcm + 2 * k;
    return static_cast<float>(
        static_cast<int16_t>(big_endian ? (p[0] << 8) | p[1] : p[0] | (p[1] << 8)));
  };
  auto put = [&](int k, float v) {
    const auto x = static_cast<uint16_t>(static_cast<int16_t>(v));
    uint8_t* p = pcm + 2 * k;
    p[big_endian ? 1 : 0] = static_cast<uint8_t>(x);
    p[big_endian ? 0 : 1] = static_cast<uint8_t>(x >> 8);
  };
  for (int i = 0; i < pairs; ++i) {
    const float gain = static_cast<float>(fade_in ? m + i : m - i) / total;
    put(2 * i, get(2 * i) * gain);
    put(2 * i + 1, get(2 * i + 1) * gain);
  }
}
