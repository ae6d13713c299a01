/*
 * Turns one parsed PSI/SI table into a JSON object on a single line. table_to_json writes the
 * header fields, picks a branch by table_id and walks that table's linked lists or counted arrays.
 * Descriptor loops go through descriptors and descriptor, which finds the dump routine for a tag
 * in kDumpRoutines. All of them append to the same Json writer, whose first_ flag decides where
 * commas go, so calls must be made in output order and opens and closes must pair. Broadcast
 * strings pass through text, which decodes them by the country given to the writer.
 */
#include "tools/kvo-si-dump/si_json.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "captions/text/ccpars_conv.h"
#include "common/kvo_utf8.h"
#include "si/descriptor_table.h"

namespace kvo::si_dump {

namespace {

// Append-only writer: a value goes straight into out_ and cannot be changed later. The nesting is
// not checked, so the caller must match open with close and open_array with close_array. For
// example open(), num("a", 1), num("b", 2), close() gives {"a":1,"b":2}.
class Json {
 public:
  explicit Json(int country) : country_(country) {}
  // Callable only on an rvalue, as in std::move(j).str(), because it moves the buffer out and
  // leaves the writer used up. The other str writes a string member.
  std::string str() && { return std::move(out_); }

  // The key stays null for the outermost object and for objects that are array elements; inside an
  // object a key is required for valid JSON. Setting first_ after the brace keeps a comma from
  // preceding the first member.
  void open(const char* key = nullptr) {
    sep(key);
    out_ += '{';
    first_ = true;
  }
  // Clearing first_ matters for an empty object: it has just become an element of its parent, so
  // the next sibling needs a comma although nothing was written inside. Two empty objects in an
  // array come out as {},{}.
  void close() {
    out_ += '}';
    first_ = false;
  }
  void open_array(const char* key) {
    sep(key);
    out_ += '[';
    first_ = true;
  }
  void close_array() {
    out_ += ']';
    first_ = false;
  }
  void num(const char* key, long v) {
    sep(key);
    out_ += std::to_string(v);
  }
  // JSON has no hexadecimal numbers, so the value becomes a string, without leading zeros: 0x0042
  // is written as "0x42" and zero as "0x0". Two quotes, 0x, up to 16 digits and the terminator
  // take 21 of the 24 bytes.
  void hex(const char* key, unsigned long v) {
    sep(key);
    char b[24];
    std::snprintf(b, sizeof b, "\"0x%lX\"", v);
    out_ += b;
  }
  // s must end in a zero byte; text and the clock strings in table_to_json use this for strings
  // built here.
  void str(const char* key, const char* s) {
    sep(key);
    quote(s, std::strlen(s));
  }
  // For fixed-width codes such as a three-letter language, which need no terminator: reading stops
  // after n characters or at the first zero byte, whichever comes first. An array holding j, p, n
  // gives "jpn", and one starting with zero gives an empty string.
  void code(const char* key, const char* c, size_t n = 3) {
    sep(key);
    std::string s;
    for (size_t i = 0; i < n && c[i]; ++i) s += c[i];
    quote(s.data(), s.size());
  }
  // Two digits per byte with no separator, so the length can be read back as half the string:
  // 0x4A, 0x05 gives "4A05". With n of 0 the result is an empty string and p is not read.
  void bytes(const char* key, const uint8_t* p, size_t n) {
    sep(key);
    out_ += '"';
    char b[4];
    for (size_t i = 0; i < n; ++i) {
      std::snprintf(b, sizeof b, "%02X", p[i]);
      out_ += b;
    }
    out_ += '"';
  }
  // Broadcast text: the bytes as received, and their UTF-8 reading.
  void text(const char* key, const char* p, size_t n) {
    // The value is an object with the members hex and utf8, so the original bytes remain available
    // when the decoded reading is doubtful or empty.
    open(key);
    bytes("hex", reinterpret_cast<const uint8_t*>(p), n);
    // The field is delimited by its length, while the converter gets only a pointer and no length.
    // The copy supplies the closing zero byte it needs.
    std::string t(p, n);
    uint16_t units[256] = {};
    int count = subtitle_conv_string(t.c_str(), units, country_);
    // The converter fills 16-bit units and returns how many; these are re-encoded because the
    // output is UTF-8.
    std::string u = utf8(units, count);
    str("utf8", u.c_str());
    close();
  }

 private:
  // Must run exactly once before a value, as it writes both the comma and the key. After an
  // opening bracket first_ is true, so the comma is left out and the flag cleared; from then on a
  // comma is written. A null key, used for array elements, leaves just the comma.
  void sep(const char* key) {
    if (!first_) out_ += ',';
    first_ = false;
    if (key) {
      quote(key, std::strlen(key));
      out_ += ':';
    }
  }
  void quote(const char* s, size_t n) {
    out_ += '"';
    for (size_t i = 0; i < n; ++i) {
      // Without the cast a platform with signed char would see bytes from 0x80 up as negative, and
      // the test against 0x20 would escape them as control characters.
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += static_cast<char>(c);
      } else if (c < 0x20) {
        char b[8];
        std::snprintf(b, sizeof b, "\\u%04X", c);
        out_ += b;
      } else {
        out_ += static_cast<char>(c);
      }
    }
    out_ += '"';
  }
  // Converts at most n UTF-16 units and ends early at a zero unit, so the result contains no zero
  // byte and can go through str as a C string.
  static std::string utf8(const uint16_t* u, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      uint32_t cp = u[i];
      if (cp == 0) break;
      // A high surrogate followed by a low one forms a single code point. For 0xD83D, 0xDE00 the
      // sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The i + 1 < n test comes before the look
      // at the next unit, and ++i then steps over the half already used.
      if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (u[i + 1] - 0xDC00);
        ++i;
      }
      kvo::text::append_utf8(s, cp);
    }
    return s;
  }

  std::string out_;
  // True only when nothing has yet been written at the current level. One flag serves any depth:
  // once an inner object or array closes, the outer level holds at least that element, so the
  // value to return to is known to be false.
  bool first_ = true;
  int country_;
};

// Writes a linked list of elementary stream entries as an array, shared by the IOD descriptor and
// the object descriptor table. A null list gives an empty array, so the key is present either way.
void es_list(Json& j, const char* key, const ISDBT_SI_ES_INFO* es) {
  j.open_array(key);
  for (; es; es = es->next) {
    j.open();
    j.num("ES_ID", es->ES_ID);
    j.num("dependsOn_ES_ID", es->dependsOn_ES_ID);
    j.num("OCR_ES_Id", es->OCR_ES_Id);
    j.hex("objectTypeIndication", es->objectTypeIndication);
    j.num("streamType", es->streamType);
    j.num("bufferSizeDB", es->bufferSizeDB);
    j.num("maxBitrate", es->maxBitrate);
    j.num("avgBitrate", es->avgBitrate);
    // The decoder configuration is binary and has its own length, so it goes out as hex digits and
    // not as text.
    j.bytes("DecoderSpecificInfo", es->dsi, es->dsi_length);
    j.num("SL_predefined", es->sl.predefined);
    j.num("timeStampResolution", es->sl.timeStampResolution);
    j.num("timeStampLength", es->sl.timeStampLength);
    j.close();
  }
  j.close_array();
}

// Descriptors kept as their raw bytes.
void dump_raw(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  j.bytes("raw", d.u.raw.bytes, d.u.raw.length);
}

template <typename Identified>
void dump_identified(Json& j, const Identified& r) {
  j.hex("identifier", r.identifier);
  j.bytes("info", r.info, r.count);
}

// The dump routine of each descriptor of the table: its fields after the tag.
void dump_video_stream(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.num("multiple_frame_rate_flag", u.video_stream.multiple_frame_rate_flag);
  j.num("frame_rate_code", u.video_stream.frame_rate_code);
  j.num("MPEG_1_only_flag", u.video_stream.MPEG_1_only_flag);
  j.num("profile", u.video_stream.profile);
  j.num("level", u.video_stream.level);
  j.num("chroma_format", u.video_stream.chroma_format);
}

void dump_audio_stream(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.num("free_format_flag", u.audio_stream.free_format_flag);
  j.num("ID", u.audio_stream.ID);
  j.num("layer", u.audio_stream.layer);
}

void dump_hierarchy(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.num("hierarchy_type", u.hierarchy.hierarchy_type);
  j.num("hierarchy_layer_index", u.hierarchy.hierarchy_layer_index);
  j.num("hierarchy_embedded_layer_index", u.hierarchy.hierarchy_embedded_layer_index);
  j.num("hierarchy_channel", u.hierarchy.hierarchy_channel);
}

void dump_registration(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  dump_identified(j, d.u.registration);
}

void dump_copyright(Json& j, const ISDBT_SI_DESCRIPTOR& d) { dump_identified(j, d.u.copyright); }

void dump_data_stream_alignment(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.num("alignment_type", u.data_stream_alignment.alignment_type);
}

void dump_target_background_grid(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.num("horizontal_size", u.background_grid.horizontal_size);
  j.num("vertical_size", u.background_grid.vertical_size);
  j.num("aspect_ratio_information", u.background_grid.aspect_ratio_information);
}

void dump_video_window(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.num("horizontal_offset", u.video_window.horizontal_offset);
  j.num("vertical_offset", u.video_window.vertical_offset);
  j.num("window_priority", u.video_window.window_priority);
}

void dump_iso639_language(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.open_array("languages");
  // The entries form an array filled up to count, and only that many are read. The other
  // array-based descriptors below follow the same pattern; a count of 0 leaves an empty array.
  for (int i = 0; i < u.iso639.count; ++i) {
    j.open();
    j.code("code", u.iso639.entries[i].code);
    j.num("audio_type", u.iso639.entries[i].audio_type);
    j.close();
  }
  j.close_array();
}

void dump_system_clock(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.num("external_clock_reference_indicator", u.system_clock.external_clock_reference_indicator);
  j.num("clock_accuracy_integer", u.system_clock.clock_accuracy_integer);
  j.num("clock_accuracy_exponent", u.system_clock.clock_accuracy_exponent);
}

void dump_multiplex_buffer(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.num("bound_valid_flag", u.multiplex_buffer.bound_valid_flag);
  j.num("LTW_offset_lower_bound", u.multiplex_buffer.LTW_offset_lower_bound);
  j.num("LTW_offset_upper_bound", u.multiplex_buffer.LTW_offset_upper_bound);
}

void dump_maximum_bitrate(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.num("maximum_bitrate", u.maximum_bitrate.maximum_bitrate);
}

void dump_private_data_indicator(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.hex("private_data_indicator", u.private_data.private_data_indicator);
}

void dump_iod(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.num("Scope_of_IOD_label", u.iod.Scope_of_IOD_label);
  j.num("IOD_label", u.iod.IOD_label);
  j.num("ObjectDescriptorID", u.iod.ObjectDescriptorID);
  es_list(j, "ES", u.iod.es_list);
}

void dump_sl(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.num("ES_ID", u.sl.ES_ID);
}

void dump_network_name(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  // The name is passed with its stored length, so no terminator is needed and the raw bytes appear
  // next to the decoded text.
  j.text("network_name", u.network_name.name, u.network_name.length);
}

void dump_service_list(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.open_array("services");
  for (int i = 0; i < u.service_list.count; ++i) {
    j.open();
    j.hex("service_id", u.service_list.entries[i].service_id);
    j.hex("service_type", u.service_list.entries[i].service_type);
    j.close();
  }
  j.close_array();
}

void dump_satellite_delivery(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  // DVB codes the frequency and symbol rate of this descriptor as decimal digits of four bits
  // each. If the field holds them as received, hex shows the digits as they read, where a decimal
  // print would not: 0x01175725 appears as "0x1175725".
  j.hex("frequency", u.satellite.frequency);
  j.hex("orbital_position", u.satellite.orbital_position);
  j.num("west_east_flag", u.satellite.west_east_flag);
  j.num("polarization", u.satellite.polarization);
  j.num("modulation", u.satellite.modulation);
  j.hex("symbol_rate", u.satellite.symbol_rate);
  j.num("FEC_inner", u.satellite.FEC_inner);
}

void dump_cable_delivery(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.hex("frequency", u.cable.frequency);
  j.num("FEC_outer", u.cable.FEC_outer);
  j.num("modulation", u.cable.modulation);
  j.hex("symbol_rate", u.cable.symbol_rate);
  j.num("FEC_inner", u.cable.FEC_inner);
}

void dump_bouquet_name(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.text("bouquet_name", u.bouquet_name.name, u.bouquet_name.length);
}

void dump_service(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.hex("service_type", u.service.service_type);
  j.text("provider_name", u.service.text, u.service.provider_name_length);
  // Both names share one buffer. The start of the second is taken from the stored offset and not
  // worked out from the provider name's length, so the two fields need not adjoin.
  j.text("service_name", u.service.text + u.service.service_name_offset,
         u.service.service_name_length);
}

void dump_country_availability(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.num("country_availability_flag", u.country.country_availability_flag);
  j.open_array("countries");
  // A null key makes these plain array elements, for example ["JPN","BRA"].
  for (int i = 0; i < u.country.count; ++i) j.code(nullptr, u.country.codes[i]);
  j.close_array();
}

void dump_linkage(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.hex("transport_stream_id", u.linkage.transport_stream_id);
  j.hex("original_network_id", u.linkage.original_network_id);
  j.hex("service_id", u.linkage.service_id);
  j.hex("linkage_type", u.linkage.linkage_type);
  j.bytes("private_data", u.linkage.private_data, u.linkage.count);
}

void dump_nvod_reference(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.open_array("services");
  for (int i = 0; i < u.nvod.count; ++i) {
    j.open();
    j.hex("transport_stream_id", u.nvod.entries[i].transport_stream_id);
    j.hex("original_network_id", u.nvod.entries[i].original_network_id);
    j.hex("service_id", u.nvod.entries[i].service_id);
    j.close();
  }
  j.close_array();
}

void dump_time_shifted_service(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.hex("reference_service_id", u.time_shifted_service.reference_service_id);
}

void dump_short_event(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.code("language", u.short_event.lang);
  j.text("event_name", u.short_event.buffer, u.short_event.event_name_length);
  // The event name lies at the start of the buffer and the text at text_offset in the same buffer;
  // each has its own length.
  j.text("text", u.short_event.buffer + u.short_event.text_offset, u.short_event.text_length);
}

// A long description can be split over several descriptors. Each is printed by itself with its
// number and the last number, and nothing is joined here, so a reader has to put the parts
// together in that order.
void dump_extended_event(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.num("descriptor_number", u.extended_event.descriptor_number);
  j.num("last_descriptor_number", u.extended_event.last_descriptor_number);
  j.code("language", u.extended_event.lang);
  j.open_array("items");
  // Items are a linked list, unlike the counted arrays of most descriptors, and a null list gives
  // an empty array. The text after the loop belongs to the descriptor as a whole, not to an item.
  for (const ISDBT_SI_EXT_ITEM* it = u.extended_event.items; it; it = it->next) {
    j.open();
    j.text("description", it->description, it->description_length);
    j.text("item", it->item, it->item_length);
    j.close();
  }
  j.close_array();
  j.text("text", u.extended_event.text, u.extended_event.text_length);
}

void dump_time_shifted_event(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.hex("reference_service_id", u.time_shifted_event.reference_service_id);
  j.hex("reference_event_id", u.time_shifted_event.reference_event_id);
}

void dump_component(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.hex("stream_content", u.component.stream_content);
  j.hex("component_type", u.component.component_type);
  j.hex("component_tag", u.component.component_tag);
  j.code("language", u.component.lang);
  j.text("text", u.component.text, u.component.text_length);
}

void dump_stream_identifier(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.hex("component_tag", u.stream_identifier.component_tag);
}

void dump_content(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.open_array("contents");
  for (int i = 0; i < u.content.count; ++i) {
    j.open();
    j.num("content_nibble_level_1", u.content.entries[i].content_nibble_level_1);
    j.num("content_nibble_level_2", u.content.entries[i].content_nibble_level_2);
    j.num("user_nibble_1", u.content.entries[i].user_nibble_1);
    j.num("user_nibble_2", u.content.entries[i].user_nibble_2);
    j.close();
  }
  j.close_array();
}

void dump_parental_rating(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.open_array("ratings");
  for (int i = 0; i < u.parental_rating.count; ++i) {
    j.open();
    j.code("country_code", u.parental_rating.entries[i].country_code);
    j.hex("rating", u.parental_rating.entries[i].rating);
    j.close();
  }
  j.close_array();
}

void dump_teletext(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.open_array("pages");
  for (int i = 0; i < u.teletext.count; ++i) {
    j.open();
    j.code("language", u.teletext.entries[i].lang);
    j.num("teletext_type", u.teletext.entries[i].teletext_type);
    j.num("magazine_number", u.teletext.entries[i].magazine_number);
    j.hex("page_number", u.teletext.entries[i].page_number);
    j.close();
  }
  j.close_array();
}

void dump_local_time_offset(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.open_array("offsets");
  for (int i = 0; i < u.local_time_offset.count; ++i) {
    const auto& e = u.local_time_offset.entries[i];
    j.open();
    j.code("country_code", e.country_code);
    j.num("country_region_id", e.country_region_id);
    j.num("local_time_offset_polarity", e.local_time_offset_polarity);
    // The time fields are shown as their undecoded bytes, two for each offset and five for the
    // time of change, so bytes 0x09, 0x00 appear as "0900". The sign of the offset is in the
    // polarity field, not in these digits.
    j.bytes("local_time_offset", e.local_time_offset, 2);
    j.bytes("time_of_change", e.time_of_change, 5);
    j.bytes("next_time_offset", e.next_time_offset, 2);
    j.close();
  }
  j.close_array();
}

void dump_subtitling(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.open_array("subtitles");
  for (int i = 0; i < u.subtitling.count; ++i) {
    const auto& e = u.subtitling.entries[i];
    j.open();
    j.code("language", e.lang);
    j.hex("subtitling_type", e.subtitling_type);
    j.num("composition_page_id", e.composition_page_id);
    j.num("ancillary_page_id", e.ancillary_page_id);
    j.close();
  }
  j.close_array();
}

// This and the next four write only raw bytes, yet have a function each because the macro that
// fills kDumpRoutines builds the function name from a row's token: a row with token ac3 needs a
// dump_ac3 to exist.
void dump_dvb_terrestrial_delivery(Json& j, const ISDBT_SI_DESCRIPTOR& d) { dump_raw(j, d); }

void dump_ac3(Json& j, const ISDBT_SI_DESCRIPTOR& d) { dump_raw(j, d); }

void dump_cell_frequency_link(Json& j, const ISDBT_SI_DESCRIPTOR& d) { dump_raw(j, d); }

void dump_enhanced_ac3(Json& j, const ISDBT_SI_DESCRIPTOR& d) { dump_raw(j, d); }

void dump_hyperlink(Json& j, const ISDBT_SI_DESCRIPTOR& d) { dump_raw(j, d); }

void dump_frequency_list(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.num("coding_type", u.frequency_list.coding_type);
  j.open_array("centre_frequencies");
  // The frequencies are bare array elements, hence the null key.
  for (int i = 0; i < u.frequency_list.count; ++i)
    j.hex(nullptr, u.frequency_list.centre_frequency[i]);
  j.close_array();
}

void dump_logical_channel(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.open_array("channels");
  for (int i = 0; i < u.logical_channel.count; ++i) {
    j.open();
    j.hex("service_id", u.logical_channel.entries[i].service_id);
    j.num("logical_channel_number", u.logical_channel.entries[i].logical_channel_number);
    j.close();
  }
  j.close_array();
}

void dump_private88(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.hex("value", u.private88.value);
}

void dump_digital_copy_control(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.num("index", u.digital_copy.index);
  j.num("digital_recording_control_data", u.digital_copy.digital_recording_control_data);
  j.num("maximum_bitrate_flag", u.digital_copy.maximum_bitrate_flag);
  j.num("component_control_flag", u.digital_copy.component_control_flag);
  j.num("copy_control_type", u.digital_copy.copy_control_type);
  j.num("APS_control_data", u.digital_copy.APS_control_data);
  // Written whatever maximum_bitrate_flag says, so the flag printed above must be looked at before
  // this number is used.
  j.num("maximum_bitrate", u.digital_copy.maximum_bitrate);
}

void dump_audio_component(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  const auto& a = u.audio_component;
  j.hex("stream_content", a.stream_content);
  j.hex("component_type", a.component_type);
  j.hex("component_tag", a.component_tag);
  j.hex("stream_type", a.stream_type);
  j.hex("simulcast_group_tag", a.simulcast_group_tag);
  j.num("ES_multi_lingual_flag", a.ES_multi_lingual_flag);
  j.num("main_component_flag", a.main_component_flag);
  j.num("quality_indicator", a.quality_indicator);
  j.num("sampling_rate", a.sampling_rate);
  j.code("language", a.lang);
  // The second language is written only when the flag is set; otherwise the key is missing
  // altogether, not empty.
  if (a.ES_multi_lingual_flag) j.code("language_2", a.lang2);
  j.text("text", a.text, a.text_length);
}

void dump_ts_information(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.num("remote_control_key_id", u.ts_information.remote_control_key_id);
  j.num("transmission_type_count", u.ts_information.transmission_type_count);
  // Unlike the other broadcast names, this one has no stored length in use here and is measured
  // with strlen, so ts_name must end in a zero byte.
  j.text("ts_name", u.ts_information.ts_name, std::strlen(u.ts_information.ts_name));
}

void dump_extended_broadcaster(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.num("broadcaster_type", u.ext_broadcaster.broadcaster_type);
  j.hex("terrestrial_broadcaster_id", u.ext_broadcaster.terrestrial_broadcaster_id);
  // The ids are one byte each and run together as hex, so three ids 1, 2 and 10 give "01020A".
  j.bytes("affiliation_ids", u.ext_broadcaster.affiliation_ids,
          u.ext_broadcaster.affiliation_count);
}

void dump_logo_transmission(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.num("logo_transmission_type", u.logo_transmission.logo_transmission_type);
  j.hex("logo_id", u.logo_transmission.logo_id);
  j.hex("logo_version", u.logo_transmission.logo_version);
  j.hex("download_data_id", u.logo_transmission.download_data_id);
  // Only transmission type 3 gets the logo_chars key. The ids and version above are printed for
  // the other types as well, so their values have to be read together with the type.
  if (u.logo_transmission.logo_transmission_type == 3)
    j.text("logo_chars", u.logo_transmission.logo_chars, u.logo_transmission.char_count);
}

void dump_event_group(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.num("group_type", u.event_group.group_type);
  // event_count is printed as a number; one service and event pair follows, however large it is.
  j.num("event_count", u.event_group.event_count);
  j.hex("service_id", u.event_group.service_id);
  j.hex("event_id", u.event_group.event_id);
}

void dump_content_availability(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.num("image_constraint_token", u.content_availability.image_constraint_token);
  j.num("retention_mode", u.content_availability.retention_mode);
  j.num("retention_state", u.content_availability.retention_state);
  j.num("encryption_mode", u.content_availability.encryption_mode);
}

void dump_terrestrial_delivery(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.hex("area_code", u.terrestrial.area_code);
  j.num("guard_interval", u.terrestrial.guard_interval);
  j.num("transmission_mode", u.terrestrial.transmission_mode);
  j.open_array("frequencies");
  // frequency and channel_index are parallel arrays under one count. Pairing them by index in an
  // object keeps a frequency next to its channel in the output.
  for (int i = 0; i < u.terrestrial.count; ++i) {
    j.open();
    j.num("frequency", u.terrestrial.frequency[i]);
    j.num("channel_index", u.terrestrial.channel_index[i]);
    j.close();
  }
  j.close_array();
}

void dump_partial_reception(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.open_array("service_ids");
  for (int i = 0; i < u.partial_reception.count; ++i)
    j.hex(nullptr, u.partial_reception.service_ids[i]);
  j.close_array();
}

void dump_emergency_information(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.open_array("services");
  // Two nested lists: a service has its own list of area codes. The inner array must be closed
  // before the service object, or the brackets would cross. A service without areas gets an empty
  // area_codes array.
  for (const ISDBT_SI_EMERGENCY_SERVICE* s = u.emergency.services; s; s = s->next) {
    j.open();
    j.hex("service_id", s->service_id);
    j.num("start_end_flag", s->start_end_flag);
    j.num("signal_level", s->signal_level);
    j.open_array("area_codes");
    for (const ISDBT_SI_EMERGENCY_AREA* a = s->areas; a; a = a->next) j.hex(nullptr, a->area_code);
    j.close_array();
    j.close();
  }
  j.close_array();
}

void dump_data_component(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  const auto& u = d.u;
  j.hex("data_component_id", u.data_component.data_component_id);
  // DMF and timing are written only for component id 8. For other ids the object ends after
  // data_component_id, so a reader must allow for the missing keys.
  if (u.data_component.data_component_id == 8) {
    j.num("DMF", u.data_component.DMF);
    j.num("timing", u.data_component.timing);
  }
}

// Writes nothing, but the name is still needed for a table row with token stuffing. Should such a
// descriptor arrive, its object would hold the tag alone.
void dump_stuffing(Json&, const ISDBT_SI_DESCRIPTOR&) {}  // never kept

using DumpRoutine = void (*)(Json&, const ISDBT_SI_DESCRIPTOR&);

// The dump routine of every tag: those of the descriptor table, null for
// the tags the parser drops.
constexpr std::array<DumpRoutine, 256> kDumpRoutines = [] {
  // The array starts with 256 null pointers and is filled during compilation. A tag without a row
  // stays null, which descriptor tests for.
  std::array<DumpRoutine, 256> routines{};
// One assignment per table row: constant is the index and token is pasted onto dump_, while tag
// and name are ignored. A new row therefore needs a matching dump function or the build fails, and
// a constant above 255 is rejected too, since the array is a constant expression.
#define KVO_SI_DESCRIPTOR_DUMP(tag, constant, token, name) routines[constant] = dump_##token;
  KVO_SI_DESCRIPTOR_TABLE(KVO_SI_DESCRIPTOR_DUMP)
#undef KVO_SI_DESCRIPTOR_DUMP
  return routines;
}();

// Writes one object that starts with the tag, followed by the fields of the matching routine. The
// routine only adds members, so opening and closing stay here.
void descriptor(Json& j, const ISDBT_SI_DESCRIPTOR& d) {
  j.open();
  j.hex("tag", d.tag);
  // The range test must come before the lookup, since the array has entries only up to 255. A tag
  // with no routine is still reported, as an object with just its tag.
  if (d.tag < kDumpRoutines.size() && kDumpRoutines[d.tag] != nullptr) kDumpRoutines[d.tag](j, d);
  j.close();
}

// Follows the chain and keeps its order. A null chain gives an empty array, which lets
// table_to_json call this without testing whether a loop was present.
void descriptors(Json& j, const char* key, const ISDBT_SI_DESCRIPTOR* d) {
  j.open_array(key);
  for (; d; d = d->next) descriptor(j, *d);
  j.close_array();
}

}  // namespace

// Returns the object without a line feed; the caller adds it. The table is only read, so ownership
// stays with the caller, which frees it after this returns. A table_id with no branch below still
// gives valid JSON holding the header fields alone.
std::string table_to_json(const ISDBT_SI_TABLE& t, int country) {
  Json j(country);
  j.open();
  uint32_t tid = t.table_id;
  j.hex("table_id", tid);
  // The TDT (0x70), RST (0x71) and TOT (0x73) sections carry no extension, version or section
  // numbers. Leaving the keys out keeps values that were not broadcast from looking like real
  // zeros.
  bool long_header = !(tid == 0x70 || tid == 0x71 || tid == 0x73);
  if (long_header) {
    j.hex("table_id_extension", t.table_id_extension);
    j.num("version_number", t.version_number);
    j.num("current_next_indicator", t.current_next_indicator);
    j.num("section_number", t.section_number);
    j.num("last_section_number", t.last_section_number);
  }
  const auto& u = t.u;
  // table_id alone decides which part of the table is read, so a branch may touch only what the
  // parser fills for that id. A new id has to be added to the branch whose layout it shares.
  if (tid == 0x00) {
    j.open_array("programs");
    for (int i = 0; i < u.pat.count; ++i) {
      j.open();
      j.hex("program_number", u.pat.entries[i].program_number);
      j.hex("PID", u.pat.entries[i].pid);
      j.close();
    }
    j.close_array();
  } else if (tid == 0x02) {
    j.hex("PCR_PID", u.pmt.PCR_PID);
    j.num("audio_stream_count", u.pmt.audio_count);
    j.num("video_present", u.pmt.video_present);
    // Descriptors occur at two levels: program_info applies to the whole program, while the
    // descriptors key inside a stream applies to that stream only.
    descriptors(j, "program_info", u.pmt.program_info);
    j.open_array("streams");
    for (const ISDBT_SI_PMT_ES* es = u.pmt.streams; es; es = es->next) {
      j.open();
      j.hex("stream_type", es->stream_type);
      j.hex("elementary_PID", es->elementary_PID);
      j.num("odd_position", es->odd_position);
      descriptors(j, "descriptors", es->descriptors);
      j.close();
    }
    j.close_array();
  } else if (tid == 0x05) {
    j.open_array("object_descriptors");
    // Each object descriptor has its own stream list, written inside its object by es_list.
    for (const ISDBT_SI_OD* od = u.od.list; od; od = od->next) {
      j.open();
      j.num("tag", od->tag);
      j.num("ObjectDescriptorID", od->ObjectDescriptorID);
      es_list(j, "ES", od->es_list);
      j.close();
    }
    j.close_array();
  } else if (tid == 0x40 || tid == 0x41 || tid == 0x4A) {
    // 0x40 and 0x41 are the NIT of this and of another network. 0x4A is the BAT, which has the
    // same layout and so shares the keys: its bouquet descriptors appear under
    // network_descriptors, and only table_id tells the two apart.
    descriptors(j, "network_descriptors", u.nit.network_descriptors);
    j.open_array("transport_streams");
    for (const ISDBT_SI_NIT_TS* ts = u.nit.streams; ts; ts = ts->next) {
      j.open();
      j.hex("transport_stream_id", ts->transport_stream_id);
      j.hex("original_network_id", ts->original_network_id);
      descriptors(j, "descriptors", ts->descriptors);
      j.close();
    }
    j.close_array();
  } else if (tid == 0x42 || tid == 0x46) {
    // 0x42 describes the services of the stream itself and 0x46 those of another one; the latter
    // can be told by table_id and table_id_extension.
    j.hex("original_network_id", u.sdt.original_network_id);
    j.open_array("services");
    for (const ISDBT_SI_SDT_SERVICE* s = u.sdt.services; s; s = s->next) {
      j.open();
      j.hex("service_id", s->service_id);
      j.num("EIT_schedule_flag", s->EIT_schedule_flag);
      j.num("EIT_present_following_flag", s->EIT_present_following_flag);
      j.num("running_status", s->running_status);
      j.num("free_CA_mode", s->free_CA_mode);
      descriptors(j, "descriptors", s->descriptors);
      j.close();
    }
    j.close_array();
  } else if (tid >= 0x4E && tid <= 0x6F) {
    // The range covers present/following (0x4E, 0x4F) and schedule (0x50 to 0x6F) tables. The
    // service id is not repeated in this branch, as in an EIT it is the table_id_extension already
    // written.
    j.hex("transport_stream_id", u.eit.transport_stream_id);
    j.hex("original_network_id", u.eit.original_network_id);
    j.num("segment_last_section_number", u.eit.segment_last_section_number);
    j.hex("last_table_id", u.eit.last_table_id);
    j.open_array("events");
    for (const ISDBT_SI_EIT_EVENT* e = u.eit.events; e; e = e->next) {
      j.open();
      j.hex("event_id", e->event_id);
      // The start day remains a Modified Julian Date, a plain day count, and only the time of day
      // is formatted.
      j.num("start_mjd", e->start_mjd);
      char b[16];
      // Zero padding makes the strings fixed in width: 9, 5, 0 gives "09:05:00". The same buffer
      // can be used again for the duration because str has copied the start time into the output
      // by then.
      std::snprintf(b, sizeof b, "%02d:%02d:%02d", e->start_hour, e->start_minute, e->start_second);
      j.str("start_time", b);
      std::snprintf(b, sizeof b, "%02d:%02d:%02d", e->duration_hour, e->duration_minute,
                    e->duration_second);
      j.str("duration", b);
      j.num("running_status", e->running_status);
      j.num("free_CA_mode", e->free_CA_mode);
      descriptors(j, "descriptors", e->descriptors);
      j.close();
    }
    j.close_array();
  } else if (tid == 0x70 || tid == 0x73) {
    // TDT and TOT share the time fields. Only the TOT (0x73) has descriptors, such as the local
    // time offset, so for 0x70 the key is absent and not an empty array.
    j.num("mjd", u.time.mjd);
    char b[16];
    std::snprintf(b, sizeof b, "%02d:%02d:%02d", u.time.hour, u.time.minute, u.time.second);
    j.str("utc_time", b);
    if (tid == 0x73) descriptors(j, "descriptors", u.time.descriptors);
  } else if (tid == 0x71) {
    j.open_array("entries");
    // An entry names its event in full by stream, network, service and event id, because this
    // table has no extension to supply any of them.
    for (const ISDBT_SI_RST_ENTRY* e = u.rst.entries; e; e = e->next) {
      j.open();
      j.hex("transport_stream_id", e->transport_stream_id);
      j.hex("original_network_id", e->original_network_id);
      j.hex("service_id", e->service_id);
      j.hex("event_id", e->event_id);
      j.num("running_status", e->running_status);
      j.close();
    }
    j.close_array();
  } else if (tid == 0xC4) {
    // The descriptors here hold for the table as a whole, those in the loop below for one
    // broadcaster. A broadcaster object has no id of its own, so its place in the array is what
    // tells it from the others.
    j.num("broadcast_view_propriety", u.bit.broadcast_view_propriety);
    descriptors(j, "descriptors", u.bit.descriptors);
    j.open_array("broadcasters");
    for (const ISDBT_SI_BIT_BROADCASTER* b = u.bit.broadcasters; b; b = b->next) {
      j.open();
      descriptors(j, "descriptors", b->descriptors);
      j.close();
    }
    j.close_array();
  } else if (tid == 0xC8) {
    // For a CDT only the description and the size of the data are written, not the data itself,
    // which keeps a logo section to a short line.
    j.hex("original_network_id", u.cdt.original_network_id);
    j.num("data_type", u.cdt.data_type);
    j.num("logo_type", u.cdt.logo_type);
    j.hex("logo_id", u.cdt.logo_id);
    j.hex("logo_version", u.cdt.logo_version);
    j.num("data_size", u.cdt.data_size);
  }
  // Closes the object opened at the top, after whichever branch ran; the branches must have closed
  // everything they opened.
  j.close();
  // std::move is required by the rvalue-only str() and hands the finished buffer over without
  // copying it.
  return std::move(j).str();
}

}  // namespace kvo::si_dump
