// The channel, service, audio-PID and logo databases of the service: the
// connections and their schemas, the read queries, the in-memory channel and
// service lists with their flushes, the direct writers and the locked list
// wrappers through which the SI table handlers fill the lists.
//
// Every channel, service, audio-PID and logo access runs under one
// non-recursive mutex (the channel-database mutex). Statement texts are built
// to their length; air texts reach SQLite only as bound parameters.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>

#include "si/db/msg_list.h"
#include "si/si_state.h"

// ---------------------------------------------------------------------------
// Connections

extern std::atomic<sqlite3*> g_pISDBTDB;  // the current channel database
extern std::atomic<sqlite3*> g_pISDBTChHOMEDB;
extern std::atomic<sqlite3*> g_pISDBTChAUTODB;
extern std::atomic<sqlite3*> g_pISDBTMemroyDB;
extern std::atomic<sqlite3*> g_pISDBTLogoDB;

constexpr const char* kChannelHomePath = "/kvo_data/ISDBT_CH_HOME.db";
constexpr const char* kChannelAutoPath = "/kvo_data/ISDBT_CH_AUTO.db";
constexpr const char* kLogoPath = "/kvo_data/ISDBTLogo.db";

extern const char* const kCreateChannels;
extern const char* const kCreateServices;
extern const char* const kCreateAudioPID;
extern const char* const kCreateLogo;

// Opens (making when missing) HOME, AUTO, memory and logo in that order. A
// file found damaged is moved aside and made afresh; one that cannot be made
// or written stops the opening with one line naming it and its error result.
int OpenDB_Table();
int CreateDB_Table(std::atomic<sqlite3*>* slot, const char* path);
int CreateLogoDB_Table(std::atomic<sqlite3*>* slot, const char* path);
int CloseDB_Table();
// Before a scan writes: a channel or logo file damaged since it was opened is
// copied aside and emptied in place (the connections stay valid), its tables
// made again. 0, or the result of a file that could not be emptied.
int CheckDB_Table();
// Before a scan or set uses the channel store: opens again every file that
// could not be opened so far (a directory in its place, a read-only folder,
// since put right), and every file removed or replaced since it was opened
// (checked by device and inode) or whose writability changed (a folder made
// read-only: opened for reading only; made writable again: for writing), and
// makes the configured one current. 0 when a channel store is current (it
// may be read-only), else 1 with a line.
int kvo_db_open_channel_store();
// 1 when the current channel store can take writes (not opened read-only).
int kvo_db_channel_store_writable();
// The failed writes (statements, transactions, commits) of the channel and
// logo connections so far: an operation that sees the count grow while it
// runs has not stored everything it found.
unsigned kvo_db_channel_write_failures();
// Counts a failed write when `db` is one of those connections.
void kvo_db_note_write_failure(sqlite3* db);
int SetDB_Basic_Handle();
int SetDB_Memory_Handle();

// The channel-database mutex (for the writers of this module and tests).
void kvo_db_channel_lock();
void kvo_db_channel_unlock();

// ---------------------------------------------------------------------------
// Words of the SI module kept with the databases

int GetDB_ChannelDBIndex();
void SetDB_ChannelDBIndex(int index);  // above 1 becomes 1
sqlite3* ISDBT_GetDB_Handle();
void ISDBT_TSPARSE_SetOption(int option);
int ISDBT_TSPARSE_GetOption();
void ISDBT_TSPARSE_SetAreaCode(int area_code);
int ISDBT_TSPARSE_GetAreaCode();
int ISDBT_TSPARSE_GetRemoconID(uint8_t* out);
int ISDBT_TSPARSE_GetNetworkID(uint16_t* out);
int ISDBT_Get_ThreeDigitNumber(int unused, int service_id, int remote_key_id, int service_type);
int ISDBT_Get_PartialReceptionServiceID(int layout, int service_id, int want_1seg, int drop_number);

// ---------------------------------------------------------------------------
// Read queries

// The words of a channel row: the channels table's columns, then the
// services row and the audio PIDs of the service. Words not named here are
// left as the caller set them.
enum KVOISDBT_ChannelRowWord : int {
  kRowChannel = 0,
  kRowCountry = 1,
  kRowAudio = 2,
  kRowVideo = 3,
  kRowSt = 4,
  kRowSi = 5,
  kRowPmt = 6,
  kRowRemote = 7,
  kRowServiceType = 9,
  kRowServiceId = 10,
  kRowRegion = 11,
  kRowThreeDigit = 12,
  kRowTsId = 13,
  kRowBerAvg = 14,
  kRowNetwork = 16,     // single-row reads only
  kRowAudioType = 291,  // the services row: five words from here
  kRowVideoType = 292,
  kRowPcr = 293,
  kRowAudioTotal = 294,
  kRowSubtitleTotal = 295,
  kRowAudioPids = 296,   // four audio PIDs
  kRowAudioTypes = 300,  // their four stream types
  kRowWords = 304,
};

struct KVOISDBT_ChannelRow {
  uint32_t word[kRowWords];
};

int kvo_db_get_channel_ThreeDigitNo_ForChannelAndServiceTypeAndIndex(int* number, int channel,
                                                                     int service_type, int n);
int kvo_db_get_channel_data_ForChannelandServiceID(KVOISDBT_ChannelRow* row, int channel,
                                                   int service_id);
int kvo_db_get_channel_data_ForChannelandDigitNo(KVOISDBT_ChannelRow* row, int channel,
                                                 int three_digit);
// size: the buffer's byte size; the name is cut and always terminated.
int kvo_db_get_service_name_ForChannelandServiceID(char* name, int size, int channel,
                                                   int service_id);
int kvo_db_get_channel_name_ForChannelandDigitNo(char* name, int limit, int channel,
                                                 int three_digit);
int kvo_db_get_channel2_alldata_ByChannel(KVOISDBT_ChannelRow* rows, int count, int channel);
int kvo_db_get_channel2_totalcount_BySvcType(int one_seg);
int kvo_db_get_channel2_totalcount_ByChannel(int channel);
int kvo_db_get_channel_alldata_ByChannel(KVOISDBT_ChannelRow* rows, int count, int channel);
int kvo_db_get_channel_totalcount_BySvcType(int one_seg);
int kvo_db_get_channel_totalcount_ByChannel(int channel);
int kvo_db_get_channel_alldata_ForChannel(KVOISDBT_ChannelRow* rows, int count, int channel);
int kvo_db_get_channel_alldata_ForALL(KVOISDBT_ChannelRow* rows, int count);
int kvo_db_get_channel_totalcount_ForChannel(int channel);
int kvo_db_get_channel_totalcount_ForALL();
int kvo_db_get_audio(int service_id, int channel, int* count, uint32_t* pids, uint32_t* types);
int kvo_db_get_channel_data(int* channels, int count);
int kvo_db_get_channel_count();
int GetCountDB_ServiceListTable(int service_id, int channel, int country);
int kvo_db_get_channel_broadcasterinfo(int channel, int service_id, int* remote_id,
                                       uint8_t** frequency, uint8_t** affiliation);
// name_size: in bytes the buffer holds (the 16-bit name is cut to it);
// image_size: in bytes the image buffer holds. Both out lengths are bytes.
int kvo_db_get_channel_logo_ForChannelandServiceID(int channel, int service_id, int* remote_id,
                                                   int* three_digit, int* service_type,
                                                   uint16_t* name, int name_size, int* name_length,
                                                   int* audio_count, int* flag, int* caption_count,
                                                   uint8_t* image, int image_size,
                                                   int* image_length);
int kvo_db_get_channel_pids_ForChannelAndServiceType(int channel, int service_type, int* audio,
                                                     int* video, int* caption, int* superimpose,
                                                     int* service_id, int* pmt_pid, int* network_id,
                                                     int* audio_type, int* video_type,
                                                     int* pcr_pid);
int kvo_db_get_channel_pids_ById(int id, int* channel, int* audio, int* video, int* caption,
                                 int* superimpose, int* service_type, int* service_id, int* pmt_pid,
                                 int* network_id, int* audio_type, int* video_type, int* pcr_pid,
                                 int* audio_count);
int kvo_db_get_channel_preset_ById(int id, int* channel, int* preset);

// ---------------------------------------------------------------------------
// In-memory records and lists

struct KVOISDBT_ChannelDB_Record {
  uint32_t channel_number;
  uint32_t country_code;
  uint32_t audio_pid;
  uint32_t video_pid;
  uint32_t caption_pid;
  uint32_t superimpose_pid;
  uint32_t pmt_pid;
  uint32_t remocon_id;
  uint32_t branch_id;
  uint32_t service_type;
  uint32_t service_id;
  uint32_t region_id;
  uint32_t three_digit;
  uint32_t ts_id;
  uint32_t ber_avg;
  uint16_t* name;  // 256 units (512 bytes), or null
  uint32_t network_id;
  uint32_t area_code;
  uint8_t affiliation[1030];  // 1028-byte block and 2 zero bytes
  uint8_t frequency[64];
};

struct KVOISDBT_ServiceDB_Record {
  uint32_t channel_number, country_code, pat_version, network_id, ts_id, original_network_id,
      service_id, pmt_pid, remocon_id, service_type, eit_schedule, eit_present_following,
      free_ca_mode, allow_country, name_length;
  uint16_t* name;
  uint32_t video_pid, video_scrambling, audio_stream_type, video_stream_type, pcr_pid, audio_count,
      last_table_id, logical_channel, caption_count, teletext_pid, teletext_count, pmt_version,
      sdt_version, preset, dwnl_id, logo_id;
};

constexpr int kChannelListCapacity = 64;
constexpr int kNameUnits = 256;

extern KVOISDBT_MsgList* g_pChannelMsg[2];
extern KVOISDBT_MsgList* g_pServiceMsg[2];

int KVOISDBT_ChannelDB_Init();
int KVOISDBT_ChannelDB_DeInit();
int KVOISDBT_ChannelDB_Insert(int index, const ISDBT_SI_STATE* si);
int KVOISDBT_ChannelDB_Clear(int index);
KVOISDBT_ChannelDB_Record* ChannelDB_GetChannelData(int index, int channel, int country,
                                                    int service_id);
int KVOISDBT_ChannelDB_CheckDoneUpdateInfo(int index, int channel, int country, int service_id);
// Takes out of both lists the channel's services whose PAT entry or PMT never
// came (PMT PID or a stream PID still 0); with all, every service of the
// channel. Returns the number of channel records taken out.
int KVOISDBT_ChannelDB_DropIncomplete(int index, int channel, int country, int all);
int KVOISDBT_ChannelDB_UpdateNetworkID(int index, int channel, int country, int service_id,
                                       int network_id);
int KVOISDBT_ChannelDB_UpdateRemoconID(int index, int channel, int country, int service_id,
                                       int remocon_id, int region_id, int three_digit);
int KVOISDBT_ChannelDB_UpdatePMTPID(int index, int channel, int country, int service_id,
                                    int pmt_pid);
int KVOISDBT_ChannelDB_UpdatePIDs(int index, int channel, int country, int service_id,
                                  const ISDBT_SI_STATE* si);
int KVOISDBT_ChannelDB_UpdateTStreamID(int index, int channel, int country, int service_id,
                                       int ts_id);
int KVOISDBT_ChannelDB_UpdateName(int index, int channel, int country, int service_id,
                                  const uint16_t* name, int service_type);
int KVOISDBT_ChannelDB_UpdateBerAVG(int index, int channel, int country, int value);
int KVOISDBT_ChannelDB_UpdateAreaCode(int index, int channel, int country, int value);
int KVOISDBT_ChannelDB_UpdateFrequency(int index, int channel, int country, const void* block,
                                       int length);
int KVOISDBT_ChannelDB_UpdateAffiliationID(int index, int channel, int country, const void* block,
                                           int length);
int KVOISDBT_ChannelDB_Get_Exist_ServiceID(int index, int channel, int service_id);
int KVOISDBT_ChannelDB_Get_NetworkID(int index, int channel, int country, uint32_t* out);
int KVOISDBT_ChannelDB_Get_TStreamID(int index, int channel, int country, uint32_t* out);
// The channel flush: replaces the channel's rows by its records, in one
// transaction. 0, or -1 when the transaction failed and was rolled back.
int KVOISDBT_ChannelDB_UpdateSQLfile(int index, sqlite3* db, int channel, int country,
                                     int service_id);

int KVOISDBT_ServiceDB_Init();
int KVOISDBT_ServiceDB_DeInit();
int KVOISDBT_ServiceDB_Insert(int index, const ISDBT_SI_STATE* si);
int KVOISDBT_ServiceDB_Clear(int index);
KVOISDBT_ServiceDB_Record* ServiceDB_GetServiceData(int index, int channel, int country,
                                                    int service_id);
int KVOISDBT_ServiceDB_CheckDoneUpdateInfo(int index, int channel, int country, int service_id);
int KVOISDBT_ServiceDB_UpdateSDTInfo(int index, int channel, int country, int service_id,
                                     const ISDBT_SI_STATE* si);
int KVOISDBT_ServiceDB_UpdatePMTInfo(int index, int channel, int country, int service_id,
                                     const ISDBT_SI_STATE* si);
int KVOISDBT_ServiceDB_UpdateName(int index, int channel, int country, int service_id,
                                  const uint16_t* name, const ISDBT_SI_STATE* si);
int KVOISDBT_ServiceDB_UpdateLogoID(int index, int channel, int country, int service_id,
                                    int dwnl_id, int logo_id);
int KVOISDBT_ServiceDB_UpdateLogicalChannel(int index, int channel, int country, int service_id,
                                            int logical_channel);
int KVOISDBT_ServiceDB_UpdatePATVersion(int index, int channel, int country, int service_id,
                                        int version);
int KVOISDBT_ServiceDB_UpdatePMTPID(int index, int channel, int country, int service_id,
                                    int pmt_pid);
int KVOISDBT_ServiceDB_GetPMTPID(int index, int channel, uint16_t* pmt_pids, uint16_t* service_ids);
int KVOISDBT_ServiceDB_GetPMTCount(int index, int channel);
int KVOISDBT_ServiceDB_SetPatVersion(int index, int channel, int version);
int KVOISDBT_ServiceDB_UpdateSQLfile(int index, sqlite3* db, int channel, int country,
                                     int service_id);

// Single-column updates (prepared, stepped, finalized; 0).
int KVOISDBT_ChannelDB_ModifyBranchIDtoSQLfile(sqlite3* db, int channel, int country, int branch);
int KVOISDBT_ChannelDB_ModifySiPIDtoSQLfile(sqlite3* db, int channel, int country, int service_id,
                                            int pid);
int KVOISDBT_ChannelDB_ModifyStPIDtoSQLfile(sqlite3* db, int channel, int country, int service_id,
                                            int pid);
int KVOISDBT_ChannelDB_ModifyAudioPIDtoSQLfile(sqlite3* db, int channel, int country,
                                               int service_id, int pid);
int KVOISDBT_ChannelDB_ModifyVideoPIDtoSQLfile(sqlite3* db, int channel, int country,
                                               int service_id, int pid);
int KVOISDBT_ServiceDB_ModifyPcrPIDtoSQLfile(sqlite3* db, int channel, int country, int service_id,
                                             int pid);

// ---------------------------------------------------------------------------
// Direct writers

struct ISDBT_LOGO_INFO {
  uint16_t download_data_id;
  uint8_t section_number;
  uint8_t last_section_number;
  uint16_t network_id;
  uint8_t logo_type;
  uint16_t logo_id;
  uint16_t logo_version;
  uint16_t data_size;
  const uint8_t* data;
};

// Pixel size of a logo type (0..5); false for another type.
bool kvo_db_logo_size(int logo_type, int* width, int* height);

void kvo_db_delete_channel(int channel, int network_id);
int DeleteDB_Table();

// A new channel list written beside the stored one: from the begin to the
// end, every write of the current channel database joins one transaction, so
// the stored list is replaced in one commit at the end (keep non-zero) or not
// at all (keep 0, or a process killed on the way: the file keeps the old
// list). The begin returns 0, or the error that left the writes on their own.
// The end returns 0 when the new list was committed (or given up as asked).
int kvo_db_begin_channel_list();
int kvo_db_end_channel_list(int keep);
// With the channel lock held: the connection a new channel list holds for a
// writer other than the calling thread, or null.
sqlite3* kvo_db_channel_list_pinned();
// With the channel lock held: the connection a read of the channel list uses.
// While a new channel list is written, its writer reads the list it writes;
// every other thread reads the list as last committed, through a read-only
// connection on the same file (the new list appears whole at its end, or
// never), or the list in use chosen meanwhile. Otherwise the handle in use.
sqlite3* kvo_db_channel_read_handle();
// The same, for a reader that must not hold the channel lock while it reads:
// the lock is taken only to choose. The connection stays open until the
// databases are closed.
sqlite3* kvo_db_channel_read_handle_briefly();
// The read-only connection kept on the file of the open new list, or null
// (no list open, or one in memory). Channel lock held.
sqlite3* kvo_db_channel_list_reader();
// Keeps a connection open, unused, until the databases are closed (a reader
// that chose it without the lock may still be reading).
void kvo_db_retire_connection(sqlite3* db);
// Closes the kept read-only connections (the databases' close).
void kvo_db_channel_close_list_reader();
// Makes the handle change asked for while a new channel list was written.
void kvo_db_channel_apply_deferred_handle();
// The channels (distinct channel numbers) of the open new list; -1 when no
// list is open or it cannot be read.
int kvo_db_channel_list_count();
int DeleteDB_LOGO_Table();
int kvo_db_check_channel_overlapped_ByTStreamID(int channel, int ts_id, int strength);
int kvo_db_set_channel_branchID_ForRemoconID(int remocon_id);
int InsertDB_AudioPIDTable(int unused, int channel, int country, const ISDBT_SI_STATE* si);
int UpdateDB_Logo_Info(const ISDBT_LOGO_INFO* logo, int colour_mode);
int UpdateDB_ChannelTablePreset(int area_code);
int ModifyDB_VideoPID_Channel_SQL(int channel, int country, int service_id, int pid);
int ModifyDB_AudioPID_Channel_SQL(int channel, int country, int service_id, int pid);
int ModifyDB_StPID_Channel_SQL(int channel, int country, int service_id, int pid);
int ModifyDB_SiPID_Channel_SQL(int channel, int country, int service_id, int pid);
int ModifyDB_PcrPID_Service_SQL(int channel, int country, int service_id, int pid);
int UpdateDB_Channel_SQL(int channel, int country, int service_id);
int UpdateDB_Service_SQL(int channel, int country, int service_id);

// ---------------------------------------------------------------------------
// List wrappers (the SI handlers' way into the lists)

int InsertDB_Channel(const ISDBT_SI_STATE* si);
int InsertDB_Service(const ISDBT_SI_STATE* si);
int UpdateDB_Channel_Service(int service_id, ISDBT_SI_STATE* si);
int ClearDB_Channel();
int ClearDB_Service();
int UpdateDB_Channel_PIDs(int service_id, int channel, int country, const ISDBT_SI_STATE* si);
int UpdateDB_Channel_Name(int service_id, int channel, int country, const ISDBT_SI_STATE* si);
int UpdateDB_Channel_RemoconID(int service_id, int channel, int country, const ISDBT_SI_STATE* si);
int UpdateDB_Channel_NetworkID(int service_id, int channel, int country, const ISDBT_SI_STATE* si);
int UpdateDB_Channel_PMTPID(int service_id, int pmt_pid);
int UpdateDB_Channel_TStreamID(int service_id, int ts_id);
int UpdateDB_Channel_BerAVG(int channel, int country, int strength);
// The scan's end: the channel's services without a complete PAT entry and
// PMT (all: every service) leave the lists before they are flushed.
int DropDB_Channel_Incomplete(int channel, int country, int all);
int UpdateDB_Channel_AreaCode(int channel, int country, int area_code);
int UpdateDB_Frequency_ChannelTable(int channel, int country);
int UpdateDB_Channel_AffiliationID(int channel, int country);
int GetDB_Channel_ExistServiceID(int channel, int service_id);
int GetDB_Channel_NetworkID(int channel, int country, uint32_t* out);
int GetDB_Channel_TStreamID(int channel, int country, uint32_t* out);
int UpdateDB_Service_SDTInfo(int service_id, int channel, int country, const ISDBT_SI_STATE* si);
int UpdateDB_Service_Name(int service_id, int channel, int country, const ISDBT_SI_STATE* si);
int UpdateDB_Service_PMTInfo(int service_id, int channel, int country, const ISDBT_SI_STATE* si);
int UpdateDB_Service_LogoID(int service_id, int channel, int country, const ISDBT_SI_STATE* si);
int UpdateDB_Service_LogicalChannel(int service_id, int channel, int country,
                                    const ISDBT_SI_STATE* si);
int UpdateDB_Service_PATVersion(int service_id, int version);
int UpdateDB_Service_PMTPID(int service_id, int pmt_pid);
int GetDB_Service_PMTPID(uint16_t* pmt_pids, uint16_t* service_ids);
int GetDB_Service_PMTCount();
