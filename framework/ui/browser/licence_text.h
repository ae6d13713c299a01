// Reading the licence text for the viewer.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kvo::ui {

// Reads the file at `host_path` in pieces of at most 99 bytes, each ending at
// a newline, and hands every piece, normalised, to `append`. A character cut
// at a piece boundary is carried into the next piece whole; only invalid
// bytes are left out, with a log line. False when the file cannot be opened.
bool read_licence_text(const std::string& host_path,
                       const std::function<void(const char*, size_t)>& append);

// The text with the line breaks of paragraphs written for a wider page taken
// out, so that the view wraps them at word boundaries within its own width:
// a line that does not fit on one line of the view (`fits` says) is joined to
// the next line of its paragraph. Blank lines, indented lines and list items
// ("- ", "* ", "1. ", "(1) ") start lines of their own. Lines are joined with
// one space, or with none between two wide (CJK) characters; spaces at the
// join are dropped.
std::string join_wrapped_lines(std::string_view text,
                               const std::function<bool(std::string_view line)>& fits);

// The lines shown when there is no licence file.
std::string missing_licence_text();

}  // namespace kvo::ui
