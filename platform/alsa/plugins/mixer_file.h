// The mixer values shared by every process of a platform root: one text file
// ("numid value value ...", a line per control that has values), replaced
// atomically under a file lock. Used by the control plug-in (amixer, the
// system's mixer calls) and by the output plug-in (gain and mute).
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kvo::alsa {

constexpr int kControls = 17;     // numids 1..17
constexpr int kVolumeNumid = 1;   // "kvovol", 0..255, two channels
constexpr int kMuteNumid = 2;     // "Mute", boolean
constexpr int kSecondNumid = 17;  // "Output Volume", 0..255, two channels
constexpr long kVolumeMax = 255;

struct Control {
  const char* name;
  bool integer;  // else boolean
  int channels;
};

inline Control control(int numid) {
  switch (numid) {
    case kVolumeNumid: return {"kvovol", true, 2};
    case kMuteNumid: return {"Mute", false, 1};
    case kSecondNumid: return {"Output Volume", true, 2};
    default: return {nullptr, false, 1};  // reserved switches
  }
}

struct Mixer {
  std::array<std::array<long, 2>, kControls + 1> values{};  // [numid][channel]

  Mixer() {
    values[kVolumeNumid] = {205, 205};
    values[kSecondNumid] = {205, 205};
  }
};

// Reads the file; a missing file gives the defaults, a damaged one the
// defaults and a log line. Never fails.
inline Mixer read_mixer(const std::string& file) {
  Mixer m;
  FILE* f = std::fopen(file.c_str(), "r");
  if (!f) return m;
  Mixer parsed;
  bool ok = true;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    char* end = nullptr;
    long numid = std::strtol(line, &end, 10);
    if (end == line || numid < 1 || numid > kControls) {
      ok = false;
      break;
    }
    Control c = control(static_cast<int>(numid));
    for (int ch = 0; ch < c.channels; ++ch) {
      char* p = end;
      long v = std::strtol(p, &end, 10);
      long max = c.integer ? kVolumeMax : 1;
      if (end == p || v < 0 || v > max)
        ok = false;
      else
        parsed.values[numid][ch] = v;
    }
    if (!ok) break;
  }
  std::fclose(f);
  if (!ok) {
    std::fprintf(stderr, "[KVO-MIXER] %s is damaged: default values used\n", file.c_str());
    return m;
  }
  return parsed;
}

// The mixer file as last read, read again only when the file changed: a
// change replaces the file (a new inode), so one stat per use tells it. For a
// reader that looks at the mixer many times a second (every period of sound).
class MixerWatch {
 public:
  const Mixer& get(const std::string& file) {
    struct stat st {};
    const bool present = ::stat(file.c_str(), &st) == 0;
    if (!read_ || present != present_ ||
        (present && (st.st_ino != ino_ || st.st_dev != dev_ || st.st_size != size_ ||
                     st.st_mtim.tv_sec != mtime_.tv_sec || st.st_mtim.tv_nsec != mtime_.tv_nsec))) {
      mixer_ = read_mixer(file);
      read_ = true;
      present_ = present;
      ino_ = st.st_ino;
      dev_ = st.st_dev;
      size_ = st.st_size;
      mtime_ = st.st_mtim;
    }
    return mixer_;
  }

 private:
  Mixer mixer_;
  bool read_ = false, present_ = false;
  ino_t ino_ = 0;
  dev_t dev_ = 0;
  off_t size_ = 0;
  timespec mtime_{};
};

// Changes one control (read, modify, replace) under the file lock.
inline bool write_control(const std::string& file, int numid, const long* values, int count) {
  if (numid < 1 || numid > kControls) return false;
  std::string lock_file = file + ".lock";
  int lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return false;
  ::flock(lock, LOCK_EX);
  Mixer m = read_mixer(file);
  Control c = control(numid);
  long max = c.integer ? kVolumeMax : 1;
  for (int ch = 0; ch < c.channels && ch < count; ++ch)
    m.values[numid][ch] = values[ch] < 0 ? 0 : (values[ch] > max ? max : values[ch]);
  std::string tmp = file + ".tmp." + std::to_string(::getpid());
  bool ok = false;
  if (FILE* f = std::fopen(tmp.c_str(), "w")) {
    for (int id = 1; id <= kControls; ++id) {
      Control k = control(id);
      std::fprintf(f, "%d", id);
      for (int ch = 0; ch < k.channels; ++ch) std::fprintf(f, " %ld", m.values[id][ch]);
      std::fputc('\n', f);
    }
    ok = std::fclose(f) == 0 && std::rename(tmp.c_str(), file.c_str()) == 0;
    if (!ok) std::remove(tmp.c_str());
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  return ok;
}

}  // namespace kvo::alsa
