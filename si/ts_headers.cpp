/*
 * Decodes transport packet, PES and SL headers into plain records and tells the caller where the
 * payload starts. The three public PES functions share parse_pes, which a variant steers; the SL
 * variant goes on to call ISDBT_PARSER_ParseSLHeader where the PES header ends. The PES and SL
 * code reads through the caller's bitparser, whose position carries over from one step to the
 * next, so fields must be read in stream order. Output records are reset before they are filled,
 * so absent fields keep their defaults.
 */
#include "si/ts_headers.h"

#include <algorithm>

#include "common/kvo_ts_packet.h"
#include "si/component_cache.h"
#include "si/parser_internal.h"

using namespace kvo::si;
using namespace kvo::si::detail;

namespace {

// Reads a field of up to 64 bits and keeps its low 32 bits.
uint32_t low32(bitparser* bp, int n) {
  // The upper bits come first in the stream and are read just to move past them: for n = 33, one
  // bit is dropped and the next 32 are kept.
  uint32_t v = 0;
  if (n > 32) {
    bits(bp, n - 32);
    n = 32;
  }
  if (n > 0) v = bits(bp, n);
  return v;
}

// kPlain stops after the PTS, while kEx and kSl also read the optional fields behind it. kSl also
// parses the SL header, keeps the PTS in a different scale and may return a negative length.
enum class PesVariant { kPlain, kEx, kSl };

// Returns the number of payload bytes the header declares, or -1 when an argument is missing,
// fewer than 6 bytes are given or the start code is wrong. The kind argument matters to kSl only.
int parse_pes(bitparser* bp, const uint8_t* pes, int size, const uint8_t** payload,
              ISDBT_PES_HEADER* out, PesVariant variant, int kind) {
  if (!bp || !pes || !out || size < 6) return -1;
  *out = ISDBT_PES_HEADER{};
  bitparser_init(bp, pes, static_cast<uint16_t>(std::min(size, 9)));
  if (bits(bp, 24) != 0x000001) return -1;
  out->stream_id = bits(bp, 8);
  out->PES_packet_length = static_cast<uint16_t>(bits(bp, 16));
  // A PES_packet_length of 0 means the length is unspecified, so a window of 184 bytes is assumed,
  // cut to what the buffer holds.
  int count = out->PES_packet_length ? out->PES_packet_length : 184;
  bitparser_init(bp, pes + 6, static_cast<uint16_t>(std::min(count, size - 6)));
  switch (out->stream_id) {
    case 0xBC:
    case 0xBE:
    case 0xBF:
    case 0xF0:
    case 0xF1:
    case 0xF2:
    case 0xF8:
    case 0xFF:
      // Packets with these stream ids have no flags or header length bytes; their payload follows
      // the first 6 bytes directly.
      if (payload) *payload = pes + 6;
      return out->PES_packet_length;
    default: break;
  }
  out->flags1 = bits(bp, 8);
  uint8_t flags2 = bits(bp, 8);
  out->PTS_DTS_flags = flags2 >> 6;
  out->flags2 = flags2 & 0x3F;
  int hdr_len = static_cast<int>(bits(bp, 8));
  const uint8_t* hdr_end = bp->cur + clamp_len(bp, hdr_len);
  if (payload) *payload = pes + 9 + hdr_len;
  // The 3 bytes are the two flag bytes and the header length byte: a packet length of 100 with
  // hdr_len 5 leaves 92. An unspecified length of 0 would give -8 here, which the other variants
  // turn into 0 but kSl keeps.
  int result = out->PES_packet_length - hdr_len - 3;
  if (variant != PesVariant::kSl) result = std::max(result, 0);

  if (hdr_len != 0 && (out->PTS_DTS_flags == 2 || out->PTS_DTS_flags == 3)) {
    if (variant == PesVariant::kSl) {
      if (out->PTS_DTS_flags == 2) {
        bits(bp, 4);
        uint32_t hi = bits(bp, 3);
        bits(bp, 1);
        uint32_t mid = bits(bp, 15);
        bits(bp, 1);
        uint32_t lo = bits(bp, 15);
        bits(bp, 1);
        out->PTS = (hi << 30) | (mid << 15) | lo;  // low 32 bits of the 33
      }
    } else {
      bits(bp, 4);
      uint32_t hi = bits(bp, 3);
      bits(bp, 1);
      uint32_t mid = bits(bp, 15);
      bits(bp, 1);
      uint32_t lo = bits(bp, 15);
      bits(bp, 1);
      // Bits 32..1 of the 33-bit value.
      out->PTS = (hi << 29) | (mid << 14) | (lo >> 1);
      // Steps over the 5-byte DTS so that the optional fields below are read from their own
      // position.
      if (variant == PesVariant::kEx && out->PTS_DTS_flags == 3) skip(bp, 5);
    }
  }
  if (variant != PesVariant::kPlain) {
    if (out->flags2 & 0x20) {  // ESCR
      bits(bp, 2);
      uint32_t a = bits(bp, 3);
      bits(bp, 1);
      uint32_t b = bits(bp, 15);
      bits(bp, 1);
      uint32_t c = bits(bp, 15);
      bits(bp, 1);
      out->ESCR_base = (a << 30) | (b << 15) | c;
      out->ESCR_extension = static_cast<uint16_t>(bits(bp, 9));
      bits(bp, 1);
    }
    if (out->flags2 & 0x10) {  // ES rate
      bits(bp, 1);
      out->ES_rate = bits(bp, 22);
      bits(bp, 1);
    }
    if (out->flags2 & 0x08) bits(bp, 8);  // DSM trick mode
    if (out->flags2 & 0x04) bits(bp, 8);  // additional copy info
    if (out->flags2 & 0x02) out->PES_CRC = static_cast<uint16_t>(bits(bp, 16));
  }
  if (variant == PesVariant::kSl) {
    // Moves to the declared end of the PES header however many optional fields were read, which
    // also passes any stuffing bytes.
    seek(bp, hdr_end);
    const uint8_t* sl_payload = nullptr;
    int sl_len = ISDBT_PARSER_ParseSLHeader(bp, bp->cur, &sl_payload, ISDBT_COMP_GetSLConfig(kind),
                                            &out->sl);
    // An SL header of length 0 leaves the payload pointer and length as the PES header set them.
    if (sl_len > 0) {
      result -= sl_len;
      if (payload) *payload = sl_payload;
    }
    // For this kind, 4 more bytes after the SL header are kept out of the payload. With 92 bytes
    // left and a 3-byte SL header, the result is 92 - 3 - 4 = 85.
    if (kind == 1) {
      bits(bp, 32);
      result -= 4;
      if (payload && *payload) *payload += 4;
    }
  }
  return result;
}

}  // namespace

int ISDBT_PARSER_ParseTSHeader(bitparser* bp, const uint8_t* packet, const uint8_t** payload,
                               ISDBT_TS_HEADER* out) {
  if (!bp) return 1;
  if (!packet || !out) return -1;
  *out = ISDBT_TS_HEADER{};
  // The packet is taken as found: the caller has aligned it on its sync byte.
  kvo::ts::PacketHeader h;
  kvo::ts::read_header_fields(packet, h);
  out->transport_error_indicator = h.transport_error;
  out->payload_unit_start_indicator = h.payload_unit_start;
  out->transport_scrambling_control = h.scrambling;
  out->adaptation_field_control = static_cast<uint8_t>((packet[3] >> 4) & 3);
  out->continuity_counter = h.continuity_counter;
  if (payload) *payload = packet + 4;
  if (h.has_adaptation) {
    out->adaptation_field_length = h.adaptation_length;
    // A field running past the packet leaves no payload.
    if (payload)
      *payload = packet + (h.adaptation_ok ? 5 + h.adaptation_length : kvo::ts::kPacketSize);
    const uint8_t flags = h.adaptation_flags;
    out->discontinuity_indicator = h.discontinuity;
    out->random_access_indicator = h.random_access;
    out->elementary_stream_priority_indicator = h.es_priority;
    out->PCR_flag = (flags >> 4) & 1;
    out->OPCR_flag = (flags >> 3) & 1;
    out->splicing_point_flag = (flags >> 2) & 1;
    // The record keeps a clock as found: base bits 32..1, base bit 0 and the
    // extension, with the position of the byte holding base bit 0.
    auto split = [packet](uint8_t at, uint32_t& hi, uint8_t& lo, uint8_t& pos, uint16_t& ext) {
      const uint8_t* c = packet + at;
      hi = uint32_t{c[0]} << 24 | uint32_t{c[1]} << 16 | uint32_t{c[2]} << 8 | c[3];
      // Byte 4 holds base bit 0 at the top, 6 reserved bits, then the extension's highest bit:
      // 0x81 followed by 0x10 gives lo 1 and ext 0x110 = 272.
      lo = c[4] >> 7;
      pos = static_cast<uint8_t>(at + 4);
      ext = static_cast<uint16_t>((c[4] & 1) << 8 | c[5]);
    };
    if (h.has_pcr)
      split(h.pcr_offset, out->pcr_base_hi, out->pcr_base_lo, out->pcr_pos, out->pcr_ext);
    if (h.has_opcr)
      split(h.opcr_offset, out->opcr_base_hi, out->opcr_base_lo, out->opcr_pos, out->opcr_ext);
    if (h.has_splice_countdown) out->splice_countdown = static_cast<uint8_t>(h.splice_countdown);
  }
  return h.pid;
}

int ISDBT_PARSER_ParsePESHeader(bitparser* bp, const uint8_t* pes, int size,
                                const uint8_t** payload, ISDBT_PES_HEADER* out) {
  return parse_pes(bp, pes, size, payload, out, PesVariant::kPlain, 0);
}

int ISDBT_PARSER_ParsePESHeaderEx(bitparser* bp, const uint8_t* pes, int size,
                                  const uint8_t** payload, ISDBT_PES_HEADER* out) {
  return parse_pes(bp, pes, size, payload, out, PesVariant::kEx, 0);
}

int ISDBT_PARSER_ParseSLPESHeader(bitparser* bp, const uint8_t* pes, int size,
                                  const uint8_t** payload, ISDBT_PES_HEADER* out, int kind) {
  return parse_pes(bp, pes, size, payload, out, PesVariant::kSl, kind);
}

// Returns the header's length in whole bytes, or -1 without a parser or output record. The stream
// does not describe its own layout: cfg decides which fields exist and how wide they are, so a
// wrong configuration shifts everything after the first difference.
int ISDBT_PARSER_ParseSLHeader(bitparser* bp, const uint8_t* start, const uint8_t** payload,
                               const ISDBT_SL_CONFIG* cfg, ISDBT_SL_HEADER* out) {
  if (!bp) return -1;
  if (!out) return -1;
  *out = ISDBT_SL_HEADER{};
  if (start != bp->cur) seek(bp, start);
  // Measures the length from where the parser really stands after the seek.
  start = bp->cur;
  ISDBT_SL_CONFIG none{};
  const ISDBT_SL_CONFIG& c = cfg ? *cfg : none;
  if (c.useAccessUnitStartFlag) out->accessUnitStartFlag = bits(bp, 1);
  if (c.useAccessUnitEndFlag) out->accessUnitEndFlag = bits(bp, 1);
  if (c.OCRLength) out->OCRflag = bits(bp, 1);
  if (c.useIdleFlag) out->idleFlag = bits(bp, 1);
  if (c.usePaddingFlag) {
    out->paddingFlag = bits(bp, 1);
    if (out->paddingFlag) out->paddingBits = bits(bp, 3);
  }
  // An idle packet, or one with the padding flag set and paddingBits 0, carries no payload, so
  // these fields are absent. Nonzero paddingBits leave them in place.
  if (!out->idleFlag && !(out->paddingFlag && out->paddingBits == 0)) {
    if (c.packetSeqNumLength) out->packetSequenceNumber = low32(bp, c.packetSeqNumLength);
    if (out->OCRflag) out->OCR = low32(bp, c.OCRLength);
    // Time stamps, length and bitrate come only with the start of an access unit. Their flags all
    // precede the values, so the flags must be read first.
    if (out->accessUnitStartFlag) {
      if (c.useRandomAccessPointFlag) out->randomAccessPointFlag = bits(bp, 1);
      if (c.AU_seqNumLength) out->AU_sequenceNumber = low32(bp, c.AU_seqNumLength);
      if (c.useTimeStampsFlag) {
        out->decodingTimeStampFlag = bits(bp, 1);
        out->compositionTimeStampFlag = bits(bp, 1);
      }
      if (c.instantBitrateLength) out->instantBitrateFlag = bits(bp, 1);
      if (out->decodingTimeStampFlag) out->decodingTimeStamp = low32(bp, c.timeStampLength);
      if (out->compositionTimeStampFlag) out->compositionTimeStamp = low32(bp, c.timeStampLength);
      if (c.AU_Length) out->accessUnitLength = low32(bp, c.AU_Length);
      if (out->instantBitrateFlag) out->instantBitrate = low32(bp, c.instantBitrateLength);
    }
  }
  if (c.degradationPriorityLength)
    out->degradationPriority = low32(bp, c.degradationPriorityLength);
  // The payload starts on a byte boundary: 11 header bits give a length of 2.
  if (bp->bit_pos != 0) seek(bp, bp->cur + 1);  // to the next byte boundary
  int len = static_cast<int>(bp->cur - start);
  if (payload) *payload = bp->cur;
  return len;
}
