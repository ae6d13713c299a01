// Header parsers below the section layer: TS packet header, PES header (three
// variants) and the ISO/IEC 14496-1 SL packet header.
#pragma once

#include <cstdint>

#include "si/si_tables.h"

struct bitparser;

struct ISDBT_TS_HEADER {
  uint8_t transport_error_indicator, payload_unit_start_indicator, transport_scrambling_control;
  uint8_t adaptation_field_control, adaptation_field_length, continuity_counter;
  uint8_t discontinuity_indicator, elementary_stream_priority_indicator, random_access_indicator;
  uint8_t PCR_flag, OPCR_flag, splicing_point_flag;
  uint8_t splice_countdown;
  uint32_t pcr_base_hi;  // PCR base bits 32..1
  uint8_t pcr_base_lo;   // PCR base bit 0
  uint8_t pcr_pos;       // byte position in the packet after the PCR
  uint16_t pcr_ext;
  uint32_t opcr_base_hi;
  uint8_t opcr_base_lo;
  uint8_t opcr_pos;
  uint16_t opcr_ext;
};

struct ISDBT_SL_HEADER {
  uint8_t accessUnitStartFlag, accessUnitEndFlag, OCRflag, idleFlag, paddingFlag, paddingBits;
  uint8_t randomAccessPointFlag, decodingTimeStampFlag, compositionTimeStampFlag,
      instantBitrateFlag;
  uint32_t packetSequenceNumber, degradationPriority, AU_sequenceNumber, OCR;
  uint32_t decodingTimeStamp, compositionTimeStamp, accessUnitLength, instantBitrate;
};

struct ISDBT_PES_HEADER {
  uint8_t stream_id;
  uint8_t flags1;  // first flag byte after the packet length, as it stands
  uint8_t flags2;  // the second flag byte's six low flags
  uint8_t PTS_DTS_flags;
  uint16_t PES_packet_length;
  uint16_t ESCR_extension;
  uint32_t ESCR_base;  // low 32 bits
  uint32_t PTS;        // bits 32..1 of the 33-bit PTS (the SL variant: low 32 bits)
  uint32_t reserved;
  uint32_t ES_rate;
  uint16_t PES_CRC;
  ISDBT_SL_HEADER sl;
};

// Returns the PID; 1 for a null reader. The packet holds 188 bytes.
int ISDBT_PARSER_ParseTSHeader(bitparser* bp, const uint8_t* packet, const uint8_t** payload,
                               ISDBT_TS_HEADER* out);
// Return the payload length, or -1 for a null reader or a missing start code.
// `size` is the number of bytes held at pes (at least the 9-byte fixed header).
int ISDBT_PARSER_ParsePESHeader(bitparser* bp, const uint8_t* pes, int size,
                                const uint8_t** payload, ISDBT_PES_HEADER* out);
int ISDBT_PARSER_ParsePESHeaderEx(bitparser* bp, const uint8_t* pes, int size,
                                  const uint8_t** payload, ISDBT_PES_HEADER* out);
int ISDBT_PARSER_ParseSLPESHeader(bitparser* bp, const uint8_t* pes, int size,
                                  const uint8_t** payload, ISDBT_PES_HEADER* out, int kind);
// Parses an SL packet header at the reader's position (start must be that
// position). Returns the header length in bytes; -1 for a null reader.
int ISDBT_PARSER_ParseSLHeader(bitparser* bp, const uint8_t* start, const uint8_t** payload,
                               const ISDBT_SL_CONFIG* config, ISDBT_SL_HEADER* out);
