// Descriptor loops: one record per kept descriptor, linked in loop order.
#include <array>
#include <cstdlib>
#include <cstring>

#include "si/arib_text_cut.h"
#include "si/descriptor_table.h"
#include "si/parser_internal.h"
#include "si/parser_state.h"

using namespace kvo::si;
using namespace kvo::si::detail;

namespace {

using Desc = decltype(ISDBT_SI_DESCRIPTOR::u);

// One descriptor being read: its tag, its length, its index among the
// descriptors kept so far in its loop, and the bytes of its body not yet read.
struct Body {
  // Shared with the descriptor loop, so what a routine reads moves the loop's own position.
  bitparser* bp;
  // One past the last byte of this body; lengths declared inside it are cut against this and not
  // against the end of the loop.
  const uint8_t* end;
  uint32_t tag = 0;
  int len = 0;
  int index = 0;
  // Gives 0, not a negative number, once the position is past the end, so that cut() cannot return
  // a negative length for a declared one of 0 or more.
  int left() const { return std::max<int>(0, static_cast<int>(end - bp->cur)); }
  // An 8-bit length field that may be missing at the very end of a cut body.
  uint8_t len8() { return left() > 0 ? static_cast<uint8_t>(bits(bp, 8)) : 0; }
  // A declared length, cut to what the body still holds.
  int cut(int declared) const { return std::min(declared, left()); }
};

void fill_video_stream(Body& b, SiDescVideoStream& d) {
  bitparser* bp = b.bp;
  d.multiple_frame_rate_flag = bits(bp, 1);
  d.frame_rate_code = bits(bp, 4);
  d.MPEG_1_only_flag = bits(bp, 1);
  d.constrained_parameter_flag = bits(bp, 1);
  d.still_picture_flag = bits(bp, 1);
  // Two more bytes (1 + 3 + 4 + 2 + 1 + 5 bits) follow only when this flag is 0. With the flag set
  // the body is complete after one byte and the profile fields stay untouched.
  if (!d.MPEG_1_only_flag) {
    d.profile_escape = bits(bp, 1);
    d.profile = bits(bp, 3);
    d.level = bits(bp, 4);
    d.chroma_format = bits(bp, 2);
    d.frame_rate_extension_flag = bits(bp, 1);
    bits(bp, 5);
  }
}

void fill_iso639(Body& b, SiDescIso639& d, int len) {
  // An entry takes four bytes, a three-letter code and the audio type. A body of 10 bytes gives 2
  // entries, and the 2 bytes over are skipped by the loop.
  int n = std::min(len / 4, 85);
  for (int i = 0; i < n; ++i) {
    read_code(b.bp, d.entries[i].code, si_ascii_to_lower);
    d.entries[i].audio_type = bits(b.bp, 8);
  }
  d.count = static_cast<uint16_t>(n);
}

void fill_iod(Body& b, SiDescIod& d) {
  bitparser* bp = b.bp;
  d.Scope_of_IOD_label = bits(bp, 8);
  d.IOD_label = bits(bp, 8);
  // Going on needs a tag and at least one size byte; a shorter body still counts as parsed, with
  // the labels alone.
  if (b.left() < 2) return;
  uint32_t tag = bits(bp, 8);
  int size = 0;
  // The size comes in groups of 7 bits, highest first, and a set top bit says that another byte
  // follows, up to four. The bytes 0x81 0x05 give (1 << 7) | 5 = 133.
  for (int i = 0; i < 4 && b.left() > 0; ++i) {
    uint32_t byte = bits(bp, 8);
    size = (size << 7) | static_cast<int>(byte & 0x7F);
    if (!(byte & 0x80)) break;
  }
  // Cut before od_end is formed from it, so the inner structure cannot reach past this descriptor.
  // The identifier and its flags take 2 bytes, hence the minimum below.
  size = b.cut(size);
  if (tag != 2 || size < 2) return;  // only the InitialObjectDescriptor is kept
  const uint8_t* od_end = bp->cur + size;
  d.ObjectDescriptorID = static_cast<uint16_t>(bits(bp, 10));
  d.URL_Flag = bits(bp, 1);
  bits(bp, 1);  // includeInlineProfileLevelFlag
  bits(bp, 4);
  // With the flag set no stream list is read, and the loop skips the rest of the body.
  if (d.URL_Flag) return;
  skip(bp, std::min(5, static_cast<int>(od_end - bp->cur)));  // profile levels
  int rest = std::max(0, static_cast<int>(od_end - bp->cur));
  // The list belongs to the record from here on; free_sublists releases it if the record is
  // dropped.
  d.es_count = static_cast<uint16_t>(ISDBT_PARSER_ParseESDescriptors(bp, rest, &d.es_list));
}

void fill_service(Body& b, SiDescService& d) {
  bitparser* bp = b.bp;
  d.service_type = bits(bp, 8);
  int declared = b.len8();
  // Taken from the declared length before the cut, so it tells what was announced even when the
  // body holds less.
  d.provider_name_long = declared >= 128;
  int n = b.cut(declared);
  // A declared name with no byte behind it is an error, which costs the whole loop its records; a
  // length that is merely too large is cut and accepted.
  if (declared > 0 && n == 0) bp->error = 1;
  int kept = read_text(bp, d.text, 127, n);
  d.provider_name_length = static_cast<uint8_t>(kept);
  // Both names share one buffer with a byte between them: a provider name of 5 bytes fills 0 to 4,
  // and the service name starts at 6.
  d.service_name_offset = static_cast<uint16_t>(kept + 1);
  declared = b.len8();
  d.service_name_long = declared >= 129;
  n = b.cut(declared);
  if (declared > 0 && n == 0) bp->error = 1;
  d.service_name_length =
      static_cast<uint8_t>(read_text(bp, d.text + d.service_name_offset, 128, n));
}

void fill_short_event(Body& b, SiDescShortEvent& d) {
  read_code(b.bp, d.lang, nullptr);
  // A length with nothing behind it gives an empty text here, not an error as in fill_service.
  int n = b.cut(b.len8());
  int kept = read_text(b.bp, d.buffer, 97, n);
  d.event_name_length = static_cast<uint8_t>(kept);
  // The event text follows the name in the same buffer: a name of 10 bytes puts it at offset 11.
  d.text_offset = static_cast<uint16_t>(kept + 1);
  n = b.cut(b.len8());
  d.text_length = static_cast<uint8_t>(read_text(b.bp, d.buffer + d.text_offset, 255, n));
}

void fill_extended_event(Body& b, SiDescExtendedEvent& d) {
  bitparser* bp = b.bp;
  d.descriptor_number = bits(bp, 4);
  d.last_descriptor_number = bits(bp, 4);
  read_code(bp, d.lang, nullptr);
  // The declared value is stored, while items_end is set from the cut one.
  d.length_of_items = b.len8();
  const uint8_t* items_end = bp->cur + b.cut(d.length_of_items);
  // Points at the link to fill next, so the first item needs no special case and the order of the
  // items is kept.
  ISDBT_SI_EXT_ITEM** tail = &d.items;
  while (bp->cur < items_end) {
    // The inner body ends where the items end, so an item's lengths cannot reach into the text
    // that follows them.
    Body ib{bp, items_end};
    auto* item = static_cast<ISDBT_SI_EXT_ITEM*>(ISDBT_PARSER_Alloc(sizeof(ISDBT_SI_EXT_ITEM)));
    // Out of memory ends the items but keeps those already linked; the text after them is still
    // read.
    if (!item) break;
    item->description_length =
        static_cast<uint8_t>(read_text(bp, item->description, 256, ib.cut(ib.len8())));
    item->item_length = static_cast<uint8_t>(read_text(bp, item->item, 256, ib.cut(ib.len8())));
    *tail = item;
    tail = &item->next;
    ++d.item_count;
  }
  // The text length sits right after the items, so the position must be there however the loop
  // ended.
  seek(bp, items_end);
  d.text_length = static_cast<uint8_t>(read_text(bp, d.text, 255, b.cut(b.len8())));
}

void fill_emergency(Body& b, SiDescEmergency& d) {
  bitparser* bp = b.bp;
  // A service needs 4 bytes: the identifier takes 2, the flags 1 and the area length 1.
  while (b.left() >= 4) {
    ISDBT_SI_EMERGENCY_SERVICE* s = nullptr;
    // The service is linked into the record at once, so free_sublists finds it if the descriptor
    // is dropped later.
    if (ISDBT_PARSER_AddEmergencyService(&d, &s) < 0) break;
    s->service_id = static_cast<uint16_t>(bits(bp, 16));
    s->start_end_flag = bits(bp, 1);
    s->signal_level = bits(bp, 1);
    bits(bp, 6);
    int area_len = b.cut(static_cast<int>(bits(bp, 8)));
    const uint8_t* area_end = bp->cur + area_len;
    // An area takes 2 bytes, a 12-bit code and 4 bits dropped. An odd last byte is passed over by
    // the seek below.
    while (area_end - bp->cur >= 2) {
      uint16_t code = static_cast<uint16_t>(bits(bp, 12));
      bits(bp, 4);
      if (ISDBT_PARSER_AddEmergencyArea(s, code) < 0) break;
    }
    // Puts the next service at its right place even when an allocation failed among the areas.
    seek(bp, area_end);
  }
}

// The whole descriptor, tag and length bytes included.
bool keep_whole(Body& b, Desc& u) {
  // The loop has already read the tag and the length, so they are restored from the Body in front
  // of the bytes copied next. A body of 3 bytes gives a raw length of 5.
  u.raw.bytes[0] = static_cast<uint8_t>(b.tag);
  u.raw.bytes[1] = static_cast<uint8_t>(b.len);
  u.raw.length = static_cast<uint16_t>(2 + read_bytes(b.bp, u.raw.bytes + 2, 255, b.len));
  return true;
}

// A 32-bit identifier and the bytes after it (registration, copyright).
template <typename Identified>
bool read_identified(Body& b, Identified& r) {
  r.identifier = bits(b.bp, 32);
  // What is left after the 4 bytes of the identifier is copied: a body of 10 bytes leaves 6.
  r.count = static_cast<uint16_t>(read_bytes(b.bp, r.info, 252, b.left()));
  return true;
}

// The parse routine of each descriptor of the table: reads the body into
// the record; false drops the descriptor (its bytes are skipped).
bool parse_video_stream(Body& b, Desc& u) {
  const int len = b.len;
  // Returning false drops this record alone; the loop goes on with the next descriptor.
  if (len == 0) return false;
  fill_video_stream(b, u.video_stream);
  return true;
}

bool parse_audio_stream(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  u.audio_stream.free_format_flag = bits(bp, 1);
  u.audio_stream.ID = bits(bp, 1);
  u.audio_stream.layer = bits(bp, 2);
  bits(bp, 4);
  return true;
}

bool parse_hierarchy(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  // The bits dropped before a field keep the next one aligned; with them the body makes four whole
  // bytes.
  bits(bp, 4);
  u.hierarchy.hierarchy_type = bits(bp, 4);
  bits(bp, 2);
  u.hierarchy.hierarchy_layer_index = bits(bp, 6);
  bits(bp, 2);
  u.hierarchy.hierarchy_embedded_layer_index = bits(bp, 6);
  bits(bp, 2);
  u.hierarchy.hierarchy_channel = bits(bp, 6);
  return true;
}

bool parse_registration(Body& b, Desc& u) { return read_identified(b, u.registration); }

bool parse_copyright(Body& b, Desc& u) { return read_identified(b, u.copyright); }

bool parse_data_stream_alignment(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  u.data_stream_alignment.alignment_type = bits(bp, 8);
  return true;
}

bool parse_target_background_grid(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  // The three fields fill 32 bits without regard to byte borders (14 + 14 + 4), so their order and
  // widths must stay as they are.
  u.background_grid.horizontal_size = static_cast<uint16_t>(bits(bp, 14));
  u.background_grid.vertical_size = static_cast<uint16_t>(bits(bp, 14));
  u.background_grid.aspect_ratio_information = bits(bp, 4);
  return true;
}

bool parse_video_window(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  u.video_window.horizontal_offset = static_cast<uint16_t>(bits(bp, 14));
  u.video_window.vertical_offset = static_cast<uint16_t>(bits(bp, 14));
  u.video_window.window_priority = bits(bp, 4);
  return true;
}

bool parse_iso639_language(Body& b, Desc& u) {
  const int len = b.len;
  fill_iso639(b, u.iso639, len);
  return true;
}

bool parse_system_clock(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  u.system_clock.external_clock_reference_indicator = bits(bp, 1);
  bits(bp, 1);
  u.system_clock.clock_accuracy_integer = bits(bp, 6);
  u.system_clock.clock_accuracy_exponent = bits(bp, 3);
  bits(bp, 5);
  return true;
}

bool parse_multiplex_buffer(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  u.multiplex_buffer.bound_valid_flag = bits(bp, 1);
  u.multiplex_buffer.LTW_offset_lower_bound = static_cast<uint16_t>(bits(bp, 15));
  bits(bp, 1);
  u.multiplex_buffer.LTW_offset_upper_bound = static_cast<uint16_t>(bits(bp, 15));
  return true;
}

bool parse_maximum_bitrate(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  bits(bp, 2);
  // Stored as coded, without conversion to another unit.
  u.maximum_bitrate.maximum_bitrate = bits(bp, 22);
  return true;
}

bool parse_private_data_indicator(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  u.private_data.private_data_indicator = bits(bp, 32);
  return true;
}

bool parse_iod(Body& b, Desc& u) {
  fill_iod(b, u.iod);
  return true;
}

bool parse_sl(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  const int len = b.len;
  // Only a body of exactly 2 bytes is taken; another length drops the record without an error for
  // the loop.
  if (len != 2) return false;
  u.sl.ES_ID = static_cast<uint16_t>(bits(bp, 16));
  return true;
}

bool parse_network_name(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  const int len = b.len;
  // At most 11 bytes are kept, cut before a character the limit would split.
  const int n = clamp_len(bp, len);
  // The cut looks at the bytes directly and not through bits(), so n must be clamped first to what
  // is really there. The size passed to read_text is one more than the bytes to keep, while the
  // source length stays the full len.
  const int whole = arib_text_whole_length({bp->cur, static_cast<size_t>(n)}, 11);
  u.network_name.length = static_cast<uint8_t>(read_text(bp, u.network_name.name, whole + 1, len));
  return true;
}

bool parse_service_list(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  const int len = b.len;
  // The loop lets only a multiple of 3 through, and a length byte of at most 255 limits this to 85
  // entries.
  int n = len / 3;
  for (int i = 0; i < n; ++i) {
    u.service_list.entries[i].service_id = static_cast<uint16_t>(bits(bp, 16));
    u.service_list.entries[i].service_type = bits(bp, 8);
  }
  u.service_list.count = static_cast<uint16_t>(n);
  return true;
}

bool parse_satellite_delivery(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  // Frequency and symbol rate are kept as the raw bits of the stream. The fields add up to 11
  // bytes, and the 28-bit symbol rate shares its last byte with FEC_inner.
  u.satellite.frequency = bits(bp, 32);
  u.satellite.orbital_position = static_cast<uint16_t>(bits(bp, 16));
  u.satellite.west_east_flag = bits(bp, 1);
  u.satellite.polarization = bits(bp, 2);
  u.satellite.modulation = bits(bp, 5);
  u.satellite.symbol_rate = bits(bp, 28);
  u.satellite.FEC_inner = bits(bp, 4);
  return true;
}

bool parse_cable_delivery(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  u.cable.frequency = bits(bp, 32);
  bits(bp, 12);
  u.cable.FEC_outer = bits(bp, 4);
  u.cable.modulation = bits(bp, 8);
  u.cable.symbol_rate = bits(bp, 28);
  u.cable.FEC_inner = bits(bp, 4);
  return true;
}

bool parse_bouquet_name(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  const int len = b.len;
  u.bouquet_name.length = static_cast<uint8_t>(read_text(bp, u.bouquet_name.name, 255, len));
  return true;
}

bool parse_service(Body& b, Desc& u) {
  fill_service(b, u.service);
  return true;
}

bool parse_country_availability(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  const int len = b.len;
  u.country.country_availability_flag = bits(bp, 1);
  bits(bp, 7);
  // The flag byte comes off before the division: a body of 7 bytes gives 2 codes. For an empty
  // body -1 / 3 truncates to 0.
  int n = std::min((len - 1) / 3, 3);
  for (int i = 0; i < n; ++i) read_code(bp, u.country.codes[i], si_ascii_to_upper);
  u.country.count = static_cast<uint8_t>(std::max(n, 0));
  return true;
}

bool parse_linkage(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  u.linkage.transport_stream_id = static_cast<uint16_t>(bits(bp, 16));
  u.linkage.original_network_id = static_cast<uint16_t>(bits(bp, 16));
  u.linkage.service_id = static_cast<uint16_t>(bits(bp, 16));
  u.linkage.linkage_type = bits(bp, 8);
  // The private bytes are whatever follows the 7 fixed ones, so a body of 7 gives a count of 0.
  u.linkage.count = static_cast<uint8_t>(read_bytes(bp, u.linkage.private_data, 249, b.left()));
  return true;
}

bool parse_nvod_reference(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  const int len = b.len;
  // An entry is three 16-bit identifiers, 6 bytes; entries past the 31st are left for the loop to
  // skip.
  int n = std::min(len / 6, 31);
  for (int i = 0; i < n; ++i) {
    u.nvod.entries[i].transport_stream_id = static_cast<uint16_t>(bits(bp, 16));
    u.nvod.entries[i].original_network_id = static_cast<uint16_t>(bits(bp, 16));
    u.nvod.entries[i].service_id = static_cast<uint16_t>(bits(bp, 16));
  }
  u.nvod.count = static_cast<uint8_t>(n);
  return true;
}

bool parse_time_shifted_service(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  u.time_shifted_service.reference_service_id = static_cast<uint16_t>(bits(bp, 16));
  return true;
}

bool parse_short_event(Body& b, Desc& u) {
  fill_short_event(b, u.short_event);
  return true;
}

bool parse_extended_event(Body& b, Desc& u) {
  fill_extended_event(b, u.extended_event);
  return true;
}

bool parse_time_shifted_event(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  u.time_shifted_event.reference_service_id = static_cast<uint16_t>(bits(bp, 16));
  u.time_shifted_event.reference_event_id = static_cast<uint16_t>(bits(bp, 16));
  return true;
}

bool parse_component(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  const int len = b.len;
  bits(bp, 4);
  u.component.stream_content = bits(bp, 4);
  u.component.component_type = bits(bp, 8);
  u.component.component_tag = bits(bp, 8);
  read_code(bp, u.component.lang, nullptr);
  // Six bytes come before the text, so a body of 20 leaves 14 for it, and one shorter than 6 asks
  // for 0 and not for a negative length.
  u.component.text_length =
      static_cast<uint8_t>(read_text(bp, u.component.text, 255, std::max(len - 6, 0)));
  return true;
}

bool parse_stream_identifier(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  u.stream_identifier.component_tag = bits(bp, 8);
  return true;
}

bool parse_content(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  const int len = b.len;
  // Each entry is two bytes, split into four nibbles; an odd last byte is not read.
  int n = std::min(len / 2, 16);
  for (int i = 0; i < n; ++i) {
    auto& e = u.content.entries[i];
    e.content_nibble_level_1 = bits(bp, 4);
    e.content_nibble_level_2 = bits(bp, 4);
    e.user_nibble_1 = bits(bp, 4);
    e.user_nibble_2 = bits(bp, 4);
  }
  u.content.count = static_cast<uint8_t>(n);
  return true;
}

bool parse_parental_rating(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  const int len = b.len;
  int n = std::min(len / 4, 63);
  for (int i = 0; i < n; ++i) {
    read_code(bp, u.parental_rating.entries[i].country_code, si_ascii_to_upper);
    u.parental_rating.entries[i].rating = bits(bp, 8);
  }
  u.parental_rating.count = static_cast<uint8_t>(n);
  return true;
}

bool parse_teletext(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  const int len = b.len;
  int n = std::min(len / 5, 31);
  for (int i = 0; i < n; ++i) {
    auto& e = u.teletext.entries[i];
    read_code(bp, e.lang, nullptr);
    e.teletext_type = bits(bp, 5);
    e.magazine_number = bits(bp, 3);
    e.page_number = bits(bp, 8);
  }
  // An empty body counts as one entry although nothing is read into it, while a body of 1 to 4
  // bytes counts as none.
  u.teletext.count = static_cast<uint8_t>(n == 0 && len == 0 ? 1 : n);
  return true;
}

bool parse_local_time_offset(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  const int len = b.len;
  // An entry is 13 bytes. The loops below read as many bytes as the record's arrays hold, so the
  // sizes of those arrays plus the one byte of region and polarity must add up to 13. A body of
  // 255 bytes gives 19 entries, so the cap of 60 is not reached.
  int n = std::min(len / 13, 60);
  for (int i = 0; i < n; ++i) {
    auto& e = u.local_time_offset.entries[i];
    for (char& c : e.country_code) c = static_cast<char>(bits(bp, 8));
    e.country_region_id = bits(bp, 6);
    bits(bp, 1);
    e.local_time_offset_polarity = bits(bp, 1);
    for (uint8_t& x : e.local_time_offset) x = bits(bp, 8);
    for (uint8_t& x : e.time_of_change) x = bits(bp, 8);
    for (uint8_t& x : e.next_time_offset) x = bits(bp, 8);
  }
  u.local_time_offset.count = static_cast<uint8_t>(n);
  return true;
}

bool parse_subtitling(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  const int len = b.len;
  int n = len / 8;
  // Too many entries give none at all, instead of being cut to the limit as in the other lists:
  // 160 bytes give 20, 168 bytes give 0.
  if (n < 1 || n > 20) n = 0;
  for (int i = 0; i < n; ++i) {
    auto& e = u.subtitling.entries[i];
    read_code(bp, e.lang, nullptr);
    e.subtitling_type = bits(bp, 8);
    e.composition_page_id = static_cast<uint16_t>(bits(bp, 16));
    e.ancillary_page_id = static_cast<uint16_t>(bits(bp, 16));
  }
  u.subtitling.count = static_cast<uint8_t>(n);
  return true;
}

bool parse_dvb_terrestrial_delivery(Body& b, Desc& u) { return keep_whole(b, u); }

bool parse_ac3(Body& b, Desc& u) { return keep_whole(b, u); }

bool parse_cell_frequency_link(Body& b, Desc& u) { return keep_whole(b, u); }

bool parse_enhanced_ac3(Body& b, Desc& u) { return keep_whole(b, u); }

bool parse_frequency_list(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  const int len = b.len;
  bits(bp, 6);
  u.frequency_list.coding_type = bits(bp, 2);
  // The first byte holds the coding type, so a body of 9 gives (9 - 1) / 4 = 2 frequencies. The
  // inner max keeps an empty body from going negative.
  int n = std::min(std::max(len - 1, 0) / 4, 63);
  for (int i = 0; i < n; ++i) u.frequency_list.centre_frequency[i] = bits(bp, 32);
  u.frequency_list.count = static_cast<uint8_t>(n);
  return true;
}

bool parse_logical_channel(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  const int len = b.len;
  int n = std::min(len / 4, 63);
  for (int i = 0; i < n; ++i) {
    u.logical_channel.entries[i].service_id = static_cast<uint16_t>(bits(bp, 16));
    bits(bp, 6);
    u.logical_channel.entries[i].logical_channel_number = static_cast<uint16_t>(bits(bp, 10));
  }
  u.logical_channel.count = static_cast<uint8_t>(n);
  return true;
}

bool parse_private88(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  u.private88.value = static_cast<uint16_t>(bits(bp, 16));
  bits(bp, 8);
  u.private88.field2a = bits(bp, 2);
  u.private88.field1a = bits(bp, 1);
  u.private88.field1b = bits(bp, 1);
  u.private88.field2b = bits(bp, 2);
  // These 8 bits do not start on a byte border: 30 bits come before them, so flag1 and flag2 are
  // the lowest two bits of the fifth byte.
  bits(bp, 8);
  u.private88.flag1 = bits(bp, 1);
  u.private88.flag2 = bits(bp, 1);
  return true;
}

bool parse_digital_copy_control(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  const int index = b.index;
  auto& c = u.digital_copy;
  // Position among the descriptors kept so far in this loop; stuffing and dropped descriptors are
  // not counted.
  c.index = static_cast<uint8_t>(index);
  c.digital_recording_control_data = bits(bp, 2);
  c.maximum_bitrate_flag = bits(bp, 1);
  c.component_control_flag = bits(bp, 1);
  c.copy_control_type = bits(bp, 2);
  // Read in either case to keep the position right, but stored only when the copy control type is
  // not 0.
  uint8_t aps = bits(bp, 2);
  if (c.copy_control_type != 0) c.APS_control_data = aps;
  // The byte is present only with the flag set; if the body ends before it, len8 gives 0.
  if (c.maximum_bitrate_flag) c.maximum_bitrate = b.len8();
  return true;
}

bool parse_audio_component(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  auto& a = u.audio_component;
  bits(bp, 4);
  a.stream_content = bits(bp, 4);
  a.component_type = bits(bp, 8);
  a.component_tag = bits(bp, 8);
  a.stream_type = bits(bp, 8);
  a.simulcast_group_tag = bits(bp, 8);
  a.ES_multi_lingual_flag = bits(bp, 1);
  a.main_component_flag = bits(bp, 1);
  a.quality_indicator = bits(bp, 2);
  a.sampling_rate = bits(bp, 3);
  bits(bp, 1);
  read_code(bp, a.lang, nullptr);
  if (a.ES_multi_lingual_flag) read_code(bp, a.lang2, nullptr);
  // The text starts after 9 bytes, or after 12 when the second language is present, so its length
  // comes from what is left and not from a fixed offset.
  a.text_length = static_cast<uint8_t>(read_text(bp, a.text, 34, b.left()));
  return true;
}

bool parse_hyperlink(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  const int len = b.len;
  // Holds the body alone, whereas keep_whole puts the tag and the length first in the same raw
  // record.
  u.raw.length = static_cast<uint16_t>(read_bytes(bp, u.raw.bytes, 257, len));
  return true;
}

bool parse_ts_information(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  auto& t = u.ts_information;
  t.remote_control_key_id = bits(bp, 8);
  t.length_of_ts_name = bits(bp, 6);
  t.transmission_type_count = bits(bp, 2);
  // length_of_ts_name keeps the declared value, not the number of bytes stored. Whatever follows
  // the name is not read here; the loop skips it.
  int n = b.cut(t.length_of_ts_name);
  read_text(bp, t.ts_name, 21, n);
  return true;
}

bool parse_extended_broadcaster(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  auto& e = u.ext_broadcaster;
  e.broadcaster_type = bits(bp, 4);
  bits(bp, 4);
  if (e.broadcaster_type == 1) {
    e.terrestrial_broadcaster_id = static_cast<uint16_t>(bits(bp, 16));
    int n = static_cast<int>(bits(bp, 4));
    bits(bp, 4);  // number_of_broadcaster_id_loop
    // Each identifier is one byte, so the count can be cut like a length; being 4 bits wide it is
    // at most 15.
    n = b.cut(n);
    for (int i = 0; i < n; ++i) e.affiliation_ids[i] = bits(bp, 8);
    e.affiliation_count = static_cast<uint8_t>(n);
  }
  return true;
}

bool parse_logo_transmission(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  auto& l = u.logo_transmission;
  l.logo_transmission_type = bits(bp, 8);
  // The type decides the layout: 1 carries the logo's identifier, version and data identifier, 2
  // the identifier alone, 3 a text. For another type only the type itself is kept.
  if (l.logo_transmission_type == 1) {
    bits(bp, 7);
    l.logo_id = static_cast<uint16_t>(bits(bp, 9));
    bits(bp, 4);
    l.logo_version = static_cast<uint16_t>(bits(bp, 12));
    l.download_data_id = static_cast<uint16_t>(bits(bp, 16));
  } else if (l.logo_transmission_type == 2) {
    bits(bp, 7);
    l.logo_id = static_cast<uint16_t>(bits(bp, 9));
  } else if (l.logo_transmission_type == 3) {
    l.char_count = static_cast<uint8_t>(read_text(bp, l.logo_chars, 101, b.left()));
  }
  return true;
}

bool parse_event_group(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  u.event_group.group_type = bits(bp, 4);
  u.event_group.event_count = bits(bp, 4);
  // Only the first event is kept, while event_count holds the number announced. Without 4 bytes
  // left, the identifiers stay untouched.
  if (b.left() >= 4) {
    u.event_group.service_id = static_cast<uint16_t>(bits(bp, 16));
    u.event_group.event_id = static_cast<uint16_t>(bits(bp, 16));
  }
  return true;
}

bool parse_content_availability(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  bits(bp, 2);
  u.content_availability.image_constraint_token = bits(bp, 1);
  u.content_availability.retention_mode = bits(bp, 1);
  u.content_availability.retention_state = bits(bp, 3);
  u.content_availability.encryption_mode = bits(bp, 1);
  return true;
}

bool parse_terrestrial_delivery(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  const int len = b.len;
  auto& t = u.terrestrial;
  t.area_code = static_cast<uint16_t>(bits(bp, 12));
  t.guard_interval = bits(bp, 2);
  t.transmission_mode = bits(bp, 2);
  // Two bytes of area code and modes come before the frequencies, so a body of 6 gives 2 of them.
  int n = std::min(std::max(len - 2, 0) / 2, kSiMaxTerrestrialFrequencies);
  for (int i = 0; i < n; ++i) {
    uint16_t f = static_cast<uint16_t>(bits(bp, 16));
    t.frequency[i] = f;
    // Channels lie 42 apart from 3312 up: 3396 gives 84 / 42 = 2, and 3353 rounds down to 0.
    int idx = (static_cast<int>(f) - 3312) / 42;
    // The lower bound is tested on f itself, because 3300 would give -12 / 42 = 0 and pass for the
    // first channel. 0xFF marks a frequency without an index, so 254 is the highest real one.
    t.channel_index[i] = (f < 3312 || idx > 254) ? 0xFF : static_cast<uint8_t>(idx);
  }
  t.count = static_cast<uint8_t>(n);
  return true;
}

bool parse_partial_reception(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  const int len = b.len;
  int n = std::min(len / 2, 8);
  for (int i = 0; i < n; ++i)
    u.partial_reception.service_ids[i] = static_cast<uint16_t>(bits(bp, 16));
  u.partial_reception.count = static_cast<uint8_t>(n);
  return true;
}

bool parse_emergency_information(Body& b, Desc& u) {
  fill_emergency(b, u.emergency);
  return true;
}

bool parse_data_component(Body& b, Desc& u) {
  bitparser* bp = b.bp;
  u.data_component.data_component_id = static_cast<uint16_t>(bits(bp, 16));
  // The extra byte is read only for this identifier and only if the body has it; for others the
  // rest is skipped by the loop.
  if (u.data_component.data_component_id == 8 && b.left() > 0) {
    u.data_component.DMF = bits(bp, 4);
    bits(bp, 2);
    u.data_component.timing = bits(bp, 2);
  }
  return true;
}

// Never kept: the loop skips stuffing before it allocates a record.
bool parse_stuffing(Body&, Desc&) { return false; }

using ParseRoutine = bool (*)(Body&, Desc&);

// The parse routine of every tag: those of the descriptor table, null for the
// tags that are dropped.
constexpr std::array<ParseRoutine, 256> kParseRoutines = [] {
  // Starts out all null, so a tag without a row in the table stays dropped. The array is built at
  // compile time, where a constant outside 0 to 255 does not compile.
  std::array<ParseRoutine, 256> routines{};
// Pastes each row's token onto parse_, so a new row in the table needs a routine of that name
// defined above.
#define KVO_SI_DESCRIPTOR_PARSER(tag, constant, token, name) routines[constant] = parse_##token;
  KVO_SI_DESCRIPTOR_TABLE(KVO_SI_DESCRIPTOR_PARSER)
#undef KVO_SI_DESCRIPTOR_PARSER
  return routines;
}();

// Reads the body of one descriptor into d. Returns false for a tag that is
// not kept (its bytes are skipped by the caller).
bool parse_body(bitparser* bp, uint32_t tag, int len, ISDBT_SI_DESCRIPTOR* d, int index) {
  ParseRoutine parse = tag < kParseRoutines.size() ? kParseRoutines[tag] : nullptr;
  if (parse == nullptr) return false;
  // The end is counted from the current position, so the caller must have read the tag and length
  // bytes and nothing more.
  Body b{bp, bp->cur + len, tag, len, index};
  return parse(b, d->u);
}

// Frees the sub-lists one descriptor record owns.
void free_sublists(ISDBT_SI_DESCRIPTOR* d) {
  // The union member is chosen by the tag, which must therefore be set before the body is parsed.
  // A new descriptor that owns a list needs a case here, or its list leaks when the record is
  // dropped.
  switch (d->tag) {
    case kSiDescIod: ISDBT_PARSER_FreeESList(d->u.iod.es_list); break;
    case kSiDescExtendedEvent: ISDBT_PARSER_FreeItemList(d->u.extended_event.items); break;
    case kSiDescEmergencyInformation:
      ISDBT_PARSER_FreeEmergencyList(d->u.emergency.services);
      break;
    default: break;
  }
}

}  // namespace

// Reads the header of each descriptor, lets its routine fill a record, then moves to the declared
// end, so a routine may read less than its body. The result is the number of loop bytes left
// unread, not the number of records; that goes to the parser state. An error discards every record
// of the loop, while a malformed service list or a failed allocation keeps those already linked.
int ISDBT_PARSER_ParseDescriptors(bitparser* bp, int loop_length, ISDBT_SI_DESCRIPTOR** out) {
  if (out) *out = nullptr;
  // Cleared before the arguments are checked, so that a refused call does not leave the count of
  // an earlier loop.
  parser_state().descriptor_count = 0;
  if (!bp || !out) return 0;
  // An error left from an earlier loop would end this one before its first descriptor.
  bp->error = 0;
  loop_length = clamp_len(bp, loop_length);
  const uint8_t* loop_end = bp->cur + loop_length;
  ISDBT_SI_DESCRIPTOR** tail = out;
  int kept = 0;
  int index = 0;
  bool resync = false;

  while (bp->cur < loop_end && !bp->error) {
    int left = static_cast<int>(loop_end - bp->cur);
    if (left < 2) {  // a lone byte cannot hold a descriptor
      bp->error = 1;
      break;
    }
    uint32_t tag = bits(bp, 8);
    int len = static_cast<int>(bits(bp, 8));
    // The two header bytes come off first: with 10 bytes left, a length of 8 just fits and 9 is an
    // error.
    if (len > left - 2) {  // claims more than its loop holds
      bp->error = 1;
      break;
    }
    const uint8_t* desc_end = bp->cur + len;
    // Handled before the allocation, so padding costs no record and does not advance the index.
    if (tag == kSiDescStuffing) {
      seek(bp, desc_end);
      continue;
    }
    if (tag == kSiDescServiceList && len % 3 != 0) {  // malformed service list ends the loop
      resync = true;
      break;
    }
    // Neither next nor the list pointers are set here, so the linking and freeing rely on
    // ISDBT_PARSER_Alloc giving zeroed memory.
    auto* d = static_cast<ISDBT_SI_DESCRIPTOR*>(ISDBT_PARSER_Alloc(sizeof(ISDBT_SI_DESCRIPTOR)));
    if (!d) {
      resync = true;
      break;
    }
    d->tag = tag;
    // The budget covers this body alone and must be off again before the next header is read.
    budget_on(bp, len);
    bool keep = parse_body(bp, tag, len, d, index);
    budget_off(bp);
    if (bp->cur > desc_end) bp->error = 1;  // read past its own length
    // Passes over bytes the routine did not read. After an error the position is set once, to the
    // end of the loop, further down.
    if (!bp->error) seek(bp, desc_end);
    // A record not yet linked is freed with its lists here, since the cleanup after the loop
    // reaches only linked ones. With an error set, continue ends the loop through its condition.
    if (!keep || bp->error) {
      free_sublists(d);
      ISDBT_PARSER_Free(d);
      continue;
    }
    *tail = d;
    tail = &d->next;
    ++kept;
    ++index;
  }

  if (bp->error) {
    // A descriptor ran past its loop or its own length: the loop keeps nothing.
    ISDBT_PARSER_FreeDescriptors(*out, kept);
    *out = nullptr;
    kept = 0;
    // Both ways of stopping early move to the end of the loop, so the caller can go on with the
    // data after it.
    seek(bp, loop_end);
  } else if (resync) {
    seek(bp, loop_end);
  }
  parser_state().descriptor_count = kept;
  return static_cast<int>(loop_end - bp->cur);
}

// Holds the result of the latest ISDBT_PARSER_ParseDescriptors call, so read it before parsing
// another loop.
int ISDBT_PARSER_GetDescriptorCount() { return parser_state().descriptor_count; }

int ISDBT_PARSER_AddEmergencyService(SiDescEmergency* e, ISDBT_SI_EMERGENCY_SERVICE** out) {
  auto* s = static_cast<ISDBT_SI_EMERGENCY_SERVICE*>(
      ISDBT_PARSER_Alloc(sizeof(ISDBT_SI_EMERGENCY_SERVICE)));
  if (!s) return -1;
  // Walks to the end of the list so that the services stay in the order they were added. The count
  // changes only after a successful allocation and so matches the list.
  ISDBT_SI_EMERGENCY_SERVICE** tail = &e->services;
  while (*tail) tail = &(*tail)->next;
  *tail = s;
  ++e->service_count;
  if (out) *out = s;
  return 0;
}

int ISDBT_PARSER_AddEmergencyArea(ISDBT_SI_EMERGENCY_SERVICE* s, uint16_t area_code) {
  auto* a =
      static_cast<ISDBT_SI_EMERGENCY_AREA*>(ISDBT_PARSER_Alloc(sizeof(ISDBT_SI_EMERGENCY_AREA)));
  // Nothing has been changed at this point, so on -1 the service still has a valid list of the
  // areas added before.
  if (!a) return -1;
  a->area_code = area_code;
  ISDBT_SI_EMERGENCY_AREA** tail = &s->areas;
  while (*tail) tail = &(*tail)->next;
  *tail = a;
  ++s->area_count;
  return 0;
}

// Skips n bytes but no more than count, and returns what remains of count: 3 of 5 gives 2, 5 of 3
// gives 0. With n of 0 or less nothing is read and count comes back unchanged.
int ISDBT_PARSER_SkipBytes(bitparser* bp, int n, int count) {
  while (n-- > 0 && count > 0) {
    bits(bp, 8);
    --count;
  }
  return count;
}
