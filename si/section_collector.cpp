#include "si/section_collector.h"

#include <array>

#include "common/kvo_crc.h"
#include "common/kvo_ts_packet.h"

namespace kvo::si {

namespace {

size_t section_size(const uint8_t* p) { return 3 + (((p[1] & 0x0F) << 8) | p[2]); }

}  // namespace

bool section_has_crc(const uint8_t* p) {
  uint8_t tid = p[0];
  return !(tid == 0x70 || tid == 0x71 || tid == 0x72 || tid == 0x7E);
}

uint32_t section_crc32(std::span<const uint8_t> bytes) { return kvo::crc::mpeg_crc32(bytes); }

std::vector<std::span<const uint8_t>> split_sections(std::span<const uint8_t> bytes) {
  std::vector<std::span<const uint8_t>> out;
  size_t pos = 0;
  while (pos + 3 <= bytes.size() && bytes[pos] != 0xFF) {
    size_t n = section_size(bytes.data() + pos);
    if (pos + n > bytes.size()) break;
    out.push_back(bytes.subspan(pos, n));
    pos += n;
  }
  return out;
}

void SectionCollector::emit(uint16_t pid, Assembly& a) {
  a.active = false;
  const uint8_t* p = a.data.data();
  size_t n = section_size(p);
  if (section_has_crc(p) && section_crc32({p, n}) != 0) {
    ++crc_errors_;
  } else {
    ++sections_;
    sink_(pid, {p, n});
  }
  a.data.erase(a.data.begin(), a.data.begin() + static_cast<long>(n));
}

void SectionCollector::take(uint16_t pid, Assembly& a, const uint8_t* p, size_t n, bool start) {
  if (start) {
    a.data.assign(p, p + n);
    a.active = true;
  } else {
    if (!a.active) return;
    a.data.insert(a.data.end(), p, p + n);
  }
  // Hand over every complete section; stop at stuffing.
  while (a.active && a.data.size() >= 3) {
    if (a.data[0] == 0xFF) {
      a.active = false;
      a.data.clear();
      return;
    }
    size_t need = section_size(a.data.data());
    if (a.data.size() < need) return;
    emit(pid, a);
    if (!a.data.empty()) a.active = true;
  }
}

void SectionCollector::feed_packet(std::span<const uint8_t> pkt) {
  kvo::ts::PacketHeader h;
  if (!kvo::ts::read_header(pkt, h)) return;
  if (h.transport_error) return;
  if (h.scrambling != 0) return;  // scrambled: its payload is no section data
  uint16_t pid = h.pid;
  if (pid == kvo::ts::kNullPid) return;
  bool pusi = h.payload_unit_start;
  int cc = h.continuity_counter;
  size_t pos = h.payload_offset;
  if (pos >= 188) return;  // no payload, or a broken adaptation field
  Assembly& a = pids_[pid];
  if (a.pes) return;
  // A unit that opens with a PES start code (never a valid section start: a
  // PAT has its syntax bit set) marks the PID as a stream of PES packets.
  if (pusi && 188 - pos >= 3 && pkt[pos] == 0 && pkt[pos + 1] == 0 && pkt[pos + 2] == 1) {
    a.pes = true;
    a.active = false;
    a.data.clear();
    return;
  }
  if (a.last_cc >= 0 && cc == a.last_cc) return;           // duplicate packet
  if (a.last_cc >= 0 && cc != ((a.last_cc + 1) & 0x0F)) {  // lost packet: drop the partial section
    a.active = false;
    a.data.clear();
  }
  a.last_cc = cc;
  const uint8_t* p = pkt.data() + pos;
  size_t n = 188 - pos;
  if (pusi) {
    size_t pointer = p[0];
    ++p;
    --n;
    if (pointer > n) {
      a.active = false;
      a.data.clear();
      return;
    }
    if (pointer && a.active) take(pid, a, p, pointer, false);
    p += pointer;
    n -= pointer;
    take(pid, a, p, n, true);
  } else {
    take(pid, a, p, n, false);
  }
}

size_t SectionCollector::feed(std::span<const uint8_t> ts) {
  size_t pos = 0;
  while (pos + 188 <= ts.size()) {
    if (ts[pos] != 0x47) {
      ++pos;
      continue;
    }
    feed_packet(ts.subspan(pos, 188));
    pos += 188;
  }
  return pos;
}

}  // namespace kvo::si
