/*
 * Turns file bytes already in memory into caption PES data fields, along two separate paths. An
 * elementary-stream dump is cut by walking the size fields of its data groups. A transport stream
 * is read packet by packet in one pass: the PAT gives the PMT PID, the PMT gives the caption PID
 * unless the caller named one, and the payloads of that PID are joined into PES packets whose
 * headers are then stripped. Caption packets that come before the PMT are therefore kept only when
 * the PID was given.
 */
#include "captions/parser/caption_stream_reader.h"

#include <cstdio>
#include <map>

#include "common/kvo_ts_packet.h"

namespace kvo::captions {

namespace {

constexpr int kPacket = 188;

struct Section {
  std::vector<uint8_t> bytes;
  bool started = false;
};

// Collects one section per PID from packets; returns true when one is whole.
bool feed_section(Section& s, const uint8_t* payload, int len, bool unit_start) {
  // A payload that starts a unit opens with a pointer byte counting the bytes to skip before the
  // new section; starting one discards what was gathered so far.
  if (unit_start) {
    if (len < 1) return false;
    int ptr = payload[0];
    if (1 + ptr > len) return false;
    s.bytes.assign(payload + 1 + ptr, payload + len);
    s.started = true;
  } else if (s.started) {
    s.bytes.insert(s.bytes.end(), payload, payload + len);
  }
  if (!s.started || s.bytes.size() < 3) return false;
  // The 12-bit length counts what follows the first 3 bytes: B0 0D gives 13, so the whole section
  // is 16 bytes.
  size_t total = 3 + (((s.bytes[1] & 0x0F) << 8) | s.bytes[2]);
  if (s.bytes.size() < total) return false;
  // Cuts off the stuffing after the section. Clearing started makes further packets wait for the
  // next unit start, while the bytes stay for the caller to read.
  s.bytes.resize(total);
  s.started = false;
  return true;
}

bool pes_payload(const std::vector<uint8_t>& pes, CaptionPes* out) {
  if (pes.size() < 9 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || pes[3] != 0xBD) return false;
  size_t packet_length = (pes[4] << 8) | pes[5];
  // A packet length of 0 leaves the size open, so everything gathered counts. Otherwise surplus
  // bytes are dropped, and a PES shorter than its stated length is refused.
  size_t end = packet_length ? 6 + packet_length : pes.size();
  if (end > pes.size()) return false;
  size_t header_len = pes[8];
  size_t start = 9 + header_len;
  if (start > end) return false;
  // The 33-bit PTS is spread over 5 bytes with marker bits between its parts and ticks at 90 kHz:
  // 21 00 05 BF 21 gives 90000, which is 1000 ms. Without one, pts_ms keeps its -1.
  if ((pes[7] & 0x80) && header_len >= 5) {
    const uint8_t* p = &pes[9];
    int64_t pts = (static_cast<int64_t>(p[0] & 0x0E) << 29) | (p[1] << 22) | ((p[2] & 0xFE) << 14) |
                  (p[3] << 7) | (p[4] >> 1);
    out->pts_ms = pts / 90;
  }
  out->data.assign(pes.begin() + start, pes.begin() + end);
  return true;
}

}  // namespace

// Replaces the contents of out, but leaves them untouched when the file can't be opened.
bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  out->clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

std::vector<CaptionPes> split_caption_es(const std::vector<uint8_t>& file) {
  // A data field starts with data_identifier 0x80 or 0x81, private_stream_id
  // 0xFF and a header length byte whose reserved high bits are all set; a
  // data field may carry more than one data group (the sample broadcasts send
  // a management group and a statement group in one PES).
  auto starts_field = [&](size_t at) {
    return at + 3 <= file.size() && (file[at] == 0x80 || file[at] == 0x81) &&
           file[at + 1] == 0xFF && (file[at + 2] & 0xF0) == 0xF0;
  };
  // The end of the data group at `at` (header, data, CRC), or 0 when it is cut.
  auto group_end = [&](size_t at) -> size_t {
    if (at + 5 > file.size()) return 0;
    // The size field is in the group's fourth and fifth bytes: with 00 0A there, the group takes 5
    // + 10 + 2 = 17 bytes.
    size_t end = at + 5 + ((file[at + 3] << 8) | file[at + 4]) + 2;
    return end <= file.size() ? end : 0;
  };
  std::vector<CaptionPes> out;
  size_t pos = 0;
  while (pos + 3 <= file.size()) {
    size_t header = file[pos + 2] & 0x0F;
    size_t end = group_end(pos + 3 + header);
    if (end == 0) break;
    // Groups carry no marker of their own, so whatever follows a group and doesn't look like a new
    // data field is taken as another group of the same field.
    while (end < file.size() && !starts_field(end)) {
      size_t next = group_end(end);
      if (next == 0) break;
      end = next;
    }
    CaptionPes p;
    p.data.assign(file.begin() + pos, file.begin() + end);
    out.push_back(std::move(p));
    pos = end;
  }
  return out;
}

bool read_caption_ts(const std::vector<uint8_t>& file, int pid, TsCaptions* out,
                     std::string* error) {
  *out = TsCaptions{};
  if (file.size() < kPacket || file[0] != kvo::ts::kSyncByte) {
    if (error) *error = "not a transport stream";
    return false;
  }
  std::map<int, Section> sections;
  int pmt_pid = -1;
  int caption_pid = pid;
  std::vector<uint8_t> pes;
  bool in_pes = false;
  for (size_t off = 0; off + kPacket <= file.size(); off += kPacket) {
    const uint8_t* p = &file[off];
    kvo::ts::PacketHeader h;
    if (!kvo::ts::read_header({p, kvo::ts::kPacketSize}, h) || h.payload_size() == 0) continue;
    const int this_pid = h.pid;
    const bool start = h.payload_unit_start;
    const uint8_t* payload = p + h.payload_offset;
    const int len = static_cast<int>(h.payload_size());
    // Tested before the tables, so a PID given by the caller is collected from the first packet
    // on, without waiting for a PMT.
    if (this_pid == caption_pid && caption_pid >= 0) {
      if (start) {
        // A PES is closed only by the start of the next one, which also covers those with an open
        // length; the last is closed after the loop.
        if (in_pes) {
          CaptionPes cp;
          if (pes_payload(pes, &cp)) out->pes.push_back(std::move(cp));
        }
        pes.assign(payload, payload + len);
        in_pes = true;
      } else if (in_pes) {
        pes.insert(pes.end(), payload, payload + len);
      }
      continue;
    }
    if (this_pid == 0 && pmt_pid < 0) {
      Section& s = sections[0];
      if (feed_section(s, payload, len, start) && s.bytes[0] == 0x00) {
        for (size_t i = 8; i + 4 <= s.bytes.size() - 4; i += 4) {
          int program = (s.bytes[i] << 8) | s.bytes[i + 1];
          // Program 0 points to the network information table, not to a PMT, so it is passed over.
          if (program != 0) {
            pmt_pid = ((s.bytes[i + 2] & 0x1F) << 8) | s.bytes[i + 3];
            break;
          }
        }
      }
    } else if (this_pid == pmt_pid) {
      Section& s = sections[pmt_pid];
      if (!feed_section(s, payload, len, start) || s.bytes[0] != 0x02 || out->component_tag >= 0)
        continue;
      const auto& b = s.bytes;
      // 12 header bytes and 4 CRC bytes are the least a PMT holds; this also keeps the size minus
      // 4 below from wrapping.
      if (b.size() < 16) continue;
      size_t info_len = ((b[10] & 0x0F) << 8) | b[11];
      size_t i = 12 + info_len;
      int fallback = -1;
      while (i + 5 <= b.size() - 4) {
        int type = b[i];
        int es_pid = ((b[i + 1] & 0x1F) << 8) | b[i + 2];
        size_t es_len = ((b[i + 3] & 0x0F) << 8) | b[i + 4];
        // Descriptors are held within the section, short of its CRC, even when the stated length
        // runs further.
        size_t d = i + 5, dend = std::min(d + es_len, b.size() - 4);
        int tag = -1;
        bool arib_caption = false;
        while (d + 2 <= dend) {
          int dt = b[d], dl = b[d + 1];
          if (d + 2 + dl > dend) break;
          if (dt == 0x52 && dl >= 1) tag = b[d + 2];
          if (dt == 0xFD && dl >= 2 && ((b[d + 2] << 8) | b[d + 3]) == 0x0008) arib_caption = true;
          d += 2 + dl;
        }
        if (type == 0x06) {
          bool caption_tag = (tag >= 0x30 && tag <= 0x37) || tag == 0x87;
          if (pid >= 0 && es_pid == pid) out->component_tag = tag;
          if (pid < 0 && caption_pid < 0 && caption_tag) {
            caption_pid = es_pid;
            out->component_tag = tag;
          }
          if (arib_caption && fallback < 0) fallback = es_pid;
        }
        i += 5 + es_len;
      }
      // Applied only after the whole stream loop, so a matching component tag wins even when it is
      // listed after a stream known just by its data component. The component tag then stays -1.
      if (caption_pid < 0 && fallback >= 0) caption_pid = fallback;
    }
  }
  if (in_pes) {
    CaptionPes cp;
    if (pes_payload(pes, &cp)) out->pes.push_back(std::move(cp));
  }
  out->pid = caption_pid;
  // Happens only when no PID was given; a requested PID succeeds even if no PES was found on it.
  if (caption_pid < 0) {
    if (error) *error = "no caption stream in the first PMT";
    return false;
  }
  return true;
}

}  // namespace kvo::captions
