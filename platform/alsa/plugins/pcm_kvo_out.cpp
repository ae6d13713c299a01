// ALSA PCM plug-in "kvo_out": the end of the system's PCM chain on a PC. It
// applies the mixer (numid 1, 255 = 0 dB, 0.5 dB less per step, 0 silent;
// "Mute" silences) and then, by mode:
//   file    - consumes frames in real time (period wake-ups; avail, delay and
//             underruns as a card's) and appends them to a WAV file, whose
//             header stays valid; the file starts again past `limit` seconds.
//             Each set-up of a stream starts the file anew; the sound of the
//             stream before is kept beside it as "NAME-001.wav", "-002", ...
//             (up to 999 of them; past that it is overwritten as before);
//   discard - the same clock without a file;
//   card    - writes to the PC's own PCM `slave` (the card's clock).
//   pcm.NAME { type kvo_out mode "file" file "/path/kvo.wav" mixer "/path/mixer" limit 600 slave "default" }
// Formats: signed 16-bit little- or big-endian, signed 24-bit in 3 bytes; what
// leaves the plug-in (the WAV file, the card) is little-endian.
// Test hook: with KVO_ALSA_START_HOLD_MS set to a number of milliseconds in
// the environment, every start of the stream is held that long (as a card
// that is slow to start), so that start supervision can be shown.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#include "platform/alsa/plugins/mixer_file.h"

namespace {

enum class Mode { kFile, kDiscard, kCard };

struct KvoOut {
  snd_pcm_ioplug_t io{};
  Mode mode = Mode::kFile;
  std::string file, mixer, slave_name;
  long limit_seconds = 600;

  int timer = -1;
  bool running = false;
  int64_t start_ns = 0;
  snd_pcm_uframes_t hw_at_start = 0;
  snd_pcm_uframes_t appl_at_start = 0;
  snd_pcm_uframes_t boundary = 0;  // positions wrap here

  int wav = -1;
  uint64_t wav_bytes = 0;
  bool wav_failing = false;  // the last write failed (a full disk): said once
  snd_pcm_t* slave = nullptr;
  std::vector<uint8_t> scratch;
  kvo::alsa::MixerWatch mixer_watch;  // read again only when the file changes
};

int64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

unsigned bytes_per_sample(snd_pcm_format_t f) { return f == SND_PCM_FORMAT_S24_3LE ? 3 : 2; }

void put_le(uint8_t* p, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The WAV header for the current format and data size.
void write_header(KvoOut* k) {
  uint8_t h[44];
  const unsigned bps = bytes_per_sample(k->io.format);
  const uint32_t block = bps * k->io.channels;
  std::memcpy(h, "RIFF", 4);
  put_le(h + 4, static_cast<uint32_t>(36 + k->wav_bytes), 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_le(h + 16, 16, 4);
  put_le(h + 20, 1, 2);
  put_le(h + 22, k->io.channels, 2);
  put_le(h + 24, k->io.rate, 4);
  put_le(h + 28, k->io.rate * block, 4);
  put_le(h + 32, block, 2);
  put_le(h + 34, bps * 8, 2);
  std::memcpy(h + 36, "data", 4);
  put_le(h + 40, static_cast<uint32_t>(k->wav_bytes), 4);
  if (::pwrite(k->wav, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h))
    SNDERR("kvo_out: cannot write %s", k->file.c_str());
}

// Keeps the sound of the stream before under the next free "NAME-NNN.wav"
// (NAME-001.wav is the oldest). A file holding no sample is not kept.
void keep_previous_stream(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || st.st_size <= 44) return;
  const std::string stem = file.size() > 4 && file.compare(file.size() - 4, 4, ".wav") == 0
                               ? file.substr(0, file.size() - 4)
                               : file;
  for (int n = 1; n <= 999; ++n) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%03d.wav", n);
    const std::string kept = stem + suffix;
    if (::access(kept.c_str(), F_OK) == 0) continue;
    if (::rename(file.c_str(), kept.c_str()) != 0)
      SNDERR("kvo_out: cannot keep %s as %s", file.c_str(), kept.c_str());
    return;
  }
}

void open_wav(KvoOut* k, bool new_stream) {
  if (k->wav >= 0) ::close(k->wav);
  if (new_stream) keep_previous_stream(k->file);
  k->wav = ::open(k->file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  k->wav_bytes = 0;
  if (k->wav < 0) {
    SNDERR("kvo_out: cannot open %s", k->file.c_str());
    return;
  }
  write_header(k);
}

void append_wav(KvoOut* k, const uint8_t* data, size_t bytes) {
  if (k->wav < 0) return;
  const uint64_t limit =
      uint64_t(k->limit_seconds) * k->io.rate * k->io.channels * bytes_per_sample(k->io.format);
  if (k->wav_bytes + bytes > limit) open_wav(k, false);  // start again
  if (k->wav < 0) return;
  const ssize_t n = ::pwrite(k->wav, data, bytes, static_cast<off_t>(44 + k->wav_bytes));
  if (n != static_cast<ssize_t>(bytes)) {
    // The stream goes on without its sound in the file; said once until a
    // write succeeds again.
    if (!k->wav_failing)
      SNDERR("kvo_out: cannot write %s: %s; the sound is not kept until it can be written again",
             k->file.c_str(), n < 0 ? std::strerror(errno) : "short write");
    k->wav_failing = true;
    return;
  }
  if (k->wav_failing) {
    SNDERR("kvo_out: writing %s again", k->file.c_str());
    k->wav_failing = false;
  }
  k->wav_bytes += bytes;
  uint8_t sizes[4];
  put_le(sizes, static_cast<uint32_t>(36 + k->wav_bytes), 4);
  (void)!::pwrite(k->wav, sizes, 4, 4);
  put_le(sizes, static_cast<uint32_t>(k->wav_bytes), 4);
  (void)!::pwrite(k->wav, sizes, 4, 40);
}

double gain_of(long v) {
  return v <= 0 ? 0.0 : std::pow(10.0, -(kvo::alsa::kVolumeMax - v) * 0.5 / 20.0);
}

// Copies `frames` interleaved frames of the areas, with the mixer's gain.
const uint8_t* mix(KvoOut* k, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                   snd_pcm_uframes_t frames) {
  const unsigned bps = bytes_per_sample(k->io.format), ch = k->io.channels;
  const bool big_endian = k->io.format == SND_PCM_FORMAT_S16_BE;
  k->scratch.resize(frames * ch * bps);
  const kvo::alsa::Mixer& m = k->mixer_watch.get(k->mixer);
  const bool muted = m.values[kvo::alsa::kMuteNumid][0] != 0;
  for (unsigned c = 0; c < ch; ++c) {
    const double g = muted ? 0.0 : gain_of(m.values[kvo::alsa::kVolumeNumid][c % 2]);
    const snd_pcm_channel_area_t& a = areas[c];
    const uint8_t* base = static_cast<const uint8_t*>(a.addr) + a.first / 8;
    const unsigned step = a.step / 8;
    for (snd_pcm_uframes_t f = 0; f < frames; ++f) {
      const uint8_t* in = base + (offset + f) * step;
      uint8_t* out = &k->scratch[(f * ch + c) * bps];
      if (bps == 2) {
        int32_t s = big_endian ? static_cast<int16_t>((in[0] << 8) | in[1])
                               : static_cast<int16_t>(in[0] | (in[1] << 8));
        s = static_cast<int32_t>(std::lround(s * g));
        s = s > 32767 ? 32767 : (s < -32768 ? -32768 : s);
        out[0] = static_cast<uint8_t>(s);
        out[1] = static_cast<uint8_t>(s >> 8);
      } else {
        int32_t s = in[0] | (in[1] << 8) | (in[2] << 16);
        if (s & 0x800000) s -= 0x1000000;
        s = static_cast<int32_t>(std::lround(s * g));
        s = s > 8388607 ? 8388607 : (s < -8388608 ? -8388608 : s);
        out[0] = static_cast<uint8_t>(s);
        out[1] = static_cast<uint8_t>(s >> 8);
        out[2] = static_cast<uint8_t>(s >> 16);
      }
    }
  }
  return k->scratch.data();
}

void arm_timer(KvoOut* k, bool on) {
  itimerspec spec{};
  if (on) {
    int64_t ns = int64_t(k->io.period_size) * 1000000000 / k->io.rate;
    spec.it_value = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    spec.it_interval = spec.it_value;
  }
  timerfd_settime(k->timer, 0, &spec, nullptr);
}

// The test hook's hold of a start, in ms (0: none).
long start_hold_ms() {
  const char* v = std::getenv("KVO_ALSA_START_HOLD_MS");
  if (!v) return 0;
  const long ms = std::strtol(v, nullptr, 10);
  return ms > 0 && ms <= 10000 ? ms : 0;
}

int out_start(snd_pcm_ioplug_t* io) {
  auto* k = static_cast<KvoOut*>(io->private_data);
  if (const long hold = start_hold_ms())
    std::this_thread::sleep_for(std::chrono::milliseconds(hold));
  k->running = true;
  k->start_ns = now_ns();
  k->hw_at_start = io->hw_ptr;
  k->appl_at_start = io->appl_ptr;
  // alsa-lib's boundary of a PCM with this buffer size.
  k->boundary = io->buffer_size;
  while (k->boundary * 2 <= static_cast<snd_pcm_uframes_t>(LONG_MAX) - io->buffer_size)
    k->boundary *= 2;
  arm_timer(k, true);
  if (k->slave && snd_pcm_state(k->slave) == SND_PCM_STATE_PREPARED) snd_pcm_start(k->slave);
  return 0;
}

int out_stop(snd_pcm_ioplug_t* io) {
  auto* k = static_cast<KvoOut*>(io->private_data);
  k->running = false;
  arm_timer(k, false);
  if (k->slave) snd_pcm_drop(k->slave);
  return 0;
}

snd_pcm_sframes_t out_pointer(snd_pcm_ioplug_t* io) {
  auto* k = static_cast<KvoOut*>(io->private_data);
  if (!k->running) return static_cast<snd_pcm_sframes_t>(io->hw_ptr);
  // Written and not yet consumed at start, plus written since.
  const snd_pcm_uframes_t queued_total =
      (io->appl_ptr + k->boundary - k->hw_at_start) % k->boundary;
  snd_pcm_uframes_t consumed;
  if (k->slave) {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(k->slave, &delay) < 0 || delay < 0) delay = 0;
    consumed = queued_total > snd_pcm_uframes_t(delay) ? queued_total - delay : 0;
  } else {
    consumed =
        static_cast<snd_pcm_uframes_t>((now_ns() - k->start_ns) * int64_t(io->rate) / 1000000000);
  }
  if (consumed > queued_total) {
    if (io->state != SND_PCM_STATE_DRAINING) return -EPIPE;  // underrun
    consumed = queued_total;
  }
  // The whole position (not within the buffer): a full buffer consumed at
  // once must not look like nothing consumed.
  return static_cast<snd_pcm_sframes_t>((k->hw_at_start + consumed) % k->boundary);
}

snd_pcm_sframes_t out_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                               snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  auto* k = static_cast<KvoOut*>(io->private_data);
  const uint8_t* data = mix(k, areas, offset, size);
  if (k->mode == Mode::kFile) append_wav(k, data, k->scratch.size());
  if (k->slave) {
    snd_pcm_sframes_t n = snd_pcm_writei(k->slave, data, size);
    if (n < 0) snd_pcm_recover(k->slave, static_cast<int>(n), 1);
  }
  return static_cast<snd_pcm_sframes_t>(size);
}

int out_hw_params(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*) {
  auto* k = static_cast<KvoOut*>(io->private_data);
  if (k->mode == Mode::kFile) open_wav(k, true);
  if (k->mode == Mode::kCard) {
    if (k->slave) snd_pcm_close(k->slave);
    k->slave = nullptr;
    int err = snd_pcm_open(&k->slave, k->slave_name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) return err;
    // The mixed frames are little-endian whatever came in.
    const snd_pcm_format_t out =
        io->format == SND_PCM_FORMAT_S16_BE ? SND_PCM_FORMAT_S16_LE : io->format;
    err =
        snd_pcm_set_params(k->slave, out, SND_PCM_ACCESS_RW_INTERLEAVED, io->channels, io->rate, 1,
                           static_cast<unsigned>(int64_t(io->buffer_size) * 1000000 / io->rate));
    if (err < 0) return err;
  }
  return 0;
}

int out_prepare(snd_pcm_ioplug_t* io) {
  auto* k = static_cast<KvoOut*>(io->private_data);
  k->running = false;
  arm_timer(k, false);
  if (k->slave) snd_pcm_prepare(k->slave);
  return 0;
}

int out_poll_revents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds,
                     unsigned short* revents) {
  auto* k = static_cast<KvoOut*>(io->private_data);
  uint64_t ticks;
  (void)!::read(k->timer, &ticks, sizeof ticks);
  *revents = (nfds && (pfd[0].revents & POLLIN)) ? POLLOUT : 0;
  return 0;
}

int out_close(snd_pcm_ioplug_t* io) {
  auto* k = static_cast<KvoOut*>(io->private_data);
  if (k->timer >= 0) ::close(k->timer);
  if (k->wav >= 0) ::close(k->wav);
  if (k->slave) snd_pcm_close(k->slave);
  delete k;
  return 0;
}

const snd_pcm_ioplug_callback_t kCallbacks = [] {
  snd_pcm_ioplug_callback_t c{};
  c.start = out_start;
  c.stop = out_stop;
  c.pointer = out_pointer;
  c.transfer = out_transfer;
  c.close = out_close;
  c.hw_params = out_hw_params;
  c.prepare = out_prepare;
  c.poll_revents = out_poll_revents;
  return c;
}();

int set_constraints(snd_pcm_ioplug_t* io) {
  static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED,
                                        SND_PCM_ACCESS_MMAP_INTERLEAVED};
  static const unsigned int formats[] = {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_S16_BE,
                                         SND_PCM_FORMAT_S24_3LE};
  int err;
  if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, access)) < 0)
    return err;
  if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 3, formats)) < 0)
    return err;
  if ((err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 8)) < 0) return err;
  if ((err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, 8000, 192000)) < 0)
    return err;
  if ((err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1024 * 1024)) <
      0)
    return err;
  if ((err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) return err;
  return snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 128, 4 * 1024 * 1024);
}

}  // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(kvo_out) {
  (void)root;
  auto* k = new KvoOut;
  k->slave_name = "default";
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(n, &id) < 0) continue;
    if (!std::strcmp(id, "comment") || !std::strcmp(id, "type") || !std::strcmp(id, "hint"))
      continue;
    const char* text = nullptr;
    long number = 0;
    if (!std::strcmp(id, "limit") && snd_config_get_integer(n, &number) >= 0 && number > 0) {
      k->limit_seconds = number;
    } else if (snd_config_get_string(n, &text) >= 0 && !std::strcmp(id, "mode")) {
      if (!std::strcmp(text, "file"))
        k->mode = Mode::kFile;
      else if (!std::strcmp(text, "discard"))
        k->mode = Mode::kDiscard;
      else if (!std::strcmp(text, "card"))
        k->mode = Mode::kCard;
      else {
        SNDERR("kvo_out: unknown mode %s", text);
        delete k;
        return -EINVAL;
      }
    } else if (text && !std::strcmp(id, "file")) {
      k->file = text;
    } else if (text && !std::strcmp(id, "mixer")) {
      k->mixer = text;
    } else if (text && !std::strcmp(id, "slave")) {
      k->slave_name = text;
    } else {
      SNDERR("kvo_out: bad field %s", id);
      delete k;
      return -EINVAL;
    }
  }
  if (k->mixer.empty() || (k->mode == Mode::kFile && k->file.empty())) {
    SNDERR("kvo_out: the mixer and, in file mode, the file are needed");
    delete k;
    return -EINVAL;
  }
  if (stream != SND_PCM_STREAM_PLAYBACK) {
    delete k;
    return -EINVAL;
  }
  k->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  k->io.version = SND_PCM_IOPLUG_VERSION;
  k->io.name = "kvo output";
  k->io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC | SND_PCM_IOPLUG_FLAG_BOUNDARY_WA;
  k->io.poll_fd = k->timer;
  k->io.poll_events = POLLIN;
  k->io.mmap_rw = 0;
  k->io.callback = &kCallbacks;
  k->io.private_data = k;
  int err = snd_pcm_ioplug_create(&k->io, name, stream, mode);
  if (err < 0) {
    ::close(k->timer);
    delete k;
    return err;
  }
  if ((err = set_constraints(&k->io)) < 0) {
    snd_pcm_ioplug_delete(&k->io);
    return err;
  }
  *pcmp = k->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(kvo_out);
