// Technical data and tags of media files (MPEG audio, ASF/Windows Media, WAV),
// and the media metadata database that stores one row per scanned file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { META_TEXT_SIZE = 512, META_ID3_TEXT_SIZE = 81 };

// A tag text: 8-bit bytes, or UTF-16LE units when utf16 is set; `length` is
// the byte count, always below META_TEXT_SIZE (the slot stays terminated).
typedef struct MetaText {
  unsigned char bytes[META_TEXT_SIZE];
  uint16_t length;
  uint8_t utf16;
} MetaText;

typedef struct MetaDataRecord {
  uint32_t duration_ms;
  uint32_t sample_rate;
  uint32_t bit_rate;  // bits per second
  uint16_t codec;
  uint16_t channels;
  uint16_t bitrate_type;  // 0 constant, 1 variable (a Xing or VBRI header)
  uint16_t track;
  char release_date[40];
  MetaText name;
  MetaText artist;
  MetaText genre;
  MetaText album_name;
  MetaText album_artist;
  uint32_t album_art;
  uint32_t start_position;  // first audio frame (MPEG audio)
  uint32_t file_size;
  uint32_t header_ref;
} MetaDataRecord;

// Media type of a file name by its extension (0 when none matches).
int MetaDB_MediaType(const char* name);

// Fills the module's record for one file; 1 when a parser ran, else 0.
int PROFILE_GetMetaData(const char* path);
// The record the last PROFILE_GetMetaData call filled.
const MetaDataRecord* PROFILE_GetMetaDataRecord(void);

// ID3 text readers over a whole file's bytes: fill the record's name, artist,
// genre, album, album artist (at most 80 bytes each), date and track. 1 when a
// tag was found.
int ID3_ReadV2(const unsigned char* data, size_t size, MetaDataRecord* record);
int ID3_ReadV1(const unsigned char* data, size_t size, MetaDataRecord* record);

// The database "kvodb.db" in the working folder, table MetaDB.
int MetaDB_Create(void);
// Scans a folder tree and stores one row per media file; 1.
int MetaDB_ScanDir(const char* path);
int MetaDB_ScanNand(void);
int MetaDB_TestSelect(void);
int MetaDB_TestSelectWhere(void);
int MetaDB_TestDelete(void);
int MetaDB_TestUpdate(void);

// Called after each stored row (tools print it); may be null.
typedef void (*MetaDB_RowHook)(const char* path, int media_type, const MetaDataRecord* record);
void MetaDB_SetRowHook(MetaDB_RowHook hook);

#ifdef __cplusplus
}
#endif
