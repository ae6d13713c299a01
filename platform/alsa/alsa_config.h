// Sound on a PC: the ALSA configuration this system's processes use. It keeps
// the PC's own configuration and adds the PCM "kvo" (opened as "plug:kvo") and
// the control "default" with the system's mixer controls (numid 1 "kvovol",
// numid 2 "Mute", numid 17 "Output Volume"), both served by the plug-ins of
// platform/alsa/plugins. The mixer lives in "<root>/standin/alsa/mixer".
//
// Output modes: card (the PC's default device), file (real-time clock, frames
// appended to "<root>/standin/alsa/kvo.wav") and discard (the same clock, no
// file). The mode comes from "<root>/standin/alsa/settings" ("mode=file",
// "limit=600" seconds of audio before kvo.wav starts again; each stream set-up
// starts it anew and keeps the stream before as kvo-001.wav, kvo-002.wav, ...),
// else card when the PC has a sound card and file when it has none;
// "card_pcm=NAME" names the PC's PCM for card mode (default "default").
#pragma once

#include <string>

namespace kvo::platform::alsa {

enum class OutputMode { kCard, kFile, kDiscard };

struct Settings {
  OutputMode mode = OutputMode::kFile;
  long limit_seconds = 600;
  std::string card_pcm = "default";  // the PC's PCM that card mode plays to
};

// Writes "<root>/standin/alsa/asound.conf" and makes it this process's ALSA
// configuration (ALSA_CONFIG_PATH); alsa-lib reads it at its next open.
bool install();

// Writes the settings file and installs again (for tests and tools).
bool set_settings(const Settings& s);
Settings settings();

// Files under the root.
std::string mixer_file();
std::string wav_file();
std::string config_file();

}  // namespace kvo::platform::alsa
