// Reading the licence text for the viewer.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace kvo::ui {

// Reads the file at `host_path` in pieces of at most 99 bytes, each ending at
// a newline, and hands every piece, normalised, to `append`. A character cut
// at a piece boundary is carried into the next piece whole; only invalid
// bytes are left out, with a log line. False when the file cannot be opened.
bool read_licence_text(const std::string& host_path,
                       const std::function<void(const char*, size_t)>& append);

// The lines shown when there is no licence file.
std::string missing_licence_text();

}  // namespace kvo::ui
