/*
 * Converts between UTF-8 and zero-terminated strings of 16-bit units, and adds a few null-tolerant
 * string helpers. Both UTF-8 readers share decode and differ in byte order: KVO_Utf8ToUnicodeLE
 * writes the low byte first, KVO_Utf8ToUnicodeString the high byte first. KVO_UnicodeString2Utf8
 * reads the high byte first, so it pairs with the latter. Output is cut at whole characters to fit
 * the buffer, with room kept for the terminator.
 */
#include "common/kvo_unicode.h"

#include "common/kvo_utf8.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes one character at text[at] (of `end` bytes). Returns the bytes taken
// and sets *unit, or sets *emit false for bytes that give no character.
size_t decode(const unsigned char* text, size_t at, size_t end, uint16_t* unit, bool* emit) {
  unsigned char lead = text[at];
  *emit = true;
  if (lead < 0x80) {
    *unit = lead;
    return 1;
  }
  // The lead byte gives the number of continuation bytes. The sequence E3 81 82 needs two and
  // becomes 0x3000 | 0x40 | 0x02, which is 0x3042. Four-byte characters do not fit one unit and
  // become the replacement character.
  size_t need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
  // is not read past it.
  bool complete = need > 0 && at + need < end;
  for (size_t i = 1; complete && i <= need; ++i) complete = is_continuation(text[at + i]);
  if (!complete) {  // stray continuation byte, or a sequence cut short
    *emit = false;
    // Skips just the one byte, so a valid character right after a broken sequence is still
    // decoded.
    return 1;
  }
  if (need == 1) {
    *unit = static_cast<uint16_t>((lead & 0x1F) << 6 | (text[at + 1] & 0x3F));
  } else if (need == 2) {
    *unit = static_cast<uint16_t>((lead & 0x0F) << 12 | (text[at + 1] & 0x3F) << 6 |
                                  (text[at + 2] & 0x3F));
  } else {
    *unit = kReplacement;
  }
  return need + 1;
}

// Writes the UTF-8 form of one unit if it fits before `limit`; the bytes written, 0 if not.
size_t encode(uint16_t u, char* out, size_t at, size_t limit) {
  return kvo::text::utf8_write(u, out, at, limit);
}

}  // namespace

extern "C" const unsigned char* KVO_Utf8SkipBOM(const unsigned char* text, int* length) {
  if (text && length && *length >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) {
    *length -= 3;
    return text + 3;
  }
  return text;
}

// Returns the number of units without the terminator. A leading byte order mark is dropped. A zero
// byte inside count becomes a zero unit and is counted, so the result can exceed the length up to
// the first terminator.
extern "C" int KVO_Utf8ToUnicodeLE(const unsigned char* text, unsigned char* out, int count,
                                   size_t out_size) {
  if (!out || out_size < 2) return 0;
  out[0] = out[1] = 0;
  if (!text) return 0;
  text = KVO_Utf8SkipBOM(text, &count);
  if (count <= 0) return 0;
  const size_t end = static_cast<size_t>(count);
  // An odd size leaves its last byte unused: 7 bytes hold 2 units and the terminator.
  const size_t max_units = out_size / 2 - 1;  // one unit kept for the terminator
  size_t units = 0;
  for (size_t at = 0; at < end && units < max_units;) {
    uint16_t u = 0;
    bool emit = false;
    at += decode(text, at, end, &u, &emit);
    if (!emit) continue;
    out[2 * units] = static_cast<unsigned char>(u & 0xFF);
    out[2 * units + 1] = static_cast<unsigned char>(u >> 8);
    ++units;
  }
  out[2 * units] = out[2 * units + 1] = 0;
  return static_cast<int>(units);
}

// Reads up to the terminating zero and treats null text as empty. Unlike the LE form it keeps a
// byte order mark, which becomes the unit 0xFEFF.
extern "C" unsigned char* KVO_Utf8ToUnicodeString(const char* text, unsigned char* out,
                                                  size_t out_size) {
  if (!out || out_size < 2) return out;
  const auto* t = reinterpret_cast<const unsigned char*>(text ? text : "");
  const size_t end = std::strlen(reinterpret_cast<const char*>(t));
  const size_t max_units = out_size / 2 - 1;
  size_t units = 0;
  for (size_t at = 0; at < end && units < max_units;) {
    uint16_t u = 0;
    bool emit = false;
    at += decode(t, at, end, &u, &emit);
    if (!emit) continue;
    out[2 * units] = static_cast<unsigned char>(u >> 8);
    out[2 * units + 1] = static_cast<unsigned char>(u & 0xFF);
    ++units;
  }
  out[2 * units] = out[2 * units + 1] = 0;
  return out;
}

// The input must end in a zero unit at an even offset, as no length is passed. Conversion stops at
// the first character that does not fit.
extern "C" char* KVO_UnicodeString2Utf8(const unsigned char* text, char* out, size_t out_size) {
  if (!text) {
    std::printf("__%d__ %s :::: NULL return\n", 256, "KVO_UnicodeString2Utf8");
    std::fflush(stdout);
    return nullptr;
  }
  if (!out || out_size == 0) return out;
  const size_t limit = out_size - 1;  // one byte kept for the terminator
  size_t at = 0;
  for (size_t i = 0;; i += 2) {
    uint16_t u = static_cast<uint16_t>(text[i] << 8 | text[i + 1]);
    if (u == 0) break;
    size_t n = encode(u, out, at, limit);
    if (n == 0) break;
    at += n;
  }
  out[at] = '\0';
  return out;
}

// Counts bytes, not units, and leaves out the terminator: 00 41 00 42 00 00 gives 4. Stepping by
// two keeps a zero low byte followed by a zero high byte from being taken for the end.
extern "C" size_t KVO_UnicodeStrLen(const unsigned char* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n] != 0 || text[n + 1] != 0) n += 2;
  return n;
}

extern "C" char* KVO_StrToUpper(const char* text, char* out, size_t out_size) {
  if (!out || out_size == 0) return out;
  size_t i = 0;
  for (; text && text[i] && i + 1 < out_size; ++i) {
    char c = text[i];
    // Changes ASCII letters alone, so the bytes of longer UTF-8 characters pass through intact.
    out[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  out[i] = '\0';
  return out;
}

extern "C" size_t KVO_StrLen(const char* text) { return text ? std::strlen(text) : 0; }

extern "C" void KVO_UnicodePrintf(const unsigned char* text) {
  char buffer[1024] = {};
  if (text) KVO_UnicodeString2Utf8(text, buffer, sizeof buffer);
  std::printf("unicode printf:%s:\n", buffer);
  std::fflush(stdout);
}
