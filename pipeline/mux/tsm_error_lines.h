// The line numbers the muxer records with each error code (g_tsm_lErrorLine and
// the context's error line). They are fixed numbers that name the failing
// check, so that a recorded error reads the same from one build to the next.
#pragma once

#include <stdint.h>

namespace tsm_line {

// open
inline constexpr int32_t kOpenAlloc = 1427;
inline constexpr int32_t kOpenPacketFormat = 1450;
inline constexpr int32_t kOpenReopenAppend = 1508;
inline constexpr int32_t kOpenCreate = 1522;
// programs and streams; an array that cannot grow: its first allocation and a
// later one
inline constexpr int32_t kAddProgramAlloc = 967;
inline constexpr int32_t kAddProgramRealloc = 976;
inline constexpr int32_t kAddStreamProgram = 1030;
inline constexpr int32_t kAddStreamAlloc = 1043;
inline constexpr int32_t kAddStreamRealloc = 1052;
// writes: a unit (in time mode and in PTS mode) and a PCR
inline constexpr int32_t kWriteUnit = 1604;
inline constexpr int32_t kWriteUnitPts = 2138;
inline constexpr int32_t kWritePcr = 2617;
// close and the operation switch
inline constexpr int32_t kCloseNoHandle = 2661;
inline constexpr int32_t kUnknownOperation = 2697;
inline constexpr int32_t kNoHandle = 2700;
// reopen: restoring the PAT, the PMTs and the continuity counters
inline constexpr int32_t kRestorePidTableAlloc = 1078;
inline constexpr int32_t kRestoreProgramAlloc = 113;
inline constexpr int32_t kRestoreProgramRealloc = 122;
inline constexpr int32_t kRestoreStreamListAlloc = 1105;
inline constexpr int32_t kRestoreStreamListRealloc = 1122;
inline constexpr int32_t kRestorePat = 146;
inline constexpr int32_t kRestorePatShortRead = 191;
inline constexpr int32_t kRestoreNoProgram = 324;
inline constexpr int32_t kRestorePmt = 344;
inline constexpr int32_t kRestorePmtStreams = 420;
inline constexpr int32_t kRestorePmtStreamType = 640;
inline constexpr int32_t kRestorePmtShortRead = 682;
inline constexpr int32_t kRestoreSeek = 879;
inline constexpr int32_t kRestoreContinuity = 885;
inline constexpr int32_t kRestorePatPhase = 1087;
inline constexpr int32_t kRestorePmtPhase = 1094;

}  // namespace tsm_line
