// TS muxer: writes an MPEG-2 transport stream file from elementary-stream units.
// One entry point, tsm_api(operation, handle, input record, output record).
// Results: 1 success, 0 failure (the error is kept for operation 20).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  TSM_OP_OPEN = 0,
  TSM_OP_CLOSE = 1,
  TSM_OP_WRITE_FRAME = 2,
  TSM_OP_WRITE_PCR = 3,
  TSM_OP_ADD_PROGRAM = 10,
  TSM_OP_ADD_STREAM = 11,
  TSM_OP_LAST_ERROR = 20,
};

enum {
  TSM_FLAG_AUD = 0x01,         // H.264 access-unit delimiter before video units (time mode)
  TSM_FLAG_REOPEN = 0x02,      // continue an existing file
  TSM_FLAG_PCR_OFFSET = 0x04,  // PCR := PTS - offset; PCR from a flagged stream
  TSM_FLAG_PCR_STREAM = 0x08,  // PCR from the first flagged stream
  TSM_FLAG_PTS_MODE = 0x10,    // units carry a 90 kHz PTS instead of times in ms
  TSM_FLAG_RECORDER = 0x100,   // set by the recording wrapper; read by no operation
};

enum {
  TSM_ERR_ALLOC = -3,
  TSM_ERR_OPEN_FILE = -4,
  TSM_ERR_SHORT_WRITE = -5,
  TSM_ERR_SEEK = -6,
  TSM_ERR_RESTORE_PAT = -1001,
  TSM_ERR_RESTORE_PMT = -1002,
  TSM_ERR_RESTORE_NO_PROGRAM = -1003,
  TSM_ERR_RESTORE_PAT_PHASE = -1004,
  TSM_ERR_RESTORE_PMT_PHASE = -1005,
  TSM_ERR_RESTORE_CONTINUITY = -1006,
  TSM_ERR_RESTORE_SHORT_READ = -1007,
  TSM_ERR_PACKET_FORMAT = -3001,
  TSM_ERR_OPERATION = -4001,
  TSM_ERR_NO_HANDLE = -4002,
  TSM_ERR_PROGRAM_INDEX = -4003,
  TSM_ERR_STREAM_INDEX = -4004,
  TSM_ERR_STREAM_TYPE = -4005,  // a stream type the muxer cannot carry
};

// Memory operations (16 slots, as the caller supplies them).
typedef struct {
  void* (*alloc)(size_t size);
  void (*free)(void* ptr);
  int (*compare)(const void* a, const void* b, size_t n);
  void* (*copy)(void* dst, const void* src, size_t n);
  void* reserved0;
  void* (*fill)(void* dst, int byte, size_t n);
  void* (*realloc)(void* ptr, size_t size);
  void* reserved[9];
} tsm_mem_ops;

// File operations (16 slots), stdio-like on an opaque file.
typedef struct {
  void* (*open)(const char* name, const char* mode);
  size_t (*read)(void* buf, size_t size, size_t count, void* file);
  int (*seek)(void* file, int64_t offset, int origin);
  int64_t (*tell)(void* file);
  int (*close)(void* file);
  int (*eof)(void* file);
  int (*flush)(void* file);
  size_t (*write)(const void* buf, size_t size, size_t count, void* file);
  void* reserved[8];
} tsm_file_ops;

typedef struct {
  const char* file_name;
  uint32_t packet_format;  // 0: 188-byte packets; 1: 192 bytes (4-byte prefix)
  uint32_t flags;          // TSM_FLAG_*
  uint32_t psi_interval_ms;
  tsm_mem_ops mem;
  tsm_file_ops file;
  uint32_t out_buffer_size;  // 0 gives 6144; below 512 gives 512
  uint32_t pcr_offset_ms;
} tsm_open_record;

typedef struct tsm_stream_info tsm_stream_info;

typedef struct {
  uint32_t stream_index;
  uint32_t stream_type;
  uint8_t info_bytes[4];
  uint32_t info_word;
  uint32_t time;
} tsm_restored_stream;

typedef struct {
  uint32_t program_index;
  tsm_restored_stream* streams;
  uint32_t stream_count;
} tsm_restored_program;

typedef struct {
  void* handle;
  tsm_restored_program* programs;  // reopened file only
  uint32_t program_count;
} tsm_open_output;

typedef struct {
  uint32_t stream_index;  // 1-based over all programs
  uint32_t length;
  const uint8_t* data;
  // Time mode: presentation time in ms, PCR time in ms, random-access flag.
  // PTS mode: ignored, then the 33-bit PTS (90 kHz) low word, high word.
  uint32_t word[3];
} tsm_write_record;

typedef struct {
  uint32_t program_index;  // 1-based
  uint32_t reserved;
  uint32_t pcr_base_low;
  uint32_t pcr_base_high;
  uint32_t pcr_extension;  // 0..299
} tsm_pcr_record;

typedef struct {
  uint32_t program_index;
  uint32_t stream_type;
  uint32_t pcr_flag;
  uint8_t info_bytes[4];  // ISO 639 language code (first byte 0: none), one spare
  uint32_t info_word;
} tsm_stream_record;

typedef struct {
  uint32_t bytes_written;
  uint32_t running_count;
} tsm_write_output;

typedef struct {
  uint32_t index;
} tsm_index_output;

extern int32_t g_tsm_lLastError;
extern int32_t g_tsm_lErrorLine;

int32_t tsm_api(int32_t operation, void* handle, void* input, void* output);

// The MPEG-2 CRC-32 (polynomial 0x04C11DB7, initial 0xFFFFFFFF).
uint32_t tsm_crc32(const uint8_t* data, size_t length);

// Standard memory and file operations (stdio, malloc) for callers of open.
void tsm_default_ops(tsm_mem_ops* mem, tsm_file_ops* file);

#ifdef __cplusplus
}
#endif
