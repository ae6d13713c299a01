/*
 * Takes parsed SI tables and carries their contents into the channel, service, logo and EPG
 * databases, the EPG list root and the descriptor store behind ISDBT_TSPARSE_SetDescInfo.
 * ISDBT_TSPARSE_InstallHandlers registers the table handlers as hooks. The PAT, PMT, NIT and SDT
 * handlers share one SI state: they fill its fields first and then pass it to the database calls,
 * so assignments must stay ahead of those calls. The NIT handler also marks the one-seg services
 * that the SDT handler later asks for. Handlers return 0 when done and -1 for a table they refuse.
 */
#include "si/handlers/si_handlers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "captions/text/ccpars_conv.h"
#include "si/db/channel_db.h"
#include "si/db/db_hooks.h"
#include "si/db/epg_db.h"
#include "si/si_helpers.h"
#include "si/table_dispatcher.h"

namespace {

// The highest value a 13-bit PID can take, which MPEG-2 transport streams reserve for null
// packets. Here it means that the program has no such stream.
constexpr uint16_t kNoPid = 0x1FFF;
// Remembers which program last carried an emergency descriptor in its PMT, so a later PMT of that
// program can withdraw it.
uint16_t g_emergency_program = 0;
bool g_emergency_set = false;

ISDBT_SI_STATE& state() { return *ISDBT_TSPARSE_GetSIState(); }

// Compares with the bytes of "BRA". Only upper case matches.
bool is_bra(const char* code) { return code[0] == 0x42 && code[1] == 0x52 && code[2] == 0x41; }

// Walks a descriptor list (bounded by its count).
template <typename Fn>
void each(const ISDBT_SI_DESCRIPTOR* d, int count, Fn fn) {
  // Stops at the count or at the end of the chain, whichever comes first, so a count larger than
  // the real list does no harm. A return inside fn only skips to the next descriptor.
  for (int k = 0; d && k < count; d = d->next, ++k) fn(*d);
}

ISDBT_DESC_EXT_BROADCASTER broadcaster_block(const SiDescExtendedBroadcaster& e) {
  ISDBT_DESC_EXT_BROADCASTER b{};
  b.broadcaster_type = e.broadcaster_type;
  b.terrestrial_broadcaster_id = e.terrestrial_broadcaster_id;
  // The count comes from the descriptor, so it is limited to the size of the source array before
  // it is used as a copy length.
  b.affiliation_count = std::min<uint8_t>(e.affiliation_count, sizeof e.affiliation_ids);
  std::memcpy(b.affiliation_ids, e.affiliation_ids, b.affiliation_count);
  return b;
}

// Shared by the PMT and BIT handlers. The affiliation in the channel database is updated only when
// ISDBT_TSPARSE_SetDescInfo reports a nonzero result.
void store_broadcaster(const SiDescExtendedBroadcaster& e) {
  ISDBT_DESC_EXT_BROADCASTER b = broadcaster_block(e);
  if (ISDBT_TSPARSE_SetDescInfo(kDescExtBroadcaster, &b))
    UpdateDB_Channel_AffiliationID(state().channel_number, state().country_code);
}

// Decodes an air text of `length` bytes from the initial state; units written.
int decode(const char* text, size_t length, uint16_t* out) {
  // The text fields carry a length and no guaranteed terminator, so a terminated copy is made for
  // the converter.
  std::string copy(text, length);
  return subtitle_conv_string(copy.c_str(), out, ISDBT_TSPARSE_GetTextCountry());
}

}  // namespace

// ------------------------------------------------------------------ readers

void ISDBT_TSPARSE_SetPMTAudioInfo(const ISDBT_SI_PMT_ES* es) {
  // Adds one audio entry per language of the first ISO 639 descriptor, so a stream listing two
  // languages fills two entries with the same PID. A stream without that descriptor gets a single
  // entry with audio type 0 and a zeroed language.
  if (!es) return;
  ISDBT_SI_STATE& st = state();
  auto add = [&](uint8_t audio_type, const char* lang) {
    // Entries beyond the capacity are dropped silently; the ones already stored stay.
    if (st.audio_count >= kSiMaxAudioEntries) return;
    ISDBT_SI_AUDIO_ENTRY& a = st.audio[st.audio_count++];
    a.pid = es->elementary_PID;
    a.flag = 0;
    a.stream_type = static_cast<uint8_t>(es->stream_type);
    a.audio_type = audio_type;
    for (int c = 0; c < 3; ++c)
      a.lang[c] = lang ? static_cast<char>(std::tolower(static_cast<unsigned char>(lang[c]))) : 0;
  };
  bool found = false;
  each(es->descriptors, es->descriptor_count, [&](const ISDBT_SI_DESCRIPTOR& d) {
    if (d.tag != kSiDescIso639Language || found) return;
    found = true;
    int n = std::min<int>(d.u.iso639.count, 85);
    for (int k = 0; k < n; ++k) add(d.u.iso639.entries[k].audio_type, d.u.iso639.entries[k].code);
  });
  if (!found) add(0, nullptr);
}

// Every output pointer may be null and is then skipped. The arrays must have room for
// kSiMaxAudioEntries values, because all slots are written whatever the audio count is. The result
// is 1 only when both a video PID and a first audio PID are present, so an audio-only service
// gives 0.
int ISDBT_TSPARSE_GetPMTStreamInfo(int* audio_count, uint16_t* audio_pids, uint8_t* audio_types,
                                   uint16_t* video_pid, uint8_t* video_type, uint16_t* caption_pid,
                                   uint16_t* superimpose_pid) {
  const ISDBT_SI_STATE& st = state();
  if (audio_count) *audio_count = st.audio_count;
  for (int k = 0; k < kSiMaxAudioEntries; ++k) {
    if (audio_pids) audio_pids[k] = st.audio[k].pid;
    // The caller gets the stream type of the entry here, not its audio_type field.
    if (audio_types) audio_types[k] = st.audio[k].stream_type;
  }
  if (video_pid) *video_pid = st.video_pid;
  if (video_type) *video_type = st.video_stream_type;
  if (caption_pid) *caption_pid = st.caption_pid;
  if (superimpose_pid) *superimpose_pid = st.superimpose_pid;
  bool audio = st.audio_count > 0 && st.audio[0].pid != 0xFFFF && st.audio[0].pid != kNoPid;
  bool video = st.video_pid != 0xFFFF && st.video_pid != kNoPid;
  return audio && video ? 1 : 0;
}

int ISDBT_TSPARSE_GetPCRPIDServiceID(uint16_t* pcr_pid, uint16_t* program_number) {
  if (pcr_pid) *pcr_pid = state().pcr_pid;
  if (program_number) *program_number = state().program_number;
  return 1;
}

void ISDBT_TSPARSE_SetDemuxServiceID(int service_id) {
  kvo_db_hook_set_current_serviceid(service_id);
}

int ISDBT_TSPARSE_Nothing() { return 0; }

int ISDBT_Check_PMTPID(const KVOISDBT_ChannelRow* row) {
  if (!row) return 0;
  uint32_t audio = row->word[kRowAudio], video = row->word[kRowVideo];
  // Both PIDs must lie in 3 to 8190. The upper limit is one below kNoPid (8191), so a row stored
  // for a program without video or audio fails the check.
  if (audio >= 3 && audio <= 8190 && video >= 3 && video <= 8190) return 1;
  std::printf("[Invalid PMT] PMT_ID(%d) Audio_PID(%d) Video_PID(%d) \n",
              static_cast<int>(row->word[kRowPmt]), static_cast<int>(audio),
              static_cast<int>(video));
  return 0;
}

// ------------------------------------------------------------------ handlers

int ISDBT_TSPARSE_ProcessPAT(int, int, ISDBT_SI_TABLE* t) {
  if (!t) return -1;
  ISDBT_SI_STATE& st = state();
  const ISDBT_SI_PAT_ENTRY* e = t->u.pat.entries;
  // The entries form an array, hence the pointer increment; the other tables are walked through
  // next links.
  for (int k = 0; e && k < t->u.pat.count; ++k, ++e) {
    // In a PAT, program number 0 points to the network information and not to a PMT. The entry is
    // skipped before anything is stored.
    if (e->program_number == 0 || e->program_number == 255 || e->pid > 8190) continue;
    // Each accepted entry overwrites these fields, so with several programs the state ends up
    // describing the last one, while the database calls below run for each of them.
    st.service_id = e->program_number;
    st.transport_stream_id = t->table_id_extension;
    st.pmt_pid = e->pid;
    st.pat_version = t->version_number;
    kvo_db_hook_set_current_serviceid(e->program_number);
    UpdateDB_Channel_TStreamID(e->program_number, t->table_id_extension);
    UpdateDB_Channel_PMTPID(e->program_number, e->pid);
    UpdateDB_Service_PMTPID(e->program_number, e->pid);
    UpdateDB_Service_PATVersion(e->program_number, t->version_number);
  }
  return 0;
}

int ISDBT_TSPARSE_ProcessPMT(int, int, ISDBT_SI_TABLE* t) {
  if (!t) return -1;
  ISDBT_SI_STATE& st = state();
  uint16_t program = t->table_id_extension;
  st.program_number = program;
  st.service_id = program;
  st.pcr_pid = t->u.pmt.PCR_PID;
  st.pmt_version = t->version_number;
  // The stream fields are reset before the loop, so a stream that has vanished from the new PMT
  // does not live on from the previous one.
  st.video_pid = kNoPid;
  st.video_stream_type = 0;
  st.audio_count = 0;
  for (auto& a : st.audio) a = ISDBT_SI_AUDIO_ENTRY{0xFFFF, 0, 0, 0, {0, 0, 0}};
  st.caption_pid = kNoPid;
  st.superimpose_pid = kNoPid;
  st.private_count = 0;
  st.type08_pid = 0;
  // Withdraws the earlier emergency information of this program before the descriptors are read.
  // If the new PMT still carries it, the program loop below sets it again.
  if (g_emergency_set && g_emergency_program == program) {
    ISDBT_DESC_EMERGENCY none{program, nullptr};
    ISDBT_TSPARSE_SetDescInfo(kDescEmergency, &none);  // an empty list
    g_emergency_set = false;
  }
  bool video = false;
  const ISDBT_SI_PMT_ES* es = t->u.pmt.streams;
  for (int k = 0; es && k < t->u.pmt.es_count; es = es->next, ++k) {
    switch (es->stream_type) {
      case 0x1B:
      case 0x01:
      case 0x02:
        // The first video stream wins; later ones are ignored.
        if (!video) {
          video = true;
          st.video_pid = es->elementary_PID;
          st.video_stream_type = static_cast<uint8_t>(es->stream_type);
        }
        break;
      case 0x0F:
      case 0x11:
      case 0x04:
      case 0x03:  // MPEG-1 audio (Layer II services)
        ISDBT_TSPARSE_SetPMTAudioInfo(es);
        break;
      case 0x06:
        // Private streams are told apart by their component tag: 0x30 or 0x87 gives the caption
        // PID, 0x38 or 0x88 the superimpose PID. If a tag occurs twice, the later stream replaces
        // the earlier one. The counter rises per stream identifier descriptor, whatever its tag.
        each(es->descriptors, es->descriptor_count, [&](const ISDBT_SI_DESCRIPTOR& d) {
          if (d.tag != kSiDescStreamIdentifier) return;
          uint8_t tag = d.u.stream_identifier.component_tag;
          if (tag == 0x30 || tag == 0x87) st.caption_pid = es->elementary_PID;
          if (tag == 0x38 || tag == 0x88) st.superimpose_pid = es->elementary_PID;
          ++st.private_count;
        });
        break;
      case 0x08: st.type08_pid = es->elementary_PID; break;
      default: break;
    }
  }
  each(t->u.pmt.program_info, t->u.pmt.program_info_count, [&](const ISDBT_SI_DESCRIPTOR& d) {
    // Stays 1 unless a store call reports failure, so descriptors that are not handled here print
    // no message.
    int taken = 1;
    if (d.tag == kSiDescParentalRating) {
      const auto& r = d.u.parental_rating;
      // Only the first rating entry is looked at, and it counts only when its country is BRA.
      if (r.count > 0 && is_bra(r.entries[0].country_code)) {
        ISDBT_DESC_RATING rating{0, r.entries[0].rating};
        ISDBT_TSPARSE_SetDescInfo(kDescParentalRating, &rating);
      }
    } else if (d.tag == kSiDescDigitalCopyControl) {
      const auto& c = d.u.digital_copy;
      ISDBT_DESC_COPY_CONTROL copy{0, c.digital_recording_control_data, c.component_control_flag,
                                   c.copy_control_type, c.APS_control_data};
      taken = ISDBT_TSPARSE_SetDescInfo(kDescCopyControl, &copy);
    } else if (d.tag == kSiDescExtendedBroadcaster) {
      store_broadcaster(d.u.ext_broadcaster);
    } else if (d.tag == kSiDescEmergencyInformation) {
      // Holds a pointer into the parsed table, not a copy of the descriptor.
      ISDBT_DESC_EMERGENCY e{program, &d.u.emergency};
      taken = ISDBT_TSPARSE_SetDescInfo(kDescEmergency, &e);
      g_emergency_program = program;
      g_emergency_set = true;
    }
    if (!taken)
      std::printf("---> [E_TABLE_ID_PMT] Failed in setting a descriptor(0x%x) info!\n", d.tag);
  });
  // Derives the service type only while it is still 0, so a value set earlier, for instance by the
  // NIT or SDT handler, is kept. Video gives 1, audio alone gives 2, and with neither it remains
  // 0.
  if (st.service_type == 0) {
    if (video)
      st.service_type = 1;
    else if (st.audio_count > 0)
      st.service_type = 2;
  }
  kvo_db_hook_set_current_serviceid(program);
  // These calls receive the whole state, so they have to come after both the stream loop and the
  // descriptor loop.
  UpdateDB_Channel_PIDs(program, st.channel_number, st.country_code, &st);
  UpdateDB_Service_PMTInfo(program, st.channel_number, st.country_code, &st);
  InsertDB_AudioPIDTable(0, st.channel_number, st.country_code, &st);
  return 0;
}

int ISDBT_TSPARSE_ProcessNIT(int, int, ISDBT_SI_TABLE* t) {
  if (!t) return -1;
  pEpgList_h* root = ISDBT_EPG_CreateEventList_h();
  if (!root) return -1;
  ISDBT_SI_STATE& st = state();
  // Read once before ISDBT_TSPARSE_ResetSIState is called further down, so the later database
  // calls use the values from entry.
  const int ch = st.channel_number, co = st.country_code;
  const uint16_t network_id = t->table_id_extension;
  // The one-seg service IDs found in the first pass; the service list pass consults them to set
  // the type.
  std::vector<uint16_t> partial;
  std::vector<ISDBT_DESC_SERVICE_ENTRY> listed;

  // One-seg services of the first transport stream.
  if (kvo_db_hook_is_1seg() && t->u.nit.streams) {
    const ISDBT_SI_NIT_TS* ts = t->u.nit.streams;
    each(ts->descriptors, ts->descriptor_count, [&](const ISDBT_SI_DESCRIPTOR& d) {
      if (d.tag != kSiDescPartialReception) return;
      int n = std::min<int>(d.u.partial_reception.count, 8);
      for (int k = 0; k < n; ++k) {
        uint16_t id = d.u.partial_reception.service_ids[k];
        // The state is reset for each service and then given only the fields that matter here.
        ISDBT_TSPARSE_ResetSIState();
        st.service_type = 192;
        st.network_id = network_id;
        st.transport_stream_id = ts->transport_stream_id;
        UpdateDB_Channel_Service(id, &st);
        partial.push_back(id);
      }
    });
  }
  // Compares the reference one-seg service with the last ID collected and records the reference
  // when they differ.
  if (ISDBT_TSPARSE_IsRefOneSegServiceIDSet() && !partial.empty() &&
      ISDBT_TSPARSE_GetRefOneSegServiceID() != partial.back())
    ISDBT_TSPARSE_SetLastOneSegServiceID(ISDBT_TSPARSE_GetRefOneSegServiceID());

  const ISDBT_SI_NIT_TS* ts = t->u.nit.streams;
  for (int k = 0; ts && k < t->u.nit.ts_count; ts = ts->next, ++k) {
    // The TS information comes first: the services of the list take its
    // remote-control key and name wherever it stands in the loop.
    bool have_name = false;
    char ts_name[21] = {};
    each(ts->descriptors, ts->descriptor_count, [&](const ISDBT_SI_DESCRIPTOR& d) {
      if (d.tag != kSiDescTsInformation) return;
      const auto& info = d.u.ts_information;
      ISDBT_TSPARSE_ResetSIState();
      st.network_id = network_id;
      st.remote_control_key_id = info.remote_control_key_id;
      root->network_id = network_id;
      root->remote_control_key_id = info.remote_control_key_id;
      root->ts_info_received = 1;
      size_t n = std::min<size_t>(info.length_of_ts_name, 20);
      // Limited three ways: by the announced length, by 20 bytes and by the first zero byte in the
      // field. With 21 zeroed bytes in ts_name, a terminator is always left.
      n = std::min(n, strnlen(info.ts_name, sizeof info.ts_name));
      std::memcpy(ts_name, info.ts_name, n);
      auto* buffer = static_cast<char*>(std::calloc(1, 21));
      if (buffer) {
        std::memcpy(buffer, ts_name, n);
        // The old name is freed only once the new buffer exists, so a failed allocation keeps the
        // previous name. The root owns the buffer, and ISDBT_EPG_FreeEventList_h releases it.
        std::free(root->ts_name);
        root->ts_name = buffer;
        root->ts_name_length = static_cast<uint8_t>(n);
      }
      have_name = n > 0;
    });
    each(ts->descriptors, ts->descriptor_count, [&](const ISDBT_SI_DESCRIPTOR& d) {
      if (d.tag != kSiDescServiceList) return;
      int n = std::min<int>(d.u.service_list.count, 85);
      for (int s = 0; s < n; ++s) {
        uint16_t id = d.u.service_list.entries[s].service_id;
        uint8_t type = d.u.service_list.entries[s].service_type;
        // A service named by the partial reception descriptor is stored as type 192, whatever type
        // the service list gives it.
        if (std::find(partial.begin(), partial.end(), id) != partial.end()) type = 192;
        st.service_id = id;
        st.service_type = type;
        st.network_id = network_id;
        st.transport_stream_id = ts->transport_stream_id;
        listed.push_back({id, type});
        std::string source;
        if (have_name) {
          source = ts_name;
        } else {
          // Without a TS name the service gets a placeholder made from its ID: service 1024 yields
          // byte 0x0E, the digits "1024" and a line feed, 6 bytes in all.
          source = "\x0E" + std::to_string(id) + "\n";
        }
        st.service_name = source.c_str();
        st.service_name_length = static_cast<uint8_t>(source.size());
        // The inserts run first; the updates below then address the service by its ID, channel and
        // country.
        InsertDB_Service(&st);
        InsertDB_Channel(&st);
        if (type == 192) {
          kvo_db_hook_set_1seg_service(id);
          UpdateDB_Channel_TStreamID(id, ts->transport_stream_id);
        }
        UpdateDB_Channel_RemoconID(id, ch, co, &st);
        UpdateDB_Channel_NetworkID(id, ch, co, &st);
        // The placeholder is not passed to the channel name update, but the service name update
        // below runs with either text.
        if (have_name) UpdateDB_Channel_Name(id, ch, co, &st);
        UpdateDB_Service_Name(id, ch, co, &st);
        // The pointer refers to the local string source, which ends with this pass of the loop, so
        // it must not stay in the state.
        st.service_name = nullptr;
        st.service_name_length = 0;
      }
    });
    each(ts->descriptors, ts->descriptor_count, [&](const ISDBT_SI_DESCRIPTOR& d) {
      if (d.tag != kSiDescTerrestrialDelivery) return;
      const auto& td = d.u.terrestrial;
      root->area_code = td.area_code;
      root->guard_interval = td.guard_interval;
      root->transmission_mode = td.transmission_mode;
      // An area code of 0 is ignored. The first other code becomes the home area. With home 10,
      // receiving 10 again clears the change flag, while 20 is recorded as the new area and sets
      // the flag; the home area itself stays 10.
      if (td.area_code != 0) {
        if (!ISDBT_TSPARSE_IsHomeAreaCodeSet()) {
          ISDBT_TSPARSE_SetHomeAreaCode(td.area_code);
          ISDBT_TSPARSE_SetAreaChanged(0);
        } else if (td.area_code == ISDBT_TSPARSE_GetHomeAreaCode()) {
          ISDBT_TSPARSE_SetAreaChanged(0);
        } else {
          ISDBT_TSPARSE_SetNewAreaCode(td.area_code);
          ISDBT_TSPARSE_SetAreaChanged(1);
        }
      }
      ISDBT_DESC_TERRESTRIAL block{};
      block.area_code = td.area_code;
      block.guard_interval = td.guard_interval;
      block.transmission_mode = td.transmission_mode;
      block.count = std::min<uint8_t>(td.count, kSiMaxTerrestrialFrequencies);
      std::memcpy(block.channel_index, td.channel_index, block.count);
      if (ISDBT_TSPARSE_SetDescInfo(kDescTerrestrial, &block))
        UpdateDB_Frequency_ChannelTable(ch, co);
      // Runs whether or not the descriptor store accepted the block, unlike the frequency table
      // update.
      UpdateDB_Channel_AreaCode(ch, co, td.area_code);
    });
  }
  if (!listed.empty()) {
    // One list covers the services of all transport streams in the table. It points into the local
    // vector, which lives only until this handler returns.
    ISDBT_DESC_SERVICE_LIST list{1, static_cast<uint16_t>(listed.size()), listed.data()};
    ISDBT_TSPARSE_SetDescInfo(kDescServiceList, &list);
  }
  return 0;
}

int ISDBT_TSPARSE_ProcessSDT(int, int, ISDBT_SI_TABLE* t) {
  if (!t) return -1;
  ISDBT_SI_STATE& st = state();
  const int ch = st.channel_number, co = st.country_code;
  const ISDBT_SI_SDT_SERVICE* s = t->u.sdt.services;
  for (int k = 0; s && k < t->u.sdt.service_count; s = s->next, ++k) {
    if (s->service_id == 0 || s->service_id == 255) continue;
    bool has_service = false;
    each(s->descriptors, s->descriptor_count,
         [&](const ISDBT_SI_DESCRIPTOR& d) { has_service |= d.tag == kSiDescService; });
    // A service without a service descriptor is passed over before the state is touched, so it
    // leaves no trace there or in the database.
    if (!has_service) continue;
    st.service_id = s->service_id;
    st.transport_stream_id = t->table_id_extension;
    st.original_network_id = t->u.sdt.original_network_id;
    st.sdt_version = t->version_number;
    st.free_CA_mode = s->free_CA_mode;
    st.eit_schedule_flag = s->EIT_schedule_flag;
    st.eit_present_following_flag = s->EIT_present_following_flag;
    UpdateDB_Service_SDTInfo(s->service_id, ch, co, &st);
    each(s->descriptors, s->descriptor_count, [&](const ISDBT_SI_DESCRIPTOR& d) {
      if (d.tag == kSiDescService) {
        const auto& sv = d.u.service;
        // An empty name skips the whole descriptor, so the service type is not updated either.
        if (sv.service_name_length == 0) return;
        // Points into the parsed table and is passed on together with its length. It is cleared
        // after the two updates so that the state does not outlive the table with a pointer into
        // it.
        st.service_name = sv.text + sv.service_name_offset;
        st.service_name_length = sv.service_name_length;
        // The one-seg mark set by the NIT handler overrides the type in the descriptor, which
        // keeps 192 for those services.
        st.service_type = kvo_db_hook_is_1seg_service(s->service_id)
                              ? 192
                              : static_cast<uint8_t>(sv.service_type);
        UpdateDB_Channel_Name(s->service_id, ch, co, &st);
        UpdateDB_Service_Name(s->service_id, ch, co, &st);
        st.service_name = nullptr;
        st.service_name_length = 0;
      } else if (d.tag == kSiDescLogoTransmission) {
        const auto& l = d.u.logo_transmission;
        // Type 1 goes to the descriptor store and also sets the logo ID, while type 2 only sets
        // the ID. Any other type puts 0xFFFF in the state and leaves the database as it is.
        if (l.logo_transmission_type == 1) {
          ISDBT_DESC_LOGO logo{2, l.logo_transmission_type, l.logo_id, l.logo_version,
                               l.download_data_id};
          ISDBT_TSPARSE_SetDescInfo(kDescLogoTransmission, &logo);
          st.logo_id = l.logo_id;
        } else if (l.logo_transmission_type == 2) {
          st.logo_id = l.logo_id;
        } else {
          st.logo_id = 0xFFFF;
          return;
        }
        UpdateDB_Service_LogoID(s->service_id, ch, co, &st);
      }
    });
  }
  return 0;
}

// Joins the extended event descriptors numbered 0 to last into one decoded text. out must hold
// kEpgTextUnits units and last must not be negative. The result is the number of source bytes, not
// of units written, or -1 when a part is missing; out is then all zero.
int ISDBT_TSPARSE_JoinExtendedEvent(const ISDBT_SI_DESCRIPTOR* descriptors, int count, int last,
                                    uint16_t* out) {
  std::memset(out, 0, kEpgTextUnits * sizeof(uint16_t));
  std::vector<const SiDescExtendedEvent*> parts(static_cast<size_t>(last) + 1, nullptr);
  each(descriptors, count, [&](const ISDBT_SI_DESCRIPTOR& d) {
    if (d.tag != kSiDescExtendedEvent) return;
    const auto& e = d.u.extended_event;
    // Parts are filed by their number, so the order in the list does not matter, and the first of
    // two equal numbers is kept. With last = 2 and only parts 0 and 2 present, slot 1 stays null
    // and the join fails.
    if (e.descriptor_number <= last && !parts[e.descriptor_number]) parts[e.descriptor_number] = &e;
  });
  for (int n = 0; n <= last; ++n) {
    if (!parts[static_cast<size_t>(n)]) {
      std::printf("[%s] extended event descriptor %d of %d missing\n", "ISDBT_TSPARSE_ProcessEIT",
                  n, last);
      return -1;
    }
  }
  struct Item {
    std::string description, text;
  };
  std::vector<Item> items;
  std::string tail;
  for (const SiDescExtendedEvent* e : parts) {
    int k = 0;
    for (const ISDBT_SI_EXT_ITEM* it = e->items; it && k < e->item_count; it = it->next, ++k) {
      size_t dl = std::min<size_t>(it->description_length, sizeof it->description);
      size_t il = std::min<size_t>(it->item_length, sizeof it->item);
      // An item without a description continues the one before it, even from an earlier
      // descriptor: ("Cast", "A, ") followed by ("", "B") becomes one item with the text "A, B".
      // The bytes are joined before decoding because each decode starts from the initial state and
      // would lose the state reached in the first piece.
      if (dl == 0 && !items.empty()) {
        items.back().text.append(it->item, il);  // continues the previous item
      } else {
        items.push_back({std::string(it->description, dl), std::string(it->item, il)});
      }
    }
    tail.append(e->text, std::min<size_t>(e->text_length, sizeof e->text));
  }
  int bytes = static_cast<int>(tail.size());
  std::vector<uint16_t> joined;
  uint16_t units[kEpgTextUnits];
  auto append = [&](const std::string& field) {
    // Each field is decoded on its own, so a character set switch in one field does not leak into
    // the next.
    int n = field.empty() ? 0 : decode(field.data(), field.size(), units);
    joined.insert(joined.end(), units, units + n);
  };
  // The output is description, line feed, text, line feed for each item, followed by the free text
  // of all parts. The line feeds are not counted in bytes.
  for (const Item& it : items) {
    append(it.description);
    joined.push_back(0x0A);
    append(it.text);
    joined.push_back(0x0A);
    bytes += static_cast<int>(it.description.size() + it.text.size());
  }
  append(tail);
  // Cuts the text to leave at least one unit of the zeroed buffer as terminator. The returned byte
  // count still covers the uncut text.
  size_t n = std::min<size_t>(joined.size(), kEpgTextUnits - 1);
  std::copy(joined.begin(), joined.begin() + static_cast<long>(n), out);
  return bytes;
}

int ISDBT_TSPARSE_ProcessEIT(int, int, ISDBT_SI_TABLE* t) {
  if (!t || !t->u.eit.events || t->u.eit.event_count == 0) return -1;
  ISDBT_SI_STATE& st = state();
  const int ch = st.channel_number, co = st.country_code;
  KVOISDBT_EIT_HEADER h = ISDBT_EIT_Header(t);
  // 0x4E is the present/following table of the actual transport stream; any other table ID takes
  // the schedule path.
  const bool pf = t->table_id == 0x4E;
  const char* table = pf ? "EPG_PF" : "EPG_Schedule";
  std::vector<uint16_t> ids;
  bool any_taken = false;
  ISDBT_SI_EIT_EVENT* e = t->u.eit.events;
  for (int k = 0; e && k < t->u.eit.event_count; e = e->next, ++k) {
    // Works on a copy so that the time changes below leave the parsed table alone. The copy still
    // shares the descriptor list.
    ISDBT_SI_EIT_EVENT ev = *e;
    // 165 is what a BCD byte of 0xFF decodes to (15 * 10 + 15), the all-ones pattern for an
    // undefined time. It is turned into 255 and tested before the range check, which would
    // otherwise drop the event.
    if (ev.start_hour == 165 && ev.start_minute == 165 && ev.start_second == 165) {
      ev.start_hour = ev.start_minute = 255;
    } else if (ev.start_hour > 24 || ev.start_minute > 60) {
      continue;  // skipped: not stored, not handed on
    }
    if (ev.duration_hour == 165 && ev.duration_minute == 165 && ev.duration_second == 165)
      ev.duration_hour = ev.duration_minute = 255;
    // An event already in the database counts as taken. The add call runs only when the count
    // finds nothing, so a repeated section does not insert it twice.
    bool taken =
        pf ? (EPGDB_CountPFEvent(ch, co, ev.event_id, &h) > 0 || EPGDB_AddPFEvent(ch, co, &h, &ev))
           : (EPGDB_CountScheduleEvent(ch, co, ev.event_id, &h) > 0 ||
              EPGDB_AddScheduleEvent(ch, co, &h, &ev));
    ids.push_back(ev.event_id);
    if (!taken && !any_taken) continue;
    any_taken |= taken;
    // Found out in a pass of its own, because the event group case below depends on it and may
    // stand before the other descriptors.
    bool described = false;
    each(ev.descriptors, ev.descriptor_count, [&](const ISDBT_SI_DESCRIPTOR& d) {
      described |=
          d.tag == kSiDescShortEvent || d.tag == kSiDescExtendedEvent || d.tag == kSiDescContent;
    });
    each(ev.descriptors, ev.descriptor_count, [&](const ISDBT_SI_DESCRIPTOR& d) {
      switch (d.tag) {
        case kSiDescContent:
          if (d.u.content.count > 0)
            EPGDB_SetContentInfo(table, d.u.content.entries[0].content_nibble_level_1, ch, co, &h,
                                 &ev);
          break;
        case kSiDescShortEvent: {
          const auto& s = d.u.short_event;
          EPGDB_SetShortEventInfo(table, s.event_name_length, s.buffer, s.text_length,
                                  s.buffer + s.text_offset, ch, co, &h, &ev);
          break;
        }
        case kSiDescExtendedEvent: {
          const auto& x = d.u.extended_event;
          // The join waits for the descriptor that carries the last number, so it runs once for a
          // set and not once per part.
          if (x.descriptor_number != x.last_descriptor_number) break;
          uint16_t text[kEpgTextUnits];
          int bytes = ISDBT_TSPARSE_JoinExtendedEvent(ev.descriptors, ev.descriptor_count,
                                                      x.last_descriptor_number, text);
          if (bytes >= 0) EPGDB_SetExtendedEventUnits(table, bytes, text, ch, co, &h, &ev);
          break;
        }
        case kSiDescComponent:
          if (d.u.component.stream_content == 1)
            EPGDB_SetComponentInfo(table, 0, d.u.component.component_type, ch, co, &h, &ev);
          break;
        case kSiDescAudioComponent: {
          const auto& a = d.u.audio_component;
          if (a.main_component_flag)
            EPGDB_SetAudioComponentInfo(table, 0, a.stream_type, a.component_type,
                                        a.ES_multi_lingual_flag, a.sampling_rate, a.lang, a.lang2,
                                        ch, co, &h, &ev);
          break;
        }
        case kSiDescParentalRating: {
          const auto& r = d.u.parental_rating;
          // Only the first event of section 0 may set the current rating. k also counts skipped
          // events, so a later event does not move up in its place.
          if (k == 0 && t->section_number == 0 && r.count > 0 &&
              is_bra(r.entries[0].country_code)) {
            ISDBT_DESC_RATING rating{4, r.entries[0].rating};
            ISDBT_TSPARSE_SetDescInfo(kDescParentalRating, &rating);
          }
          break;
        }
        case kSiDescEventGroup:
          // The reference to another event is stored only when this event has no short, extended
          // or content descriptor of its own.
          if (!described && d.u.event_group.event_count > 0)
            EPGDB_SetEventGroupInfo(table, d.u.event_group.service_id, d.u.event_group.event_id, ch,
                                    co, &h, &ev);
          break;
        default: break;
      }
    });
  }
  // Called once after the loop with the IDs of all events that passed the time check, including
  // those the database did not take.
  EPGDB_StoreEITSection(&h, ids.data(), static_cast<int>(ids.size()), ch, co);
  return 0;
}

namespace {
KVO_PVL_TIME time_of(const ISDBT_SI_TABLE* t) {
  return KVO_PVL_TIME{t->u.time.mjd, t->u.time.hour, t->u.time.minute, t->u.time.second, {0, 0}};
}
}  // namespace

int ISDBT_TSPARSE_ProcessTDT(int, int, ISDBT_SI_TABLE* t) {
  if (!t) return -1;
  KVO_PVL_TIME time = time_of(t);
  kvo_db_update_pvl_time_TDT(&time);
  return 0;
}

// Passes on the time and, when present, the first local time offset descriptor. The EPG root is
// needed only for the flag that ISDBT_EPG_GetTOTFlag reads.
int ISDBT_TSPARSE_ProcessTOT(int, int, ISDBT_SI_TABLE* t) {
  if (!t) return -1;
  pEpgList_h* root = ISDBT_EPG_CreateEventList_h();
  if (!root) return -1;
  KVO_PVL_TIME time = time_of(t);
  ISDBT_TSPARSE_SetTOTHour(t->u.time.hour);
  bool copied = false;
  each(t->u.time.descriptors, t->u.time.descriptor_count, [&](const ISDBT_SI_DESCRIPTOR& d) {
    if (d.tag != kSiDescLocalTimeOffset || copied) return;
    copied = true;
    // Allocated on first use and then overwritten by later tables, so the pointer stays the same
    // once it is set.
    if (!g_pTotInfo)
      g_pTotInfo = static_cast<ISDBT_TOT_INFO*>(std::calloc(1, sizeof(ISDBT_TOT_INFO)));
    if (!g_pTotInfo) return;
    g_pTotInfo->mjd = t->u.time.mjd;
    g_pTotInfo->hour = t->u.time.hour;
    g_pTotInfo->minute = t->u.time.minute;
    g_pTotInfo->second = t->u.time.second;
    // Limited before it is used both as the stored count and as the loop bound over the entries.
    int n = std::min<int>(d.u.local_time_offset.count, 60);
    g_pTotInfo->count = static_cast<uint8_t>(n);
    for (int k = 0; k < n; ++k) {
      const auto& s = d.u.local_time_offset.entries[k];
      ISDBT_TOT_ENTRY& o = g_pTotInfo->entries[k];
      std::memcpy(o.country_code, s.country_code, 3);
      o.country_region_id = s.country_region_id;
      o.local_time_offset_polarity = s.local_time_offset_polarity;
      std::memcpy(o.local_time_offset, s.local_time_offset, 2);
      std::memcpy(o.time_of_change, s.time_of_change, 5);
      std::memcpy(o.next_time_offset, s.next_time_offset, 2);
    }
  });
  // Without an offset descriptor in this table null is passed, even if g_pTotInfo still holds the
  // data of an earlier one.
  kvo_db_update_pvl_time_TOT(&time, copied ? g_pTotInfo : nullptr);
  root->tot_received = 1;
  return 0;
}

// Looks only at the descriptors in the broadcaster loop and takes the extended broadcaster
// descriptor from them.
int ISDBT_TSPARSE_ProcessBIT(int, int, ISDBT_SI_TABLE* t) {
  if (!t) return -1;
  const ISDBT_SI_BIT_BROADCASTER* b = t->u.bit.broadcasters;
  for (int k = 0; b && k < t->u.bit.broadcaster_count; b = b->next, ++k)
    each(b->descriptors, b->descriptor_count, [&](const ISDBT_SI_DESCRIPTOR& d) {
      if (d.tag == kSiDescExtendedBroadcaster) store_broadcaster(d.u.ext_broadcaster);
    });
  return 0;
}

int ISDBT_TSPARSE_ProcessCDT(int, int, ISDBT_SI_TABLE* t) {
  if (!t) return -1;
  const auto& c = t->u.cdt;
  // Accepts only data type 1, section numbers 0 to 5 and a body that is not empty; anything else
  // is refused before the database is touched.
  if (c.data_type != 1 || t->section_number > 5 || !c.data || c.data_size == 0) return -1;
  ISDBT_LOGO_INFO logo{};
  logo.download_data_id = t->table_id_extension;
  logo.section_number = t->section_number;
  logo.last_section_number = t->last_section_number;
  logo.network_id = c.original_network_id;
  logo.logo_type = static_cast<uint8_t>(c.logo_type);
  logo.logo_id = c.logo_id;
  logo.logo_version = c.logo_version;
  logo.data_size = c.data_size;
  // Points into the parsed table and not to a copy, so logo is usable only while the table exists.
  logo.data = c.data;
  UpdateDB_Logo_Info(&logo, state().country_code);
  return 0;
}

void ISDBT_TSPARSE_InstallHandlers() {
  // Zeroed first, so a hook that is not assigned below stays empty instead of holding a random
  // value.
  ISDBT_TSPARSE_HOOKS hooks{};
  // Reduces the demux state to a flag: only state 1 counts as playing.
  hooks.is_play_state = [] { return kvo_db_hook_demux_state() == 1 ? 1 : 0; };
  hooks.purge_pf_events = EPGDB_PurgePFEventsHook;
  hooks.purge_schedule_events = EPGDB_PurgeScheduleEventsHook;
  hooks.clear_channel_lists = [] {
    ClearDB_Channel();
    ClearDB_Service();
  };
  hooks.pat = ISDBT_TSPARSE_ProcessPAT;
  hooks.pmt = ISDBT_TSPARSE_ProcessPMT;
  hooks.nit = ISDBT_TSPARSE_ProcessNIT;
  hooks.sdt = ISDBT_TSPARSE_ProcessSDT;
  hooks.eit = ISDBT_TSPARSE_ProcessEIT;
  hooks.tdt = ISDBT_TSPARSE_ProcessTDT;
  hooks.tot = ISDBT_TSPARSE_ProcessTOT;
  hooks.bit = ISDBT_TSPARSE_ProcessBIT;
  hooks.cdt = ISDBT_TSPARSE_ProcessCDT;
  ISDBT_TSPARSE_SetHooks(&hooks);
}
