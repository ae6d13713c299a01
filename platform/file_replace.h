// Whole-file replacement for the files the stand-ins publish under the root
// (/proc/pmap, /proc/dispoutmode, the ALSA configuration, ...).
#pragma once

#include <string>
#include <string_view>

namespace kvo::platform {

// Gives `mapped_path` the contents `text` so that a reader sees either the old
// file or the new one whole (written beside it, then renamed over it). A file
// that already holds exactly `text` is left as it is: a program started again
// on a root laid out before writes nothing, as a device's own files cost
// nothing at start. Creates the parent folders. Returns false when the file
// cannot be written; the old file is then kept.
bool replace_file(const std::string& mapped_path, std::string_view text);

}  // namespace kvo::platform
