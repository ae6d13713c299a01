// ISO/IEC 14496-1 descriptors: ES descriptors with their decoder and SL
// configurations, as carried by the IOD descriptor and the object descriptor
// section.
#include "si/parser_internal.h"

using namespace kvo::si;
using namespace kvo::si::detail;

namespace {

// Reads a tag and its expandable size (7 bits per byte while the top bit is
// set, at most four bytes). The size is cut to what is left before end.
bool read_tag(bitparser* bp, const uint8_t* end, uint32_t& tag, int& size) {
  // A tag needs at least one size byte after it, so fewer than two bytes end the caller's loop.
  if (end - bp->cur < 2) return false;
  tag = bits(bp, 8);
  size = 0;
  for (int i = 0; i < 4 && bp->cur < end; ++i) {
    uint32_t b = bits(bp, 8);
    // Size bytes 0x81 0x05 give (1 << 7) | 5 = 133. Four bytes carry 28 bits, so the int cannot
    // overflow.
    size = (size << 7) | static_cast<int>(b & 0x7F);
    if (!(b & 0x80)) break;
  }
  size = std::min(size, std::max(0, static_cast<int>(end - bp->cur)));
  return true;
}

void parse_sl_config(bitparser* bp, const uint8_t* end, ISDBT_SL_CONFIG& sl) {
  sl = ISDBT_SL_CONFIG{};
  if (bp->cur >= end) return;
  sl.predefined = bits(bp, 8);
  // Predefined value 2 implies time stamps without carrying any fields. Only value 0 is followed
  // by the explicit layout, which takes 15 bytes: 1 of flags, 8 of resolutions, 4 of lengths and 2
  // for the last three fields with padding.
  if (sl.predefined == 2) sl.useTimeStampsFlag = 1;
  if (sl.predefined != 0 || end - bp->cur < 15) return;
  sl.useAccessUnitStartFlag = bits(bp, 1);
  sl.useAccessUnitEndFlag = bits(bp, 1);
  sl.useRandomAccessPointFlag = bits(bp, 1);
  sl.hasRandomAccessUnitsOnlyFlag = bits(bp, 1);
  sl.usePaddingFlag = bits(bp, 1);
  sl.useTimeStampsFlag = bits(bp, 1);
  sl.useIdleFlag = bits(bp, 1);
  sl.durationFlag = bits(bp, 1);
  sl.timeStampResolution = bits(bp, 32);
  sl.OCRResolution = bits(bp, 32);
  sl.timeStampLength = bits(bp, 8);
  sl.OCRLength = bits(bp, 8);
  sl.AU_Length = bits(bp, 8);
  sl.instantBitrateLength = bits(bp, 8);
  sl.degradationPriorityLength = bits(bp, 4);
  sl.AU_seqNumLength = bits(bp, 5);
  sl.packetSeqNumLength = bits(bp, 5);
  bits(bp, 2);
}

void parse_decoder_config(bitparser* bp, const uint8_t* end, ISDBT_SI_ES_INFO& es) {
  // The fixed part is 1 + 1 + 3 + 4 + 4 = 13 bytes; a shorter descriptor leaves es as it was.
  if (end - bp->cur < 13) return;
  es.objectTypeIndication = bits(bp, 8);
  es.streamType = bits(bp, 6);
  bits(bp, 2);
  es.bufferSizeDB = bits(bp, 24);
  es.maxBitrate = bits(bp, 32);
  es.avgBitrate = bits(bp, 32);
  uint32_t tag = 0;
  int size = 0;
  while (read_tag(bp, end, tag, size)) {
    const uint8_t* sub_end = bp->cur + size;
    if (tag == 0x05)
      es.dsi_length =
          static_cast<uint16_t>(read_bytes(bp, es.dsi, kSiMaxDecoderSpecificInfo, size));
    // Realigns to the declared end, so an unknown tag or a partly read payload cannot shift the
    // next descriptor.
    seek(bp, sub_end);
  }
}

void parse_es_descriptor(bitparser* bp, const uint8_t* end, ISDBT_SI_ES_INFO& es) {
  if (end - bp->cur < 3) return;
  es.ES_ID = static_cast<uint16_t>(bits(bp, 16));
  uint32_t depends = bits(bp, 1);
  uint32_t url = bits(bp, 1);
  uint32_t ocr = bits(bp, 1);
  bits(bp, 5);
  // The three optional fields have no tags of their own; the flags alone tell which are present,
  // so they must be read in this order.
  if (depends) es.dependsOn_ES_ID = static_cast<uint16_t>(bits(bp, 16));
  if (url)
    skip(bp, std::min<int>(static_cast<int>(bits(bp, 8)),
                           std::max(0, static_cast<int>(end - bp->cur))));
  if (ocr) es.OCR_ES_Id = static_cast<uint16_t>(bits(bp, 16));
  uint32_t tag = 0;
  int size = 0;
  while (bp->cur < end && read_tag(bp, end, tag, size)) {
    const uint8_t* sub_end = bp->cur + size;
    if (tag == 0x04)
      parse_decoder_config(bp, sub_end, es);
    else if (tag == 0x06)
      parse_sl_config(bp, sub_end, es.sl);
    seek(bp, sub_end);
  }
}

}  // namespace

// Builds a linked list in stream order and returns its length. Descriptors with other tags are
// skipped. If an allocation fails, the entries already linked stay in the list and are counted.
int ISDBT_PARSER_ParseESDescriptors(bitparser* bp, int length, ISDBT_SI_ES_INFO** out) {
  if (!bp || !out) return 0;
  *out = nullptr;
  const uint8_t* end = bp->cur + clamp_len(bp, length);
  ISDBT_SI_ES_INFO** tail = out;
  int count = 0;
  uint32_t tag = 0;
  int size = 0;
  while (bp->cur < end && read_tag(bp, end, tag, size)) {
    const uint8_t* desc_end = bp->cur + size;
    if (tag == 0x03) {
      auto* es = static_cast<ISDBT_SI_ES_INFO*>(ISDBT_PARSER_Alloc(sizeof(ISDBT_SI_ES_INFO)));
      if (!es) break;
      // The budget is switched back on only if it was on at entry, so a caller that runs without
      // one keeps it that way.
      bool budget = bp->budget_enabled;
      budget_off(bp);  // sub-descriptors are bounded by their own sizes
      parse_es_descriptor(bp, desc_end, *es);
      if (budget) bp->budget_enabled = 1;
      *tail = es;
      // tail points at the link to fill next, first the caller's pointer and then the last node's
      // next, so the first entry needs no special case.
      tail = &es->next;
      ++count;
    }
    seek(bp, desc_end);
  }
  // Leaves the reader at the end of the block even after an early break, so the caller can go on
  // with what follows.
  seek(bp, end);
  return count;
}
