// The descriptors of the SI tables: one row per tag with its constant, its
// name and the token that names its routines. The parser expands the rows
// with its parse_<token> routines, the JSON dump of kvo-si-dump with its
// dump_<token> routines, so a descriptor is added, named or dropped in one
// place. A tag not in the table is dropped by the parser (its bytes skipped).
#pragma once

#include <cstdint>

// X(tag, constant, token, "name")
#define KVO_SI_DESCRIPTOR_TABLE(X)                                                         \
  X(0x02, kSiDescVideoStream, video_stream, "video_stream")                                \
  X(0x03, kSiDescAudioStream, audio_stream, "audio_stream")                                \
  X(0x04, kSiDescHierarchy, hierarchy, "hierarchy")                                        \
  X(0x05, kSiDescRegistration, registration, "registration")                               \
  X(0x06, kSiDescDataStreamAlignment, data_stream_alignment, "data_stream_alignment")      \
  X(0x07, kSiDescTargetBackgroundGrid, target_background_grid, "target_background_grid")   \
  X(0x08, kSiDescVideoWindow, video_window, "video_window")                                \
  X(0x0A, kSiDescIso639Language, iso639_language, "ISO_639_language")                      \
  X(0x0B, kSiDescSystemClock, system_clock, "system_clock")                                \
  X(0x0C, kSiDescMultiplexBuffer, multiplex_buffer, "multiplex_buffer_utilization")        \
  X(0x0D, kSiDescCopyright, copyright, "copyright")                                        \
  X(0x0E, kSiDescMaximumBitrate, maximum_bitrate, "maximum_bitrate")                       \
  X(0x0F, kSiDescPrivateDataIndicator, private_data_indicator, "private_data_indicator")   \
  X(0x1D, kSiDescIod, iod, "IOD")                                                          \
  X(0x1E, kSiDescSl, sl, "SL")                                                             \
  X(0x40, kSiDescNetworkName, network_name, "network_name")                                \
  X(0x41, kSiDescServiceList, service_list, "service_list")                                \
  X(0x42, kSiDescStuffing, stuffing, "stuffing")                                           \
  X(0x43, kSiDescSatelliteDelivery, satellite_delivery, "satellite_delivery_system")       \
  X(0x44, kSiDescCableDelivery, cable_delivery, "cable_delivery_system")                   \
  X(0x47, kSiDescBouquetName, bouquet_name, "bouquet_name")                                \
  X(0x48, kSiDescService, service, "service")                                              \
  X(0x49, kSiDescCountryAvailability, country_availability, "country_availability")        \
  X(0x4A, kSiDescLinkage, linkage, "linkage")                                              \
  X(0x4B, kSiDescNvodReference, nvod_reference, "NVOD_reference")                          \
  X(0x4C, kSiDescTimeShiftedService, time_shifted_service, "time_shifted_service")         \
  X(0x4D, kSiDescShortEvent, short_event, "short_event")                                   \
  X(0x4E, kSiDescExtendedEvent, extended_event, "extended_event")                          \
  X(0x4F, kSiDescTimeShiftedEvent, time_shifted_event, "time_shifted_event")               \
  X(0x50, kSiDescComponent, component, "component")                                        \
  X(0x52, kSiDescStreamIdentifier, stream_identifier, "stream_identifier")                 \
  X(0x54, kSiDescContent, content, "content")                                              \
  X(0x55, kSiDescParentalRating, parental_rating, "parental_rating")                       \
  X(0x56, kSiDescTeletext, teletext, "teletext")                                           \
  X(0x58, kSiDescLocalTimeOffset, local_time_offset, "local_time_offset")                  \
  X(0x59, kSiDescSubtitling, subtitling, "subtitling")                                     \
  X(0x5A, kSiDescDvbTerrestrialDelivery, dvb_terrestrial_delivery,                         \
    "terrestrial_delivery_system (DVB)")                                                   \
  X(0x62, kSiDescFrequencyList, frequency_list, "frequency_list")                          \
  X(0x6A, kSiDescAc3, ac3, "AC-3")                                                         \
  X(0x6D, kSiDescCellFrequencyLink, cell_frequency_link, "cell_frequency_link")            \
  X(0x7A, kSiDescEnhancedAc3, enhanced_ac3, "enhanced_AC-3")                               \
  X(0x83, kSiDescLogicalChannel, logical_channel, "logical_channel")                       \
  X(0x88, kSiDescPrivate88, private88, "private_0x88")                                     \
  X(0xC1, kSiDescDigitalCopyControl, digital_copy_control, "digital_copy_control")         \
  X(0xC4, kSiDescAudioComponent, audio_component, "audio_component")                       \
  X(0xC5, kSiDescHyperlink, hyperlink, "hyperlink")                                        \
  X(0xCD, kSiDescTsInformation, ts_information, "TS_information")                          \
  X(0xCE, kSiDescExtendedBroadcaster, extended_broadcaster, "extended_broadcaster")        \
  X(0xCF, kSiDescLogoTransmission, logo_transmission, "logo_transmission")                 \
  X(0xD6, kSiDescEventGroup, event_group, "event_group")                                   \
  X(0xDE, kSiDescContentAvailability, content_availability, "content_availability")        \
  X(0xFA, kSiDescTerrestrialDelivery, terrestrial_delivery, "terrestrial_delivery_system") \
  X(0xFB, kSiDescPartialReception, partial_reception, "partial_reception")                 \
  X(0xFC, kSiDescEmergencyInformation, emergency_information, "emergency_information")     \
  X(0xFD, kSiDescDataComponent, data_component, "data_component")

// The descriptor tags by name (ISDBT_SI_DESCRIPTOR::tag holds one of them).
enum SiDescriptorTag : uint32_t {
// Turns a table row into one enumerator and ignores the token and the name. The row for 0x48
// becomes "kSiDescService = 0x48,". The comma after the last row is legal in an enumerator list,
// so rows can be added at the end without special treatment. The macro takes four parameters
// because the table passes four for each row; a fifth column would have to be added to this helper
// and to every other user of the table.
#define KVO_SI_DESCRIPTOR_TAG(tag, constant, token, name) constant = tag,
  // Each enumerator gets its value from the tag column and not from its position, so gaps such as
  // 0x09 are harmless and inserting, moving or dropping a row leaves the other constants
  // unchanged. Two rows with the same constant fail to compile here. Two rows with the same tag
  // would pass here, since enumerators may share a value, but they collide as duplicate case
  // labels in si_descriptor_name.
  KVO_SI_DESCRIPTOR_TABLE(KVO_SI_DESCRIPTOR_TAG)
#undef KVO_SI_DESCRIPTOR_TAG
};

// The name of a tag of the table; null for any other tag.
constexpr const char* si_descriptor_name(uint32_t tag) {
  // Takes the raw number rather than the enum, so a tag read from a stream can be passed without a
  // cast or a range check. The result points to a string literal: it stays valid for the whole run
  // and must not be freed. Test it before printing, because an unlisted tag has no text: 0x48
  // gives "service", while 0x09 gives null. As the function is constexpr, it also works on tags
  // known at compile time.
  switch (tag) {
#define KVO_SI_DESCRIPTOR_NAME(tag, constant, token, name) \
  case tag: return name;
    // Expands to one case per row, which lets the compiler reject a tag that is listed twice. The
    // text returned is the fourth column, and it can differ from the token: 0x0C has the token
    // multiplex_buffer but the name "multiplex_buffer_utilization". A name can therefore be
    // reworded without renaming any routine. Rows 0x5A and 0xFA both describe terrestrial
    // delivery, and only the "(DVB)" suffix keeps their names apart.
    KVO_SI_DESCRIPTOR_TABLE(KVO_SI_DESCRIPTOR_NAME)
#undef KVO_SI_DESCRIPTOR_NAME
    default: return nullptr;
  }
}
