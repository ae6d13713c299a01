// Component-info cache of an MPEG-4 (SL-packetised) programme: PAT, PMT with
// its IOD, and the object descriptors, gathered by their own section processor.
#pragma once

#include <cstdint>

#include "si/si_tables.h"

struct bitparser;

constexpr int kCompSlots = 16;
constexpr uint8_t kCompNone = 16;

struct ISDBT_COMP_SLOT {
  uint16_t pid;
  uint16_t ES_ID;
  uint8_t objectTypeIndication;
  uint8_t streamType;
  uint32_t bufferSizeDB;
  uint32_t maxBitrate;
  uint32_t avgBitrate;
  uint16_t dsi_length;
  uint8_t dsi[kSiMaxDecoderSpecificInfo];
  ISDBT_SL_CONFIG sl;
  uint32_t od_values[3];  // ES_ID, dependsOn_ES_ID, OCR_ES_Id of the object descriptor
};

struct ISDBT_COMP_INFO {
  uint8_t state;  // 0 empty, 1 PAT taken, 2 PMT taken, 8 object descriptors taken
  uint8_t pat_version;
  uint16_t transport_stream_id;
  uint16_t program_number;
  uint16_t pmt_pid;
  uint16_t pcr_pid;
  uint8_t pmt_version;
  uint8_t program_count;
  uint8_t od_slot, scene_slot, video_slot, audio_slot;
  uint8_t component_count;
  ISDBT_COMP_SLOT slots[kCompSlots];
};

const ISDBT_SL_CONFIG* ISDBT_COMP_GetSLConfig(int kind);  // 0 OD, 1 video, 2 audio
const ISDBT_COMP_INFO* ISDBT_COMP_GetInfo();              // only in state 8
int ISDBT_COMP_GetState();
int ISDBT_COMP_GetPMTVersion();
int ISDBT_COMP_GetProgramCount();
uint16_t ISDBT_COMP_GetODPID();
uint16_t ISDBT_COMP_GetVideoPID();
uint16_t ISDBT_COMP_GetAudioPID();
const uint8_t* ISDBT_COMP_GetVideoDSI(int* count);
const uint8_t* ISDBT_COMP_GetAudioDSI(int* count);
const ISDBT_COMP_SLOT* ISDBT_COMP_GetDecoderConfig(int video);
int ISDBT_COMP_GetByPID(uint16_t pid, uint8_t* object_type, uint8_t* stream_type, uint16_t* es_id);
void ISDBT_COMP_Reset();

int ISDBT_COMP_ProcessSection(bitparser* bp, const uint8_t* section, int request_id);
int ISDBT_COMP_ProcessPAT(int skip, const ISDBT_SI_TABLE* t);
int ISDBT_COMP_ProcessPMT(int skip, const ISDBT_SI_TABLE* t);
int ISDBT_COMP_ProcessOD(int skip, const ISDBT_SI_TABLE* t);
