// Builds transport-stream packets, sections and PES packets for the tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "pipeline/demux/mpeg_demux.h"

namespace kvo::test::ts {

using Bytes = std::vector<uint8_t>;

// A PSI/SI section with the long header and its CRC (section_syntax_indicator 1).
inline Bytes section(uint8_t table_id, uint16_t extension, const Bytes& body, uint8_t version = 0,
                     uint8_t number = 0, uint8_t last = 0) {
  // Counts what follows the length field: 5 header bytes, the body and 4 CRC bytes. A 988-byte
  // body gives 997 and a section of 1000 bytes. Only 12 bits are stored, so a body must not exceed
  // 4086 bytes.
  size_t length = 5 + body.size() + 4;
  Bytes s = {table_id,
             static_cast<uint8_t>(0xB0 | ((length >> 8) & 0x0F)),
             static_cast<uint8_t>(length),
             static_cast<uint8_t>(extension >> 8),
             static_cast<uint8_t>(extension),
             static_cast<uint8_t>(0xC1 | (version << 1)),
             number,
             last};
  s.insert(s.end(), body.begin(), body.end());
  // The length already includes the CRC, so it is covered in its final form. Appending the CRC
  // high byte first makes a CRC over the whole section come to 0.
  uint32_t crc = MpegDemux_crc32(s.data(), s.size());
  for (int k = 3; k >= 0; --k) s.push_back(static_cast<uint8_t>(crc >> (8 * k)));
  return s;
}

// A body of n bytes with a recognisable pattern.
inline Bytes pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  // Stepping by 7 visits all 256 byte values before repeating, so shifted or lost bytes show in a
  // comparison; another seed gives a different body.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

// Spreads a 33-bit timestamp over 5 bytes as 3, 8, 7, 8 and 7 bits, with a marker bit of 1 after
// the first, third and last group. Prefix 2 and t = 90000 give 21 00 05 BF 21 in hex.
inline void put_timestamp(Bytes& b, uint8_t prefix, int64_t t) {
  b.push_back(static_cast<uint8_t>((prefix << 4) | (((t >> 30) & 7) << 1) | 1));
  b.push_back(static_cast<uint8_t>(t >> 22));
  b.push_back(static_cast<uint8_t>(((t >> 15) & 0x7F) << 1 | 1));
  b.push_back(static_cast<uint8_t>(t >> 7));
  b.push_back(static_cast<uint8_t>((t & 0x7F) << 1 | 1));
}

// A PES packet; bounded gives PES_packet_length, else 0.
inline Bytes pes(uint8_t stream_id, const Bytes& es, std::optional<int64_t> pts = std::nullopt,
                 std::optional<int64_t> dts = std::nullopt, bool bounded = true) {
  Bytes h;
  uint8_t flags = pts ? (dts ? 0xC0 : 0x80) : 0;
  h.push_back(0x80);
  h.push_back(flags);
  Bytes opt;
  // The prefix repeats what the flags say: 2 for a PTS alone, 3 for a PTS followed by a DTS, whose
  // own prefix is 1.
  if (pts) put_timestamp(opt, dts ? 3 : 2, *pts);
  if (dts) put_timestamp(opt, 1, *dts);
  h.push_back(static_cast<uint8_t>(opt.size()));
  h.insert(h.end(), opt.begin(), opt.end());
  // PES_packet_length leaves out the first 6 bytes. With a PTS and 500 bytes of data it is 3 + 5 +
  // 500 = 508, and the packet has 514 bytes. The field has 16 bits, so longer packets need bounded
  // = false.
  size_t length = h.size() + es.size();
  Bytes p = {0,
             0,
             1,
             stream_id,
             static_cast<uint8_t>(bounded ? length >> 8 : 0),
             static_cast<uint8_t>(bounded ? length : 0)};
  p.insert(p.end(), h.begin(), h.end());
  p.insert(p.end(), es.begin(), es.end());
  return p;
}

// Settings for one packet(). The defaults give a packet with payload only; a PCR, stuffing,
// discontinuity or force_adaptation adds an adaptation field and shrinks the room for payload.
struct PacketOptions {
  bool unit_start = false;
  std::optional<int64_t> pcr;  // PCR base (90 kHz)
  uint8_t scrambling = 0;
  int adaptation_stuffing = 0;    // extra adaptation field bytes
  bool force_adaptation = false;  // an adaptation field (flags only) even without PCR or stuffing
  bool discontinuity = false;     // discontinuity_indicator (brings an adaptation field)
};

// One packet; the payload must fit (it is padded with 0xFF when shorter).
inline Bytes packet(uint16_t pid, uint8_t cc, const Bytes& payload, const PacketOptions& o = {}) {
  // The PID is not masked, so it must fit 13 bits or it would spill into the flag bits. Byte 3 is
  // filled in later, once it is known whether an adaptation field exists.
  Bytes p = {0x47, static_cast<uint8_t>((o.unit_start ? 0x40 : 0) | (pid >> 8)),
             static_cast<uint8_t>(pid), 0};
  Bytes af;
  if (o.pcr || o.adaptation_stuffing || o.force_adaptation || o.discontinuity) {
    af.push_back(static_cast<uint8_t>((o.pcr ? 0x10 : 0x00) | (o.discontinuity ? 0x80 : 0x00)));
    if (o.pcr) {
      // The 33-bit base takes four bytes and the top bit of the fifth; 0x7E sets the six reserved
      // bits and leaves the 9-bit extension 0. With length and flags bytes the field costs 8
      // bytes.
      int64_t b = *o.pcr;
      af.push_back(static_cast<uint8_t>(b >> 25));
      af.push_back(static_cast<uint8_t>(b >> 17));
      af.push_back(static_cast<uint8_t>(b >> 9));
      af.push_back(static_cast<uint8_t>(b >> 1));
      af.push_back(static_cast<uint8_t>(((b & 1) << 7) | 0x7E));
      af.push_back(0);
    }
    for (int i = 0; i < o.adaptation_stuffing; ++i) af.push_back(0xFF);
  }
  // 1 means payload only, 2 adaptation field only, 3 both.
  uint8_t afc = af.empty() ? 1 : (payload.empty() ? 2 : 3);
  p[3] = static_cast<uint8_t>((o.scrambling << 6) | (afc << 4) | (cc & 0x0F));
  if (!af.empty()) {
    p.push_back(static_cast<uint8_t>(af.size()));
    p.insert(p.end(), af.begin(), af.end());
  }
  p.insert(p.end(), payload.begin(), payload.end());
  // Without payload the adaptation field has to span the rest of the packet, so its length becomes
  // 183 and the added 0xFF bytes count as its stuffing.
  if (afc == 2) {
    p[4] = static_cast<uint8_t>(183);
    p.resize(188, 0xFF);
  }
  // Padding here lands in the payload. That is harmless after a complete section, where 0xFF is
  // stuffing, but in a PES it would be read as data. A payload that is too long is cut off.
  p.resize(188, 0xFF);
  return p;
}

// Packetises units per PID with running continuity counters.
class Mux {
 public:
  // Packets in the order of the calls, so alternating calls for several PIDs interleave them in
  // the stream.
  Bytes out;

  // Sections back to back in one stream with pointer fields.
  void sections(uint16_t pid, const Bytes& sections_bytes) {
    size_t pos = 0;
    bool first = true;
    while (pos < sections_bytes.size()) {
      Bytes payload;
      PacketOptions o;
      // Only the first packet of a call has the unit start flag and a pointer_field, which is 0.
      // It carries 183 section bytes, the following ones 184. Tests that need a pointer in later
      // packets build them through add().
      if (first) {
        o.unit_start = true;
        payload.push_back(0);
        first = false;
      }
      size_t take = std::min(184 - payload.size(), sections_bytes.size() - pos);
      payload.insert(payload.end(), sections_bytes.begin() + static_cast<long>(pos),
                     sections_bytes.begin() + static_cast<long>(pos + take));
      pos += take;
      add(pid, payload, o);
    }
  }

  // A PES in packets; the last one is filled with adaptation stuffing.
  void pes_packets(uint16_t pid, const Bytes& pes_bytes,
                   std::optional<int64_t> pcr = std::nullopt) {
    size_t pos = 0;
    bool first = true;
    while (pos < pes_bytes.size()) {
      PacketOptions o;
      o.unit_start = first;
      size_t room = 184;
      if (first && pcr) {
        o.pcr = pcr;
        room = 184 - 8;
      }
      size_t left = pes_bytes.size() - pos;
      if (left < room) {
        // For a 514-byte PES without PCR, 146 bytes remain for the third packet, so 38 must be
        // filled: a length byte, a flags byte and 36 of stuffing. With a PCR those two bytes are
        // already counted in the 8, so the whole gap is stuffing.
        size_t af_total = room - left;  // bytes the adaptation field must take
        if (o.pcr) {
          o.adaptation_stuffing = static_cast<int>(af_total);
        } else if (af_total == 1) {
          o.adaptation_stuffing = -1;  // length byte only
        } else {
          o.adaptation_stuffing = static_cast<int>(af_total - 2);
        }
      }
      size_t take = std::min(left, room);
      Bytes payload(pes_bytes.begin() + static_cast<long>(pos),
                    pes_bytes.begin() + static_cast<long>(pos + take));
      pos += take;
      first = false;
      // -1 is a marker used only inside this method. packet() writes at least a flags byte into an
      // adaptation field, so a one-byte field needs its own path.
      if (o.adaptation_stuffing == -1) {
        add_raw_af0(pid, payload, o.unit_start);
      } else if (o.adaptation_stuffing > 0 && !o.pcr) {
        add_stuffed(pid, payload, o.unit_start, static_cast<size_t>(o.adaptation_stuffing));
      } else {
        add(pid, payload, o);
      }
    }
  }

  void add(uint16_t pid, const Bytes& payload, const PacketOptions& o) {
    Bytes p = packet(pid, next_cc(pid, !payload.empty()), payload, o);
    out.insert(out.end(), p.begin(), p.end());
  }

  // Returns the counter for this packet and then advances it modulo 16. A packet without payload
  // does not advance it, as the transport stream rules require. A PID seen for the first time
  // starts at 0.
  uint8_t next_cc(uint16_t pid, bool payload = true) {
    uint8_t& c = cc_[pid];
    uint8_t v = c;
    if (payload) c = static_cast<uint8_t>((c + 1) & 0x0F);
    return v;
  }

 private:
  // Adaptation field of length 0 (one byte) in front of a 183-byte payload.
  void add_raw_af0(uint16_t pid, const Bytes& payload, bool unit_start) {
    // No padding follows, so the payload must be exactly 183 bytes: 4 + 1 + 183 = 188.
    Bytes p = {0x47, static_cast<uint8_t>((unit_start ? 0x40 : 0) | (pid >> 8)),
               static_cast<uint8_t>(pid), static_cast<uint8_t>(0x30 | next_cc(pid)), 0};
    p.insert(p.end(), payload.begin(), payload.end());
    out.insert(out.end(), p.begin(), p.end());
  }
  // Adaptation field of 1 + 1 + stuffing bytes in front of the payload.
  void add_stuffed(uint16_t pid, const Bytes& payload, bool unit_start, size_t stuffing) {
    // The caller must choose stuffing so that 6 + stuffing + payload is 188; nothing here pads or
    // cuts the packet.
    Bytes p = {0x47,
               static_cast<uint8_t>((unit_start ? 0x40 : 0) | (pid >> 8)),
               static_cast<uint8_t>(pid),
               static_cast<uint8_t>(0x30 | next_cc(pid)),
               static_cast<uint8_t>(1 + stuffing),
               0x00};
    p.insert(p.end(), stuffing, 0xFF);
    p.insert(p.end(), payload.begin(), payload.end());
    out.insert(out.end(), p.begin(), p.end());
  }
  // Next continuity counter per PID. It lives as long as the Mux, so later calls for a PID
  // continue its sequence, while a new Mux starts again at 0.
  std::map<uint16_t, uint8_t> cc_;
};

}  // namespace kvo::test::ts
