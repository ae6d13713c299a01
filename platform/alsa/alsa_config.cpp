/*
 * Turns a small settings file into an ALSA configuration and points the process at it. No settings
 * are held in memory between calls: set_settings() writes the settings file and then calls
 * install(), which reads it back through settings(), so the values as parsed, not as passed in,
 * reach the configuration. install() sets the environment variable last, once the new file is in
 * place; a failure at an earlier step leaves the variable as it was.
 */
#include "platform/alsa/alsa_config.h"

#include <alsa/asoundlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/file_replace.h"
#include "platform/platform_root.h"

#ifndef KVO_ALSA_PLUGIN_DIR
#define KVO_ALSA_PLUGIN_DIR "/usr/lib/kvo/alsa"
#endif

namespace kvo::platform::alsa {
namespace {

constexpr const char* kFolder = "/standin/alsa/";
constexpr const char* kSystemConfig = "/usr/share/alsa/alsa.conf";

bool has_sound_card() {
  // A host without /dev/snd has no card: alsa-lib's own search would try 64
  // device names one by one to find that out, at every start of a program.
  struct stat st {};
  if (::stat("/dev/snd", &st) != 0) return false;
  // Starting from -1 asks for the first card; the call can succeed and still leave -1, which means
  // there is none.
  int card = -1;
  return snd_card_next(&card) == 0 && card >= 0;
}

const char* mode_name(OutputMode m) {
  switch (m) {
    case OutputMode::kCard: return "card";
    case OutputMode::kDiscard: return "discard";
    case OutputMode::kFile: break;
  }
  return "file";
}

// A path for the configuration's strings (no quotes or backslashes in it).
bool quotable(const std::string& s) { return s.find_first_of("\"\\\n") == std::string::npos; }

}  // namespace

std::string mixer_file() { return path(std::string(kFolder) + "mixer"); }
std::string wav_file() { return path(std::string(kFolder) + "kvo.wav"); }
std::string config_file() { return path(std::string(kFolder) + "asound.conf"); }

Settings settings() {
  Settings s;
  // The probe only gives a starting value: a mode line in the file replaces it, and of several
  // valid ones the last wins.
  s.mode = has_sound_card() ? OutputMode::kCard : OutputMode::kFile;
  std::ifstream in(path(std::string(kFolder) + "settings"));
  std::string line;
  while (std::getline(in, line)) {
    if (line == "mode=card")
      s.mode = OutputMode::kCard;
    else if (line == "mode=file")
      s.mode = OutputMode::kFile;
    else if (line == "mode=discard")
      s.mode = OutputMode::kDiscard;
    else if (line.rfind("card_pcm=", 0) == 0 && line.size() > 9 && quotable(line.substr(9)))
      s.card_pcm = line.substr(9);
    else if (line.rfind("limit=", 0) == 0) {
      // The number starts after the 6 characters of "limit=": "limit=900" gives 900, while 0 or
      // more than 86400 keeps the value before, without a log line.
      long v = std::strtol(line.c_str() + 6, nullptr, 10);
      if (v > 0 && v <= 24 * 3600) s.limit_seconds = v;
    } else if (!line.empty()) {
      std::printf("[ALSA-STANDIN] settings: '%s' ignored\n", line.c_str());
    }
  }
  return s;
}

bool set_settings(const Settings& s) {
  std::string file = path(std::string(kFolder) + "settings");
  std::ostringstream text;
  text << "mode=" << mode_name(s.mode) << "\nlimit=" << s.limit_seconds << "\n";
  if (quotable(s.card_pcm) && !s.card_pcm.empty()) text << "card_pcm=" << s.card_pcm << "\n";
  if (!replace_file(file, text.str())) return false;
  return install();
}

bool install() {
  Settings s = settings();
  std::string conf = config_file();
  if (!make_parent_dirs(conf)) return false;
  const std::string plugins = KVO_ALSA_PLUGIN_DIR;
  if (!quotable(conf) || !quotable(plugins)) {
    std::printf("[ALSA-STANDIN] paths unusable in the ALSA configuration\n");
    return false;
  }
  std::ostringstream text;
  struct stat st {};
  if (::stat(kSystemConfig, &st) == 0) text << "<" << kSystemConfig << ">\n";
  // The "!" entries replace definitions of the same name, so the system's file has to be included
  // ahead of them. The limit has no quotes because the plug-in reads it as an integer.
  text << "pcm_type.kvo_out { lib \"" << plugins << "/libasound_module_pcm_kvo_out.so\" }\n"
       << "ctl_type.kvo { lib \"" << plugins << "/libasound_module_ctl_kvo.so\" }\n"
       << "pcm.!kvo {\n  type kvo_out\n  mode \"" << mode_name(s.mode) << "\"\n  file \""
       << wav_file() << "\"\n  mixer \"" << mixer_file() << "\"\n  limit " << s.limit_seconds
       << "\n  slave \"" << s.card_pcm << "\"\n}\n"
       << "ctl.!default {\n  type kvo\n  mixer \"" << mixer_file() << "\"\n}\n";
  if (!replace_file(conf, text.str())) return false;
  // The stand-in layer alone sets the environment: alsa-lib reads its
  // configuration from there.
  return ::setenv("ALSA_CONFIG_PATH", conf.c_str(), 1) == 0;
}

}  // namespace kvo::platform::alsa
