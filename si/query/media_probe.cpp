// PROFILE_GetMetaData and the file parsers behind it. Every size read from a
// file is checked against the bytes actually read.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/kvo_file.h"
#include "common/kvo_unicode.h"
#include "si/query/metadata.h"
#include "si/query/mpeg_audio_header.h"

namespace {

using kvo::si::meta::MpaHeader;

// The one result record. Each PROFILE_GetMetaData call overwrites it, and callers read it through
// PROFILE_GetMetaDataRecord.
MetaDataRecord g_record;

// Upper limit, 4 MiB, for the ASF header held in memory.
constexpr size_t kWorkBufferSize = 4u << 20;
// Size of the first read, which has to show the ID3 header. It is also added behind the search
// range, so a frame found near the limit usually still has its successor in the buffer.
constexpr long kMpegHeadWindow = 8192;
// Frame starts are sought only in the first 70 KiB after the tag.
constexpr long kMpegSearchLimit = 71680;

struct ExtensionRow {
  const char* ext;
  int type;
};

// Searched from the top, and the first matching suffix wins. The dot is part of each suffix, so a
// name ending in ".m2ts" does not match ".ts".
constexpr ExtensionRow kExtensions[] = {
    {".avi", 0},   {".wmv", 2},  {".mp4", 3},  {".mpeg", 4},  {".vob", 5},  {".mpg", 6},
    {".dat", 7},   {".rmvb", 8}, {".rm", 9},   {".m2ts", 10}, {".ts", 11},  {".tp", 12},
    {".trp", 13},  {".flv", 14}, {".mkv", 15}, {".mp3", 16},  {".ogg", 17}, {".mp2", 18},
    {".wma", 19},  {".wav", 20}, {".aac", 21}, {".3gp", 22},  {".m4a", 23}, {".mp4", 24},
    {".flac", 25}, {".ape", 26}, {".jpg", 27}, {".png", 28},  {".bmp", 29}, {".gif", 30}};

std::string upper(const char* text) {
  // One byte more than the text, for the terminator; the resize below drops it again.
  std::string out(std::strlen(text) + 1, '\0');
  KVO_StrToUpper(text, out.data(), out.size());
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The le and be helpers assemble values byte by byte, so they work at odd addresses and on hosts
// of either byte order.
uint32_t le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  // The top byte is widened to unsigned before the shift, because a value of 0x80 or more shifted
  // by 24 would not fit a signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const uint8_t* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }
uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

// A failed seek counts as zero bytes, and a read near the file end may be short, so callers
// compare the result with what they need.
size_t read_at(FILE* f, long offset, uint8_t* buffer, size_t size) {
  if (offset < 0 || KVO_fseek(f, offset, SEEK_SET) != 0) return 0;
  return KVO_fread(buffer, 1, size, f);
}

uint32_t duration_ms(uint64_t bytes, uint64_t bits_per_second) {
  if (bits_per_second == 0) return 0;
  uint64_t bits = bytes * 8;
  // Whole seconds and the remainder are scaled separately, which keeps milliseconds without
  // multiplying the full bit count by 1000. For 1,000,000 bytes at 128,000 bit/s: 62 whole seconds
  // give 62,000, the remaining 64,000 bits give 500, together 62,500 ms.
  return static_cast<uint32_t>(bits / bits_per_second * 1000 +
                               bits % bits_per_second * 1000 / bits_per_second);
}

// ---------------------------------------------------------------- MPEG audio

// The bit rate (kbit/s) of the first frame in a read that agrees with the
// first frame of the file and is followed by another agreeing frame (or by
// the end of the read); 0 when none.
int sample_bitrate(FILE* f, long offset, const MpaHeader& first) {
  uint8_t buf[2048];
  size_t n = read_at(f, offset, buf, sizeof buf);
  // The offset may fall inside a frame, so every byte position is tried; a header needs four
  // bytes.
  for (size_t p = 0; p + 4 <= n; ++p) {
    MpaHeader h;
    if (!kvo::si::meta::parse_mpa_header(buf + p, &h) || !mpa_headers_agree(h, first)) continue;
    size_t next = p + static_cast<size_t>(h.frame_length);
    MpaHeader h2;
    // A following header outside the read cannot be checked and is accepted; one inside it must
    // parse and agree, otherwise the search goes on at the next byte.
    if (next + 4 <= n &&
        !(kvo::si::meta::parse_mpa_header(buf + next, &h2) && mpa_headers_agree(h2, first)))
      continue;
    return h.bitrate_kbps;
  }
  return 0;
}

// Frame count of a Xing (flag bit 0) or VBRI header in the frame at p; 0 when
// there is none inside the bytes read.
uint32_t vbr_frame_count(const uint8_t* buf, size_t size, size_t p, const MpaHeader& h) {
  bool mono = h.mode == 3;
  // The tag follows the four header bytes and the side information, whose length depends on
  // version and channel mode: 32 + 4 = 36, 17 + 4 = 21 or 9 + 4 = 13.
  size_t xing = h.version == 3 ? (mono ? 21 : 36) : (mono ? 13 : 21);
  // Bounds the search by both the frame and the bytes read, so neither a tag in a later frame nor
  // data past the buffer is used.
  size_t frame_end = std::min(size, p + static_cast<size_t>(h.frame_length));
  // Twelve bytes are needed: the tag, the flags and the count. Without flag bit 0 the count field
  // is absent.
  if (p + xing + 12 <= frame_end && std::memcmp(buf + p + xing, "Xing", 4) == 0 &&
      (be32(buf + p + xing + 4) & 1))
    return be32(buf + p + xing + 8);
  // VBRI is tried at the Xing position and at the fixed offset 36; its count ends 18 bytes after
  // the tag begins.
  for (size_t vbri : {xing, size_t{36}}) {
    if (p + vbri + 18 <= frame_end && std::memcmp(buf + p + vbri, "VBRI", 4) == 0)
      return be32(buf + p + vbri + 14);
  }
  return 0;
}

// Skips a leading ID3 tag, then looks for the first believable frame. A frame count in it gives an
// average rate directly; otherwise a second agreeing header is required and the rate is sampled
// across the file. Each candidate overwrites the record, so if none is confirmed the last one
// parsed remains and supplies the estimate.
void parse_mpeg_audio(FILE* f, MetaDataRecord* r) {
  std::vector<uint8_t> buf(kMpegHeadWindow);
  size_t n = read_at(f, 0, buf.data(), buf.size());
  long tag_end = 0;
  if (n >= 10 && std::memcmp(buf.data(), "ID3", 3) == 0 && buf[3] != 0xFF && buf[6] < 0x80 &&
      buf[7] < 0x80 && buf[8] < 0x80 && buf[9] < 0x80) {
    // The size has seven bits per byte and leaves out the 10-byte tag header: bytes 0, 0, 2, 1
    // mean 257, so audio is sought from offset 267.
    tag_end = ((buf[6] << 21) | (buf[7] << 14) | (buf[8] << 7) | buf[9]) + 10;
  }
  // One window from the end of the tag over the whole search range.
  buf.resize(kMpegSearchLimit + kMpegHeadWindow);
  n = read_at(f, tag_end, buf.data(), buf.size());
  const uint64_t file_size = r->file_size;

  MpaHeader reached{};
  bool any = false;
  for (size_t p = 0; p + 4 <= n && p < static_cast<size_t>(kMpegSearchLimit); ++p) {
    MpaHeader h;
    if (!kvo::si::meta::parse_mpa_header(buf.data() + p, &h)) continue;
    reached = h;
    any = true;
    uint64_t pos = static_cast<uint64_t>(tag_end) + p;
    // Guards the unsigned subtraction, which would wrap if the position lay beyond the recorded
    // size.
    uint64_t audio_bytes = file_size > pos ? file_size - pos : 0;
    r->sample_rate = h.sample_rate;
    r->channels = h.mode == 3 ? 1 : 2;
    // These are WAVE format tags, the same kind of number that parse_wav copies from its file.
    r->codec = h.layer == 3 ? 0x55 : 0x50;
    r->start_position = static_cast<uint32_t>(pos);

    uint32_t frames = vbr_frame_count(buf.data(), n, p, h);
    if (frames != 0) {
      r->bitrate_type = 1;
      // Audio bits divided by playing time, where the time is frames x samples per frame / sample
      // rate. 4,000,000 bytes at 44,100 Hz with 10,000 frames of 1,152 samples give 122,500 bit/s.
      r->bit_rate = static_cast<uint32_t>(audio_bytes * 8 * h.sample_rate /
                                          (static_cast<uint64_t>(frames) * h.samples_per_frame));
      r->duration_ms = duration_ms(audio_bytes, r->bit_rate);
      return;
    }
    size_t next = p + static_cast<size_t>(h.frame_length);
    MpaHeader h2;
    // Stricter than sample_bitrate: a successor outside the buffer rejects the candidate, since
    // this frame becomes the reference for all samples.
    if (next + 4 > n || !kvo::si::meta::parse_mpa_header(buf.data() + next, &h2) ||
        !mpa_headers_agree(h, h2))
      continue;
    // An agreeing pair: average the bit rate over 20 places of the file.
    uint64_t sum = 0, count = 0;
    for (int i = 0; i < 10; ++i) {
      long offset = static_cast<long>(pos + audio_bytes * i / 10);
      // Two reads, 2,048 bytes apart, at each tenth of the audio; reads without a usable frame are
      // left out of the average.
      for (long shift : {0L, 2048L}) {
        int kbps = sample_bitrate(f, offset + shift, h);
        if (kbps) sum += kbps, ++count;
      }
    }
    // Multiplying before dividing keeps part of the fraction: 385 kbit/s over three samples gives
    // 128,333 bit/s. With no samples, the first frame's own rate is used.
    r->bit_rate = count ? static_cast<uint32_t>(sum * 1000 / count) : h.bitrate_kbps * 1000u;
    r->duration_ms = duration_ms(audio_bytes, r->bit_rate);
    return;
  }
  // No frame was confirmed, so the last header parsed serves as a constant-rate estimate; its
  // position and format are already in the record.
  if (any) {
    r->bit_rate = reached.bitrate_kbps * 1000u;
    uint64_t pos = r->start_position;
    r->duration_ms = duration_ms(file_size > pos ? file_size - pos : 0, r->bit_rate);
  }
}

// ---------------------------------------------------------------------- WAV

// Walks the RIFF chunks for "fmt " and "data". Bit rate = channels x bits x
// rate; duration from the data size and the byte rate of the format.
void parse_wav(FILE* f, MetaDataRecord* r) {
  uint8_t head[12];
  if (read_at(f, 0, head, sizeof head) < 12 || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return;
  uint32_t channels = 0, rate = 0, bits = 0, block_align = 0;
  bool have_format = false;
  uint64_t pos = 12;
  // The cap of 64 chunks bounds the walk, and the size test ensures that a whole chunk header lies
  // within the file.
  for (int chunks = 0; chunks < 64 && pos + 8 <= r->file_size; ++chunks) {
    uint8_t ch[8];
    if (read_at(f, static_cast<long>(pos), ch, 8) < 8) return;
    uint32_t size = le32(ch + 4);
    if (std::memcmp(ch, "fmt ", 4) == 0 && size >= 16) {
      uint8_t fmt[16];
      if (read_at(f, static_cast<long>(pos + 8), fmt, 16) < 16) return;
      r->codec = static_cast<uint16_t>(le16(fmt));
      channels = le16(fmt + 2);
      rate = le32(fmt + 4);
      block_align = le16(fmt + 12);
      bits = le16(fmt + 14);
      have_format = true;
      r->channels = static_cast<uint16_t>(channels);
      r->bit_rate = channels * bits * rate;
    } else if (std::memcmp(ch, "data", 4) == 0 && have_format) {
      // A data size larger than the rest of the file is cut to what is there. The loop condition
      // keeps this subtraction from wrapping.
      uint64_t available = r->file_size - (pos + 8);
      uint64_t data = std::min<uint64_t>(size, available);
      r->start_position = static_cast<uint32_t>(pos + 8);
      if (rate != 0) {
        // The block size stated in the file has priority; otherwise it is computed and rounded up,
        // so one channel of 12 bits takes 2 bytes.
        uint64_t byte_rate =
            static_cast<uint64_t>(rate) * (block_align ? block_align : (channels * bits + 7) / 8);
        r->sample_rate = rate;
        if (byte_rate) r->duration_ms = static_cast<uint32_t>(data * 1000 / byte_rate);
      }
      // The first data chunk after a format ends the walk; one that comes before any format is
      // passed over like an unknown chunk.
      return;
    }
    // Chunks are padded to an even length, so a size of 5 advances by 8 + 5 + 1 = 14.
    pos += 8 + static_cast<uint64_t>(size) + (size & 1);
  }
}

// ---------------------------------------------------------------------- ASF

constexpr uint8_t kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
// The identifiers are kept in file byte order, so memcmp can test them directly at the start of an
// object.
constexpr uint8_t kAsfFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                            0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr uint8_t kAsfStreamProperties[16] = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                              0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// Compared at offset 24 of a stream properties object, not at an object's start.
constexpr uint8_t kAsfAudioMedia[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                        0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
// Differs from kAsfHeader only in its first byte.
constexpr uint8_t kAsfContentDescription[16] = {0x33, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t kAsfExtendedContent[16] = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                             0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};

// Stores a UTF-16LE text of `size` bytes (its zero units dropped from the end)
// as 16-bit text of at most `limit` bytes.
void set_utf16(MetaText* t, const uint8_t* p, size_t size, size_t limit) {
  // Rounds down to whole 16-bit units, so the trimming below always looks at complete units.
  size = std::min(size, limit) & ~size_t{1};
  while (size >= 2 && p[size - 2] == 0 && p[size - 1] == 0) size -= 2;
  std::memset(t, 0, sizeof *t);
  std::memcpy(t->bytes, p, size);
  t->length = static_cast<uint16_t>(size);
  t->utf16 = 1;
}

bool utf16_equals(const uint8_t* p, size_t size, const char* ascii) {
  size_t n = std::strlen(ascii);
  if (size < n * 2) return false;
  for (size_t i = 0; i < n; ++i)
    if (p[2 * i] != static_cast<uint8_t>(ascii[i]) || p[2 * i + 1] != 0) return false;
  // The name must end after the ASCII text or continue with a zero unit, so a longer name with the
  // same beginning does not match.
  return size == n * 2 || (size >= n * 2 + 2 && p[2 * n] == 0 && p[2 * n + 1] == 0);
}

// Entries start at offset 26, after the object header and the count. Each holds a name length, the
// name, a type, a value length and the value. An entry that runs past the object ends the walk,
// and fields already stored stay.
void asf_extended_content(const uint8_t* obj, size_t size, MetaDataRecord* r) {
  if (size < 26) return;
  uint32_t count = le16(obj + 24);
  size_t p = 26;
  for (uint32_t i = 0; i < count; ++i) {
    if (p + 2 > size) return;
    size_t name_len = le16(obj + p);
    if (p + 2 + name_len + 4 > size) return;
    const uint8_t* name = obj + p + 2;
    uint32_t type = le16(obj + p + 2 + name_len);
    size_t value_len = le16(obj + p + 4 + name_len);
    // For an entry at 26 with a 16-byte name, the type is at 44, the value length at 46 and the
    // value at 48.
    size_t value_at = p + 6 + name_len;
    if (value_at + value_len > size) return;
    const uint8_t* value = obj + value_at;
    // Moved on before the name tests, so every continue below already points to the next entry.
    p = value_at + value_len;
    // Tested before the type filter, because a picture is not a string value; only its presence is
    // recorded.
    if (utf16_equals(name, name_len, "WM/Picture")) {
      r->album_art = 1;
      continue;
    }
    if (type != 0) continue;  // string values only
    if (utf16_equals(name, name_len, "WM/AlbumTitle")) {
      set_utf16(&r->album_name, value, value_len, 252);
    } else if (utf16_equals(name, name_len, "WM/Genre")) {
      set_utf16(&r->genre, value, value_len, 252);
    } else if (utf16_equals(name, name_len, "WM/AlbumArtist")) {
      set_utf16(&r->album_artist, value, value_len, 252);
    } else if (utf16_equals(name, name_len, "WM/TrackNumber")) {
      unsigned track = 0;
      // Reads at most two digits and stops at anything else, so "7/12" gives 7.
      for (size_t k = 0; k + 1 < value_len && k < 4; k += 2)
        if (value[k] >= '0' && value[k] <= '9' && value[k + 1] == 0)
          track = track * 10 + (value[k] - '0');
        else
          break;
      r->track = static_cast<uint16_t>(track);
    } else if (utf16_equals(name, name_len, "WM/Year") ||
               (utf16_equals(name, name_len, "WM/OriginalReleaseYear") && !r->release_date[0])) {
      // WM/Year replaces an earlier date, while WM/OriginalReleaseYear only fills an empty one.
      // Units with a nonzero high byte are stored as '?'.
      size_t k = 0;
      for (; k < sizeof r->release_date - 1 && 2 * k + 1 < value_len && value[2 * k]; ++k)
        r->release_date[k] = value[2 * k + 1] == 0 ? static_cast<char>(value[2 * k]) : '?';
      r->release_date[k] = '\0';
    }
  }
}

// Walks the header objects inside work, whose size limits how much of the header is read. The file
// size is taken out of the record at the start, so both exits must put it back.
void parse_asf(FILE* f, MetaDataRecord* r, std::vector<uint8_t>& work) {
  uint64_t file_size = r->file_size;
  r->file_size = 0;  // not known to the walk
  uint8_t head[30];
  if (file_size < 128 || read_at(f, 0, head, sizeof head) < 30 ||
      std::memcmp(head, kAsfHeader, 16) != 0) {
    r->file_size = static_cast<uint32_t>(file_size);
    return;
  }
  uint64_t header_size = le64(head + 16);
  size_t want = static_cast<size_t>(std::min<uint64_t>(header_size, work.size()));
  size_t n = read_at(f, 0, work.data(), want);
  const uint8_t* buf = work.data();
  // The first inner object follows the header's 30 bytes.
  size_t pos = 30;
  while (pos + 24 <= n) {
    const uint8_t* obj = buf + pos;
    uint64_t size = le64(obj + 16);
    // An object needs 24 bytes for its identifier and size and must end inside the buffer. If it
    // does not, the walk moves one byte and tries again, which also guarantees progress when the
    // size is 0.
    if (size < 24 || size > n - pos) {
      ++pos;
      continue;
    }
    if (std::memcmp(obj, kAsfFileProperties, 16) == 0 && size >= 104) {
      uint64_t play = le64(obj + 64), preroll = le64(obj + 80);
      // Play time counts 100 ns units, while preroll is already in milliseconds: 1,830,000,000
      // gives 183,000 ms, and a preroll of 3,000 leaves 180,000.
      uint64_t ms = play / 10000;
      r->duration_ms = static_cast<uint32_t>(ms > preroll ? ms - preroll : 0);
      r->bit_rate = le32(obj + 100);
    } else if (std::memcmp(obj, kAsfStreamProperties, 16) == 0 && size >= 78 + 8 &&
               std::memcmp(obj + 24, kAsfAudioMedia, 16) == 0) {
      // Tag, channel count and sample rate occupy the first eight bytes of the format data.
      if (le32(obj + 64) >= 8) {
        r->codec = static_cast<uint16_t>(le16(obj + 78));
        r->channels = static_cast<uint16_t>(le16(obj + 80));
        r->sample_rate = le32(obj + 82);
      }
    } else if (std::memcmp(obj, kAsfContentDescription, 16) == 0 && size >= 34) {
      size_t title = le16(obj + 24), author = le16(obj + 26);
      // Five 2-byte lengths fill offsets 24 to 33. The title starts at 34 and the author directly
      // behind it, so both lengths are checked together.
      if (34 + title + author <= size) {
        set_utf16(&r->name, obj + 34, title, 252);
        set_utf16(&r->artist, obj + 34 + title, author, 252);
      }
    } else if (std::memcmp(obj, kAsfExtendedContent, 16) == 0) {
      asf_extended_content(obj, static_cast<size_t>(size), r);
    } else {
      pos += static_cast<size_t>(size);
      continue;
    }
    pos += static_cast<size_t>(size);
  }
  r->file_size = static_cast<uint32_t>(file_size);
}

// ---------------------------------------------------------------------- ID3

void set_text(MetaText* t, const uint8_t* p, size_t size, bool utf16) {
  // Leaves the last byte unused, so the memset below guarantees a zero after single-byte text.
  size = std::min<size_t>(size, META_ID3_TEXT_SIZE - 1);
  if (utf16) size &= ~size_t{1};
  std::memset(t, 0, sizeof *t);
  std::memcpy(t->bytes, p, size);
  t->length = static_cast<uint16_t>(size);
  t->utf16 = utf16;
}

// The first byte of a frame names the encoding. Encoding 0 stops at a zero or after 40 bytes,
// encoding 1 loses its byte order mark and is kept as 16-bit text in file order, and other values
// stop at the first zero byte. An empty frame leaves the field as it was.
void id3_text_frame(const uint8_t* p, size_t size, MetaText* t) {
  if (size < 1) return;
  uint8_t encoding = p[0];
  const uint8_t* text = p + 1;
  size_t len = size - 1;
  if (encoding == 0) {
    len = std::min<size_t>(strnlen(reinterpret_cast<const char*>(text), len), 40);
    set_text(t, text, len, false);
  } else if (encoding == 1) {
    if (len >= 2 && ((text[0] == 0xFF && text[1] == 0xFE) || (text[0] == 0xFE && text[1] == 0xFF)))
      text += 2, len -= 2;
    set_text(t, text, len, true);
  } else {
    set_text(t, text, strnlen(reinterpret_cast<const char*>(text), len), false);
  }
}

}  // namespace

// Compares the end of the name without regard to case, so "SONG.Mp3" gives 16. Null and unknown
// names give 0, the same number as ".avi".
extern "C" int MetaDB_MediaType(const char* name) {
  if (!name) return 0;
  std::string up = upper(name);
  for (const ExtensionRow& row : kExtensions) {
    std::string ext = upper(row.ext);
    if (up.size() >= ext.size() && up.compare(up.size() - ext.size(), ext.size(), ext) == 0)
      return row.type;
  }
  return 0;
}

extern "C" const MetaDataRecord* PROFILE_GetMetaDataRecord(void) { return &g_record; }

extern "C" int PROFILE_GetMetaData(const char* path) {
  // Cleared before any check, so a failed call leaves an empty record, not the previous file's
  // data.
  std::memset(&g_record, 0, sizeof g_record);
  if (!path) return 0;
  int type = MetaDB_MediaType(path);
  FILE* f = KVO_fopen(path, "r");
  if (!f) {
    std::printf("In %s : %s open error\n", "PROFILE_GetMetaData", path);
    return 0;
  }
  std::vector<uint8_t> work;
  int result = 0;
  long size = -1;
  if (KVO_fseek(f, 0, SEEK_END) == 0) size = KVO_ftell(f);
  KVO_fseek(f, 0, SEEK_SET);
  if (size > 0) {
    // The record's size field has 32 bits, so larger files are entered with the maximum.
    g_record.file_size = static_cast<uint32_t>(std::min<long>(size, 0xFFFFFFFFL));
    switch (type) {
      case 16:
      case 18:
        parse_mpeg_audio(f, &g_record);
        // A result of 1 means that a parser ran for this type, not that it found anything.
        result = 1;
        break;
      case 19:
        // The header is read whole, up to the work buffer's size: no more
        // than the file holds.
        work.resize(std::min<size_t>(kWorkBufferSize, static_cast<size_t>(size)));
        parse_asf(f, &g_record, work);
        result = 1;
        break;
      case 20:
        parse_wav(f, &g_record);
        result = 1;
        break;
      default: break;
    }
  }
  KVO_fclose(f);
  return result;
}

// Expects the tag at the start of data and fills only fields whose frames are present. Any
// accepted tag header gives 1, even if no frame is used.
extern "C" int ID3_ReadV2(const unsigned char* data, size_t size, MetaDataRecord* r) {
  if (!data || !r || size < 10 || std::memcmp(data, "ID3", 3) != 0) return 0;
  int version = data[3];
  if (version < 2 || version > 4) return 0;
  if ((data[6] | data[7] | data[8] | data[9]) & 0x80) return 0;
  size_t tag_size = (data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9];
  // The walk ends at the tag or at the buffer, whichever comes first; the stated size leaves out
  // the 10-byte tag header.
  size_t end = std::min(size, tag_size + 10);
  // Version 2 frames have a 3-byte id and a 3-byte size; later ones have a 4-byte id, a 4-byte
  // size and two flag bytes.
  size_t header = version == 2 ? 6 : 10;
  size_t id_len = version == 2 ? 3 : 4;
  size_t p = 10;
  while (p + header <= end) {
    const uint8_t* h = data + p;
    if (h[0] == 0) break;  // padding
    size_t frame;
    if (version == 2) {
      frame = (h[3] << 16) | (h[4] << 8) | h[5];
    } else if (version == 4) {
      // Version 4 uses seven bits per size byte, version 3 all eight: bytes 0, 0, 1, 1 mean 129
      // here but 257 below.
      frame = (h[4] & 0x7F) << 21 | (h[5] & 0x7F) << 14 | (h[6] & 0x7F) << 7 | (h[7] & 0x7F);
    } else {
      frame = be32(h + 4);
    }
    // Written as a subtraction, which cannot wrap because the loop condition holds p + header <=
    // end; adding a huge frame size could overflow where size_t is 32 bits wide.
    if (frame > end - p - header) break;
    const uint8_t* body = h + header;
    auto is = [&](const char* v3, const char* v2) {
      return std::memcmp(h, version == 2 ? v2 : v3, id_len) == 0;
    };
    if (is("TIT2", "TT2"))
      id3_text_frame(body, frame, &r->name);
    else if (is("TPE1", "TP1"))
      id3_text_frame(body, frame, &r->artist);
    else if (is("TCON", "TCO"))
      id3_text_frame(body, frame, &r->genre);
    else if (is("TALB", "TAL"))
      id3_text_frame(body, frame, &r->album_name);
    else if (is("TPE2", "TP2"))
      id3_text_frame(body, frame, &r->album_artist);
    else if (is("TYER", "TYE") && frame > 1) {
      // Skips the encoding byte and copies the rest unconverted, leaving room for the terminator.
      size_t n = std::min<size_t>(frame - 1, sizeof r->release_date - 1);
      std::memcpy(r->release_date, body + 1, n);
      r->release_date[n] = '\0';
    } else if (is("TRCK", "TRK") && frame > 1) {
      unsigned track = 0;
      for (size_t k = 1; k < frame && body[k] >= '0' && body[k] <= '9' && track < 10000; ++k)
        track = track * 10 + (body[k] - '0');
      r->track = static_cast<uint16_t>(track);
    }
    p += header + frame;
  }
  return 1;
}

// Looks for the tag in the last 128 bytes of data, so the buffer must reach to the end of the
// file.
extern "C" int ID3_ReadV1(const unsigned char* data, size_t size, MetaDataRecord* r) {
  if (!data || !r || size < 128) return 0;
  const uint8_t* tag = data + size - 128;
  if (std::memcmp(tag, "TAG", 3) != 0) return 0;
  auto field = [](const uint8_t* p, MetaText* t) {
    size_t n = 30;
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
    // Only fills a field that is still empty, so texts from an earlier ID3_ReadV2 call on the same
    // record take priority.
    if (t->length == 0) set_text(t, p, n, false);
  };
  field(tag + 3, &r->name);
  field(tag + 33, &r->artist);
  return 1;
}
