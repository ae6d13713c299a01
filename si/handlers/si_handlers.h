// The SI table handlers: each turns one decoded section into SI state,
// descriptor-store values and database rows. They run on the section decoder
// thread and are installed in the dispatcher's hooks record in one call.
#pragma once

#include <cstdint>

#include "si/si_state.h"
#include "si/si_tables.h"

int ISDBT_TSPARSE_ProcessPAT(int first, int last, ISDBT_SI_TABLE* table);
int ISDBT_TSPARSE_ProcessPMT(int first, int last, ISDBT_SI_TABLE* table);
int ISDBT_TSPARSE_ProcessNIT(int first, int last, ISDBT_SI_TABLE* table);
int ISDBT_TSPARSE_ProcessSDT(int first, int last, ISDBT_SI_TABLE* table);
int ISDBT_TSPARSE_ProcessEIT(int first, int last, ISDBT_SI_TABLE* table);
int ISDBT_TSPARSE_ProcessTDT(int first, int last, ISDBT_SI_TABLE* table);
int ISDBT_TSPARSE_ProcessTOT(int first, int last, ISDBT_SI_TABLE* table);
int ISDBT_TSPARSE_ProcessBIT(int first, int last, ISDBT_SI_TABLE* table);
int ISDBT_TSPARSE_ProcessCDT(int first, int last, ISDBT_SI_TABLE* table);

// Installs the handlers, the EPG list purges, the channel-list clear and the
// play-state test (from the database hooks) in the dispatcher.
void ISDBT_TSPARSE_InstallHandlers();

// Adds the audio entries of one PMT stream to the SI state (one per ISO 639
// language, at most four in all).
void ISDBT_TSPARSE_SetPMTAudioInfo(const ISDBT_SI_PMT_ES* stream);

// Engine readers of the SI state.
int ISDBT_TSPARSE_GetPMTStreamInfo(int* audio_count, uint16_t* audio_pids, uint8_t* audio_types,
                                   uint16_t* video_pid, uint8_t* video_type, uint16_t* caption_pid,
                                   uint16_t* superimpose_pid);
int ISDBT_TSPARSE_GetPCRPIDServiceID(uint16_t* pcr_pid, uint16_t* program_number);
void ISDBT_TSPARSE_SetDemuxServiceID(int service_id);
int ISDBT_TSPARSE_Nothing();
struct KVOISDBT_ChannelRow;
int ISDBT_Check_PMTPID(const KVOISDBT_ChannelRow* row);

// The extended text of one event from its extended event descriptors (the
// descriptors of numbers 0..last, each field decoded on its own): per item
// description, LF, text, LF, then the descriptors' text; at most 255 units and
// a terminator into out. Returns the joined byte count, or -1 when a
// descriptor number is missing.
int ISDBT_TSPARSE_JoinExtendedEvent(const ISDBT_SI_DESCRIPTOR* descriptors, int count, int last,
                                    uint16_t* out);
