// The licence text: pieces of at most 99 bytes, UTF-8 checked across pieces.
#include "framework/ui/browser/licence_text.h"

#include <glib.h>

#include <cstdio>
#include <string_view>

namespace kvo::ui {

namespace {

constexpr int kPieceBuffer = 100;

// Bytes a sequence starting with `lead` takes (0: not a lead byte).
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// True when data[at..] is the start of one character cut short.
bool is_cut_character(const std::string& data, size_t at) {
  const size_t need = sequence_length(static_cast<unsigned char>(data[at]));
  const size_t have = data.size() - at;
  if (need == 0 || have >= need) return false;
  for (size_t i = at + 1; i < data.size(); ++i)
    if ((static_cast<unsigned char>(data[i]) & 0xC0) != 0x80) return false;
  return true;
}

// Splits `data` into its valid text (returned) and a cut character at its end
// (left in *carry); invalid bytes are counted in *dropped.
std::string valid_part(const std::string& data, std::string* carry, size_t* dropped) {
  std::string out;
  size_t pos = 0;
  while (pos < data.size()) {
    const gchar* end = nullptr;
    if (g_utf8_validate(data.data() + pos, static_cast<gssize>(data.size() - pos), &end)) {
      out.append(data, pos, std::string::npos);
      break;
    }
    const size_t bad = static_cast<size_t>(end - data.data());
    out.append(data, pos, bad - pos);
    if (is_cut_character(data, bad)) {
      carry->assign(data, bad, std::string::npos);
      break;
    }
    ++*dropped;
    pos = bad + 1;
  }
  return out;
}

void append_normalised(const std::string& text,
                       const std::function<void(const char*, size_t)>& append) {
  if (text.empty()) return;
  gchar* norm =
      g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_DEFAULT);
  if (!norm) return;
  append(norm, std::char_traits<char>::length(norm));
  g_free(norm);
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// A line that starts a line of its own: indented, or a list item.
bool starts_own_line(std::string_view line) {
  if (line.empty()) return true;
  if (line[0] == ' ' || line[0] == '\t') return true;
  if (line.size() >= 2 && (line[0] == '-' || line[0] == '*') && line[1] == ' ') return true;
  size_t digits = 0;
  const size_t open = line[0] == '(' ? 1 : 0;
  while (open + digits < line.size() && g_ascii_isdigit(line[open + digits])) ++digits;
  if (digits == 0 || open + digits + 1 >= line.size()) return false;
  const char mark = line[open + digits];
  return (open ? mark == ')' : (mark == '.' || mark == ')')) && line[open + digits + 1] == ' ';
}

bool is_wide(gunichar c) { return g_unichar_iswide(c); }

// The characters on either side of a join of `before` and `after` are both wide.
bool wide_join(std::string_view before, std::string_view after) {
  if (before.empty() || after.empty()) return false;
  const gchar* last = g_utf8_find_prev_char(before.data(), before.data() + before.size());
  if (!last) return false;
  return is_wide(g_utf8_get_char_validated(last, before.data() + before.size() - last)) &&
         is_wide(g_utf8_get_char_validated(after.data(), static_cast<gssize>(after.size())));
}

}  // namespace

std::string join_wrapped_lines(std::string_view text,
                               const std::function<bool(std::string_view line)>& fits) {
  std::string out;
  out.reserve(text.size());
  bool joining = false;  // the last line written goes on with the next one
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t eol = text.find('\n', pos);
    const bool has_newline = eol != std::string_view::npos;
    std::string_view line = text.substr(pos, has_newline ? eol - pos : std::string_view::npos);
    pos = has_newline ? eol + 1 : text.size();
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (joining && (is_blank(line) || starts_own_line(line))) {
      out += '\n';
      joining = false;
    }
    if (joining) {
      while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
      const size_t first = line.find_first_not_of(" \t");
      line.remove_prefix(first);
      if (!wide_join(out, line)) out += ' ';
    }
    out.append(line);
    // The last line of a paragraph (or of the text) keeps its break.
    joining = has_newline && !is_blank(line) && !fits(line) && pos < text.size();
    if (has_newline && !joining) out += '\n';
  }
  return out;
}

bool read_licence_text(const std::string& host_path,
                       const std::function<void(const char*, size_t)>& append) {
  FILE* f = std::fopen(host_path.c_str(), "r");
  if (!f) return false;
  char piece[kPieceBuffer];
  std::string carry;
  size_t dropped = 0;
  while (std::fgets(piece, sizeof piece, f)) {
    std::string data;
    data.swap(carry);
    data.append(piece);
    append_normalised(valid_part(data, &carry, &dropped), append);
  }
  std::fclose(f);
  dropped += carry.size();  // a character the file ends inside
  if (dropped)
    std::printf("[%s] %zu byte(s) of the licence text are not UTF-8: left out\n",
                "kvo_gui_vidirizoz_license_draw_window", dropped);
  return true;
}

std::string missing_licence_text() {
  std::string out;
  char line[96];
  for (int i = 0; i < 30; ++i) {
    std::snprintf(line, sizeof line, "(%d) There isn't a license file in this directory \n", i);
    out += line;
  }
  return out;
}

}  // namespace kvo::ui
