/*
 * Cuts raw streams held in memory into units that are only offsets and lengths into the caller's
 * buffer, so the buffer must outlive them. The two video splitters and is_video_es walk the
 * positions from start_codes and use code_byte to reach the byte that names what follows. A video
 * unit stays open in cur until a header or picture arrives after a picture was already seen, and
 * close_unit then stores it. split_adts instead hops from frame to frame by the length in each
 * header.
 */
#include "tools/kvo-tsmux/es_units.h"

namespace kvo::tools {
namespace {

// Offsets of every 00 00 01 start code (pointing at the first 00 of a
// four-byte 00 00 00 01 when there is one).
std::vector<size_t> start_codes(const std::vector<uint8_t>& es) {
  std::vector<size_t> out;
  // The bound keeps es[i + 2] readable, so buffers under three bytes give no codes.
  for (size_t i = 0; i + 3 <= es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
      // For 00 00 00 01 at offset 10 the match comes at i = 11, and 10 is stored, so the extra
      // zero belongs to the unit it opens.
      out.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  return out;
}

size_t code_byte(const std::vector<uint8_t>& es, size_t at) {
  // The third byte is 0 only in the four-byte form. The result can equal es.size() when a code
  // ends the buffer, so callers check it before reading.
  return es[at] == 0 && es[at + 2] == 0 ? at + 4 : at + 3;
}

void close_unit(std::vector<Unit>& out, Unit& u, size_t end) {
  if (end > u.offset) {
    u.length = end - u.offset;
    out.push_back(u);
  }
}

}  // namespace

std::vector<Unit> split_h264(const std::vector<uint8_t>& es, bool* has_aud) {
  std::vector<Unit> out;
  auto codes = start_codes(es);
  Unit cur;
  bool has_vcl = false;
  if (has_aud) *has_aud = false;
  if (!codes.empty()) cur.offset = codes[0];
  for (size_t at : codes) {
    size_t h = code_byte(es, at);
    if (h >= es.size()) break;
    int type = es[h] & 0x1F;
    bool vcl = type == 1 || type == 5;
    // first_mb_in_slice comes right after the header byte as an Exp-Golomb code, and a leading 1
    // bit means 0: the first slice of a picture.
    bool first_slice = vcl && h + 1 < es.size() && (es[h + 1] & 0x80);
    bool starts_new = (type == 9 || type == 7 || type == 8 || type == 6) || first_slice;
    if (type == 9 && has_aud) *has_aud = true;
    // Headers cut only once a slice has been seen, so the types 7, 8, 5, 7, 8, 5 give two units,
    // each with its own parameter sets.
    if (has_vcl && starts_new) {
      close_unit(out, cur, at);
      cur = Unit{};
      cur.offset = at;
      has_vcl = false;
    }
    if (vcl) has_vcl = true;
    if (type == 5) cur.key = true;
  }
  // Headers after the last picture form no unit.
  if (has_vcl) close_unit(out, cur, es.size());
  return out;
}

bool is_video_es(const std::vector<uint8_t>& es, bool h264, std::string* why) {
  size_t zeros = 0;
  while (zeros < es.size() && es[zeros] == 0) ++zeros;
  if (zeros < 2 || zeros >= es.size() || es[zeros] != 1) {
    *why = "it does not begin with a start code";
    return false;
  }
  for (size_t at : start_codes(es)) {
    size_t c = code_byte(es, at);
    if (c >= es.size()) break;
    if (h264 ? (es[c] & 0x1F) == 7 : es[c] == 0xB3) return true;
  }
  *why = h264 ? "it carries no sequence parameter set" : "it carries no sequence header";
  return false;
}

std::vector<Unit> split_mpeg2(const std::vector<uint8_t>& es) {
  std::vector<Unit> out;
  auto codes = start_codes(es);
  Unit cur;
  bool has_picture = false;
  if (!codes.empty()) cur.offset = codes[0];
  for (size_t at : codes) {
    size_t c = code_byte(es, at);
    if (c >= es.size()) break;
    uint8_t code = es[c];
    bool header = code == 0xB3 || code == 0xB8 || code == 0x00;
    if (has_picture && header) {
      close_unit(out, cur, at);
      cur = Unit{};
      cur.offset = at;
      has_picture = false;
    }
    if (code == 0x00) {
      has_picture = true;
      if (c + 2 < es.size()) cur.key = ((es[c + 2] >> 3) & 7) == 1;
    }
  }
  if (has_picture) close_unit(out, cur, es.size());
  return out;
}

std::vector<Unit> split_adts(const std::vector<uint8_t>& es, std::string* error) {
  static const uint32_t rates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                                   24000, 22050, 16000, 12000, 11025, 8000};
  std::vector<Unit> out;
  size_t at = 0;
  while (at + 7 <= es.size()) {
    const uint8_t* p = es.data() + at;
    // The mask leaves out the MPEG version and CRC bits, so F0, F1, F8 and F9 pass as the second
    // byte.
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) {
      if (error) *error = "no ADTS sync at byte " + std::to_string(at);
      break;
    }
    // Thirteen bits spread over three bytes, header included: low bits 0, then 0x2E and 0xE0 give
    // 368 + 7 = 375.
    size_t len = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
    int rate_index = (p[2] >> 2) & 0xF;
    int blocks = (p[6] & 3) + 1;
    // A length of 0 would keep the loop in place, and an index of 12 or more lies outside the rate
    // table.
    if (len < 7 || at + len > es.size() || rate_index >= 12) {
      if (error) *error = "damaged ADTS frame at byte " + std::to_string(at);
      break;
    }
    Unit u;
    u.offset = at;
    u.length = len;
    u.key = true;
    u.samples = 1024u * blocks;
    u.sample_rate = rates[rate_index];
    out.push_back(u);
    at += len;
  }
  return out;
}

}  // namespace kvo::tools
