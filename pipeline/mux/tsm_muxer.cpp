// TS muxer: programs and streams, PSI, PES packetisation, PCR, trailer.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/kvo_crc.h"
#include "pipeline/mux/tsm_api.h"
#include "pipeline/mux/tsm_context.h"
#include "pipeline/mux/tsm_error_lines.h"

// These hold errors raised when there is no context to keep them: a failed open, or a call with a
// null handle. Operation 20 with a null handle reads g_tsm_lLastError; errors on a live handle go
// to its own last_error instead.
int32_t g_tsm_lLastError = 0;
int32_t g_tsm_lErrorLine = 0;

namespace kvo::mux {
namespace {

tsm_mem_ops g_mem{};  // process-wide: the last open sets them

void set_global_error(int32_t code, int32_t line) {
  g_tsm_lLastError = code;
  g_tsm_lErrorLine = line;
}

// --- packet helpers ---------------------------------------------------------

void put_header(uint8_t* p, uint16_t pid, bool start, int afc, uint8_t cc) {
  p[0] = 0x47;
  p[1] = static_cast<uint8_t>((start ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
  p[2] = static_cast<uint8_t>(pid & 0xFF);
  p[3] = static_cast<uint8_t>((afc << 4) | (cc & 0x0F));
}

// Packs the 33-bit base, six reserved one bits and the 9-bit extension into 6 bytes. Base 135000
// with extension 0 gives 00 01 07 AC 7E 00. The mask makes a base that has wrapped below zero come
// out modulo 2^33.
void put_pcr(uint8_t* p, uint64_t base, uint32_t ext) {
  base &= 0x1FFFFFFFFull;
  p[0] = static_cast<uint8_t>(base >> 25);
  p[1] = static_cast<uint8_t>(base >> 17);
  p[2] = static_cast<uint8_t>(base >> 9);
  p[3] = static_cast<uint8_t>(base >> 1);
  p[4] = static_cast<uint8_t>(((base & 1) << 7) | 0x7E | ((ext >> 8) & 1));
  p[5] = static_cast<uint8_t>(ext & 0xFF);
}

// Spreads the 33 bits over 5 bytes as 3, 15 and 15 bits, each group closed by a marker bit of 1;
// the leading 0x2 nibble says that only a PTS follows. 135000 gives 21 00 09 1E B1.
void put_pts(uint8_t* p, uint64_t pts) {
  pts &= 0x1FFFFFFFFull;
  p[0] = static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E));
  p[1] = static_cast<uint8_t>(pts >> 22);
  p[2] = static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1);
  p[3] = static_cast<uint8_t>(pts >> 7);
  p[4] = static_cast<uint8_t>(((pts << 1) & 0xFE) | 1);
}

// Writes prefix + bytes; returns the bytes the file took.
size_t write_raw(Context& ctx, const uint8_t* data, size_t n) { return ctx.file->write(data, n); }

size_t write_prefix(Context& ctx, uint8_t fill) {
  if (ctx.prefix_size == 0) return 0;
  uint8_t prefix[4];
  std::memset(prefix, fill, sizeof prefix);
  return write_raw(ctx, prefix, 4);
}

// --- PSI --------------------------------------------------------------------

// Packs a section into one or two cached packets (header CC filled at emission).
std::vector<uint8_t> section_packets(uint16_t pid, const std::vector<uint8_t>& section) {
  std::vector<uint8_t> out;
  size_t done = 0;
  bool first = true;
  // The pointer_field leaves 183 section bytes in the first packet and 184 in each later one, so a
  // 200-byte section takes two packets. Whatever the section does not fill stays 0xFF, which is
  // the stuffing value for tables.
  while (done < section.size() || first) {
    uint8_t pkt[kTsPacket];
    std::memset(pkt, 0xFF, sizeof pkt);
    put_header(pkt, pid, first, 1, 0);
    size_t at = 4;
    if (first) pkt[at++] = 0;  // pointer_field
    size_t n = std::min(section.size() - done, static_cast<size_t>(kTsPacket) - at);
    std::memcpy(pkt + at, section.data() + done, n);
    done += n;
    out.insert(out.end(), pkt, pkt + kTsPacket);
    first = false;
  }
  return out;
}

void finish_section(std::vector<uint8_t>& s) {
  // The length counts what follows the 3 bytes up to and including the length field, plus the 4
  // CRC bytes still to come. A PAT with one program has 12 bytes here, so the field is 13 (0xB0
  // 0x0D). It must be set before the CRC is computed, because the CRC covers it.
  size_t length = s.size() - 3 + 4;  // after section_length, CRC included
  s[1] = static_cast<uint8_t>(0xB0 | ((length >> 8) & 0x0F));
  s[2] = static_cast<uint8_t>(length & 0xFF);
  uint32_t crc = tsm_crc32(s.data(), s.size());
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<uint8_t>(crc >> (8 * i)));
}

std::vector<uint8_t> build_pat(const Context& ctx) {
  std::vector<uint8_t> s = {
      0x00, 0, 0, 0x02, 0x75, static_cast<uint8_t>(0xC1 | (ctx.pat_version << 1)), 0, 0};
  for (const Program& p : ctx.programs) {
    s.push_back(static_cast<uint8_t>(p.program_number >> 8));
    s.push_back(static_cast<uint8_t>(p.program_number));
    s.push_back(static_cast<uint8_t>(0xE0 | (p.pmt_pid >> 8)));
    s.push_back(static_cast<uint8_t>(p.pmt_pid));
  }
  finish_section(s);
  return s;
}

// Lists the program's PCR PID and then its streams in the order they were added. The result is
// cached by write_psi, so a change to the streams or to the PCR PID needs pmt_packets cleared to
// reach the file.
std::vector<uint8_t> build_pmt(const Program& p) {
  std::vector<uint8_t> s = {0x02,
                            0,
                            0,
                            static_cast<uint8_t>(p.program_number >> 8),
                            static_cast<uint8_t>(p.program_number),
                            static_cast<uint8_t>(0xC1 | ((p.pmt_version & 0x1F) << 1)),
                            0,
                            0,
                            static_cast<uint8_t>(0xE0 | (p.pcr_pid >> 8)),
                            static_cast<uint8_t>(p.pcr_pid),
                            0xF0,
                            0x00};
  for (const StreamEntry& e : p.streams) {
    if (e.kind == kKindNone) continue;
    s.push_back(static_cast<uint8_t>(e.stream_type));
    s.push_back(static_cast<uint8_t>(0xE0 | (e.pid >> 8)));
    s.push_back(static_cast<uint8_t>(e.pid));
    if (e.info_bytes[0] != 0) {
      // The 6 bytes announced here are one ISO 639 language descriptor: tag 0x0A, length 4, three
      // language bytes and an audio type of 0. A stream without a language gets a descriptor
      // length of 0.
      s.insert(s.end(), {0xF0, 6, 0x0A, 4, e.info_bytes[0], e.info_bytes[1], e.info_bytes[2], 0});
    } else {
      s.insert(s.end(), {0xF0, 0});
    }
  }
  finish_section(s);
  return s;
}

// Emits the cached packets of one table with the next values of its counter.
bool emit_table(Context& ctx, std::vector<uint8_t>& packets, uint8_t& cc) {
  for (size_t off = 0; off < packets.size(); off += kTsPacket) {
    uint8_t* pkt = packets.data() + off;
    // The cached packet is patched in place, so a repeated table costs no rebuild while its
    // counter still runs on from one emission to the next. The CRC covers the section only, so
    // changing the packet header does not invalidate it.
    pkt[3] = static_cast<uint8_t>((pkt[3] & 0xF0) | (cc & 0x0F));
    cc = (cc + 1) & 0x0F;
    size_t n = write_prefix(ctx, 0xFF) + write_raw(ctx, pkt, kTsPacket);
    // Bytes of a short write are counted too, since the caller works out the size of the tables
    // from the change in running_count.
    ctx.running_count += static_cast<uint32_t>(n);
    if (n != static_cast<size_t>(ctx.packet_size)) return false;
  }
  return true;
}

// Writes the PAT first and then one PMT per program, rebuilding only the tables whose cache was
// emptied by adding a program or stream. Stops at the first short write.
bool write_psi(Context& ctx) {
  if (ctx.pat_packets.empty()) ctx.pat_packets = section_packets(0, build_pat(ctx));
  if (!emit_table(ctx, ctx.pat_packets, ctx.pat_cc)) return false;
  for (Program& p : ctx.programs) {
    if (p.pmt_packets.empty()) p.pmt_packets = section_packets(p.pmt_pid, build_pmt(p));
    if (!emit_table(ctx, p.pmt_packets, p.pmt_cc)) return false;
  }
  return true;
}

// --- operations -------------------------------------------------------------

void* default_open(const char* name, const char* mode) { return std::fopen(name, mode); }
size_t default_read(void* b, size_t s, size_t c, void* f) {
  return std::fread(b, s, c, static_cast<FILE*>(f));
}
int default_seek(void* f, int64_t off, int origin) {
  return fseeko(static_cast<FILE*>(f), off, origin);
}
int64_t default_tell(void* f) { return ftello(static_cast<FILE*>(f)); }
int default_close(void* f) { return std::fclose(static_cast<FILE*>(f)); }
int default_eof(void* f) { return std::feof(static_cast<FILE*>(f)); }
int default_flush(void* f) { return std::fflush(static_cast<FILE*>(f)); }
size_t default_write(const void* b, size_t s, size_t c, void* f) {
  return std::fwrite(b, s, c, static_cast<FILE*>(f));
}

Context* context_of(void* handle) { return static_cast<Context*>(handle); }

int32_t op_open(tsm_open_record* in, tsm_open_output* out) {
  if (!in || !out) {
    set_global_error(TSM_ERR_OPERATION, tsm_line::kNoHandle);
    return 0;
  }
  g_mem = in->mem;
  // Clearing the output first means that each failure below leaves the caller with a null handle
  // and no restored programs.
  std::memset(out, 0, sizeof *out);
  if (in->packet_format > 1) {
    set_global_error(TSM_ERR_PACKET_FORMAT, tsm_line::kOpenPacketFormat);
    return 0;
  }
  Context* ctx = new (std::nothrow) Context;
  if (!ctx) {
    set_global_error(TSM_ERR_ALLOC, tsm_line::kOpenAlloc);
    return 0;
  }
  ctx->packet_format = in->packet_format;
  ctx->packet_size = in->packet_format == 1 ? 192 : kTsPacket;
  ctx->prefix_size = in->packet_format == 1 ? 4 : 0;
  ctx->psi_interval_ms = in->psi_interval_ms;
  // Zero selects the default of 6144 bytes and small sizes are raised: a request for 100 gives
  // 512.
  uint32_t buffer = in->out_buffer_size == 0 ? 6144 : std::max<uint32_t>(in->out_buffer_size, 512);
  ctx->file = std::make_unique<BufferedFile>(in->file, buffer);
  ctx->flags = in->flags;

  if (!(in->flags & TSM_FLAG_REOPEN)) {
    if (!ctx->file->open(in->file_name, kModeWB)) {
      set_global_error(TSM_ERR_OPEN_FILE, tsm_line::kOpenCreate);
      delete ctx;
      return 0;
    }
  } else {
    // A file that cannot be opened for reading is not an error here: nothing is restored, and the
    // append open below decides. With stdio that open creates a missing file.
    if (ctx->file->open(in->file_name, kModeRB)) {
      if (!restore_from_file(*ctx)) {
        // Start afresh, as for a new file, but keep appending to it.
        Context fresh;
        // A failed restore may have filled part of the state, so programs, streams and numbering
        // all return to their starting values. Otherwise programs added later would continue from
        // half-read numbers.
        ctx->programs.clear();
        ctx->stream_list.clear();
        ctx->restored.clear();
        ctx->restored_streams.clear();
        ctx->pat_version = fresh.pat_version;
        ctx->pat_cc = 0;
        ctx->next_program_number = 1;
        ctx->next_pmt_pid = 0x100;
        ctx->next_pcr_pid = 8100;
      }
      ctx->file->close();
    }
    if (!ctx->file->open(in->file_name, kModeAB)) {
      set_global_error(TSM_ERR_OPEN_FILE, tsm_line::kOpenReopenAppend);
      delete ctx;
      return 0;
    }
    // The output points into vectors owned by the context, so the caller may use the restored
    // programs only until the handle is closed.
    out->programs = ctx->restored.empty() ? nullptr : ctx->restored.data();
    out->program_count = static_cast<uint32_t>(ctx->restored.size());
  }
  if (in->flags & TSM_FLAG_PCR_OFFSET) ctx->pcr_offset_ms = in->pcr_offset_ms;
  ctx->last_psi_time = -1;
  out->handle = ctx;
  return 1;
}

// Appends one packet on the null PID 0x1FFF, which players discard, recording the PID and last
// time of the streams. After the tag come a little-endian length, 8 bytes per stream and a
// big-endian CRC taken from the length field onward. With two streams the length is 20, the CRC
// covers bytes 16 to 35 and sits at 36 to 39.
void write_trailer(Context& ctx) {
  uint8_t pkt[kTsPacket] = {0x47, 0x1F, 0xFF, 0x00};
  std::memcpy(pkt + 4, "KVOSINFOCONT", 12);
  size_t at = 20;
  uint32_t count = 0;
  for (const Program& p : ctx.programs) {
    for (const StreamEntry& e : p.streams) {
      // Twenty entries end at byte 180 and the CRC at 184, within the 188-byte packet. One more
      // entry would push the CRC past the end of pkt.
      if (count == kMaxTrailerStreams) break;
      uint32_t words[2] = {e.pid, e.last_time};
      for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) pkt[at++] = static_cast<uint8_t>(w >> (8 * i));
      }
      ++count;
    }
  }
  uint32_t length = 8 * count + 4;
  for (int i = 0; i < 4; ++i) pkt[16 + i] = static_cast<uint8_t>(length >> (8 * i));
  uint32_t crc = tsm_crc32(pkt + 16, at - 16);
  for (int i = 3; i >= 0; --i) pkt[at++] = static_cast<uint8_t>(crc >> (8 * i));
  write_prefix(ctx, 0x00);
  write_raw(ctx, pkt, kTsPacket);
}

int32_t op_close(void* handle) {
  Context* ctx = context_of(handle);
  if (!ctx) {
    set_global_error(TSM_ERR_NO_HANDLE, tsm_line::kCloseNoHandle);
    return 0;
  }
  if (ctx->file && ctx->file->is_open()) {
    // The trailer needs the programs and the open file, so it goes out before the close, which
    // flushes it. Deleting the context then frees the restored arrays handed out by open as well.
    if (!ctx->programs.empty()) write_trailer(*ctx);
    ctx->file->close();
  }
  delete ctx;
  return 0;
}

int32_t op_add_program(Context& ctx, tsm_index_output* out) {
  // The array grows first: a failure leaves the numbering as it was.
  const int32_t line =
      ctx.programs.empty() ? tsm_line::kAddProgramAlloc : tsm_line::kAddProgramRealloc;
  if (!grown(ctx, line, [&] { ctx.programs.emplace_back(); })) return 0;
  Program& p = ctx.programs.back();
  // The PAT version is a 5-bit field, so it wraps from 31 to 0. Raising it tells a receiver that
  // the program list has changed.
  ctx.pat_version = (ctx.pat_version + 1) % 32;
  p.program_number = ctx.next_program_number++;
  p.pmt_pid = ctx.next_pmt_pid++;
  p.pmt_version = 1;
  p.pcr_pid = kNoPcrPid;
  // In PTS mode each program gets a PCR PID of its own, from 8100 upward, which op_write_pcr
  // fills. In time mode the PID stays unset until a flagged stream is added.
  if (ctx.pts_mode()) p.pcr_pid = ctx.next_pcr_pid++;
  ctx.pat_packets.clear();
  // Makes the next unit write the tables first, so that the new program is announced before its
  // data.
  ctx.last_psi_time = -1;
  if (out) out->index = static_cast<uint32_t>(ctx.programs.size());
  return 1;
}

int32_t op_add_stream(Context& ctx, const tsm_stream_record* in, tsm_index_output* out) {
  if (!in || in->program_index == 0 || in->program_index > ctx.programs.size()) {
    ctx.fail(TSM_ERR_PROGRAM_INDEX, tsm_line::kAddStreamProgram);
    return 0;
  }
  StreamTypeInfo info = stream_type_info(in->stream_type);
  if (info.kind == kKindNone) {
    // A stream we cannot describe in the PMT would go out on PID 0 and
    // corrupt the PAT: refuse it.
    ctx.fail(TSM_ERR_STREAM_TYPE, tsm_line::kAddStreamProgram);
    return 0;
  }
  Program& prog = ctx.programs[in->program_index - 1];
  // Both arrays grow before anything changes: a failure leaves the program
  // as it was.
  const int32_t line =
      prog.streams.empty() ? tsm_line::kAddStreamAlloc : tsm_line::kAddStreamRealloc;
  if (!grown(ctx, line, [&] {
        // With room reserved in both arrays, the two push_back calls below cannot fail halfway and
        // leave a stream that has no entry in stream_list.
        prog.streams.reserve(prog.streams.size() + 1);
        ctx.stream_list.reserve(ctx.stream_list.size() + 1);
      }))
    return 0;
  int slot = info.kind == kKindVideo   ? 0
             : info.kind == kKindAudio ? 1
             : info.kind == kKind4     ? 2
                                       : 3;
  StreamEntry e;
  e.kind = info.kind;
  e.stream_id = info.stream_id;
  // Each kind counts its own streams, which keeps the PIDs of one kind consecutive: in program 1
  // the first video stream gets 1010, the first audio stream 1020 and the second audio stream
  // 1021.
  e.pid = stream_pid(in->program_index, info.kind, prog.kind_counter[slot]++);
  e.stream_type = in->stream_type;
  std::memcpy(e.info_bytes.data(), in->info_bytes, 4);
  e.info_word = in->info_word;
  prog.streams.push_back(e);
  ctx.stream_list.push_back(
      {in->program_index - 1, static_cast<uint32_t>(prog.streams.size() - 1)});
  prog.pmt_packets.clear();
  ctx.last_psi_time = -1;
  // The first flagged stream becomes the PCR carrier and later ones leave it unchanged. In PTS
  // mode the program already has its own PCR PID.
  if (!ctx.pts_mode() && (ctx.flags & (TSM_FLAG_PCR_OFFSET | TSM_FLAG_PCR_STREAM)) &&
      in->pcr_flag && prog.pcr_pid == kNoPcrPid) {
    prog.pcr_pid = e.pid;
  }
  // The index counts streams over all programs, not within this one: the first stream of a second
  // program gets 3 if the first program holds two. op_write_frame expects this number.
  if (out) out->index = static_cast<uint32_t>(ctx.stream_list.size());
  return 1;
}

// Writes one packet of a unit: header, adaptation field (PCR and/or stuffing),
// then `head` (PES header or nothing) and payload bytes from two pieces.
struct Source {
  const uint8_t* a;
  size_t a_len;
  const uint8_t* b;
  size_t b_len;
  // One offset runs over both pieces, so a packet may start in the delimiter and end in the unit's
  // data without the two being copied together.
  size_t pos = 0;
  size_t left() const { return a_len + b_len - pos; }
};

// Copies n bytes from the current position, taking at most two pieces. The caller must not ask for
// more than left(). A short write stops the loop with pos just after the last byte taken.
size_t write_source(Context& ctx, Source& src, size_t n) {
  size_t done = 0;
  while (done < n) {
    const uint8_t* p;
    size_t avail;
    if (src.pos < src.a_len) {
      p = src.a + src.pos;
      avail = src.a_len - src.pos;
    } else {
      p = src.b + (src.pos - src.a_len);
      avail = src.b_len - (src.pos - src.a_len);
    }
    size_t k = std::min(avail, n - done);
    size_t w = write_raw(ctx, p, k);
    src.pos += w;
    done += w;
    if (w != k) break;
  }
  return done;
}

size_t write_unit_packet(Context& ctx, StreamEntry& e, bool start, const uint8_t* head,
                         size_t head_len, Source& src, bool with_pcr, uint64_t pcr_base) {
  // After the 4-byte header a packet has 184 bytes. A PCR takes 8 of them: the field length, the
  // flags and 6 PCR bytes. The first packet of a unit with its 14-byte PES header and a PCR
  // therefore has room for 162 data bytes.
  size_t room = 184 - head_len - (with_pcr ? 8 : 0);
  size_t payload = std::min(room, src.left());
  size_t used = head_len + payload;
  bool need_af = with_pcr || used < 184;
  uint8_t hdr[kTsPacket];
  put_header(hdr, e.pid, start, need_af ? 3 : 1, e.cc);
  e.cc = (e.cc + 1) & 0x0F;
  size_t at = 4;
  if (need_af) {
    // The adaptation field absorbs whatever the payload leaves, and its length byte does not count
    // itself. With 183 bytes used af_len is 0 and the length byte alone pads the packet; with 100
    // used it is 83, made of a flags byte and 82 stuffing bytes.
    size_t af_len = 183 - used;
    hdr[at++] = static_cast<uint8_t>(af_len);
    if (af_len > 0) {
      hdr[at++] = with_pcr ? 0x10 : 0x00;
      if (with_pcr) {
        put_pcr(hdr + at, pcr_base, 0);
        at += 6;
      }
      while (at < 4 + 1 + af_len) hdr[at++] = 0xFF;
    }
  }
  if (head_len) std::memcpy(hdr + at, head, head_len);
  at += head_len;
  size_t n = write_prefix(ctx, 0x00) + write_raw(ctx, hdr, at);
  // Payload follows only when the prefix and header were taken whole, so data never lands in the
  // file behind a broken header. The caller compares the returned count with the packet size to
  // detect a short write.
  if (n == at + ctx.prefix_size) n += write_source(ctx, src, payload);
  return n;
}

int32_t op_write_frame(Context& ctx, const tsm_write_record* in, tsm_write_output* out) {
  tsm_write_output result{0, ctx.running_count};
  // A null data pointer is accepted when the length is 0.
  if (!in || in->stream_index == 0 || in->stream_index > ctx.stream_list.size() ||
      (!in->data && in->length)) {
    ctx.fail(TSM_ERR_STREAM_INDEX, ctx.pts_mode() ? tsm_line::kWriteUnitPts : tsm_line::kWriteUnit);
    if (out) *out = result;
    return 0;
  }
  const Context::StreamRef ref = ctx.stream_list[in->stream_index - 1];
  Program& prog = ctx.programs[ref.program];
  StreamEntry& e = prog.streams[ref.stream];

  uint64_t pts;
  int64_t now;  // for the PSI interval, in ms (time mode) or 90 kHz (PTS mode)
  bool random_access = false;
  // A valid H.264 access-unit delimiter: primary_pic_type 0 (I) for a
  // random-access unit, 7 (any) otherwise, then the stop bit.
  uint8_t aud[6] = {0, 0, 0, 1, 0x09, 0xF0};
  size_t aud_len = 0;
  if (!ctx.pts_mode()) {
    // Converts ms to 90 kHz ticks and shifts by 1.5 s, so a unit at 1000 ms gets 225000. The shift
    // keeps a PCR that runs up to 1500 ms ahead of the PTS from going below zero at the start.
    pts = static_cast<uint64_t>(in->word[0]) * 90 + kTimeModeOffset;
    now = in->word[0];
    random_access = in->word[2] != 0;
    if ((ctx.flags & TSM_FLAG_AUD) && e.kind == kKindVideo && e.stream_type == 27) {
      aud[5] = random_access ? 0x10 : 0xF0;
      aud_len = sizeof aud;
    }
  } else {
    pts = (static_cast<uint64_t>(in->word[2]) << 32 | in->word[1]) & 0x1FFFFFFFFull;
    now = static_cast<int64_t>(pts);
  }

  uint32_t psi_bytes = 0;
  // A negative last time forces the tables out; an interval of 0 leaves that as the only trigger.
  // The interval is in ms, so in PTS mode it is scaled to match now: 500 becomes 45000 ticks.
  if (ctx.last_psi_time < 0 ||
      (ctx.psi_interval_ms != 0 &&
       now - ctx.last_psi_time >=
           static_cast<int64_t>(ctx.psi_interval_ms) * (ctx.pts_mode() ? 90 : 1))) {
    ctx.last_psi_time = now;
    uint32_t before = ctx.running_count;
    bool psi_ok = write_psi(ctx);
    psi_bytes = ctx.running_count - before;
    if (!psi_ok) {
      ctx.fail(TSM_ERR_SHORT_WRITE,
               ctx.pts_mode() ? tsm_line::kWriteUnitPts : tsm_line::kWriteUnit);
      result = {psi_bytes, ctx.running_count};
      if (out) *out = result;
      return 0;
    }
  }

  bool with_pcr = false;
  uint64_t pcr_base = 0;
  // Time mode only: the PCR rides in the first packet of a unit on the PCR PID, for audio in each
  // unit and for other kinds in random-access units only. In PTS mode the PCR comes through
  // op_write_pcr.
  if (!ctx.pts_mode() && (e.kind == kKindAudio || random_access) && e.pid == prog.pcr_pid) {
    with_pcr = true;
    // With an offset of 500 ms, a unit at 0 ms has PTS 135000 and PCR base 90000. Without the
    // offset flag the caller's own PCR time is used, shifted by the same 1.5 s as the PTS.
    pcr_base = (ctx.flags & TSM_FLAG_PCR_OFFSET)
                   ? pts - static_cast<uint64_t>(ctx.pcr_offset_ms) * 90
                   : static_cast<uint64_t>(in->word[1]) * 90 + kTimeModeOffset;
  }

  size_t unit_len = in->length + aud_len;
  uint8_t pes[14] = {0, 0, 1, e.stream_id, 0, 0, 0x84, 0x80, 5};
  // The length field counts what follows it: 3 header bytes, 5 PTS bytes and the unit. A 1000-byte
  // unit gives 1008 (0x03F0). Above 65527 bytes the value no longer fits 16 bits and the field
  // stays 0, meaning unspecified.
  size_t pes_len = unit_len + 8;
  if (pes_len <= 0xFFFF) {
    pes[4] = static_cast<uint8_t>(pes_len >> 8);
    pes[5] = static_cast<uint8_t>(pes_len);
  }
  put_pts(pes + 9, pts);

  Source src{aud, aud_len, in->data, in->length};
  size_t written = 0;
  bool first = true;
  bool ok = true;
  // An empty unit still produces one packet, carrying just the PES header and stuffing. Only the
  // first packet has the start flag, the header and a PCR.
  while (first || src.left() > 0) {
    size_t expect = static_cast<size_t>(ctx.packet_size);
    size_t n = first ? write_unit_packet(ctx, e, true, pes, sizeof pes, src, with_pcr, pcr_base)
                     : write_unit_packet(ctx, e, false, nullptr, 0, src, false, 0);
    written += n;
    first = false;
    if (n != expect) {
      ok = false;
      break;
    }
  }
  ctx.running_count += static_cast<uint32_t>(written);
  // Kept for the trailer: ms in time mode, the low 32 bits of the PTS in PTS mode.
  e.last_time = ctx.pts_mode() ? in->word[1] : in->word[0];
  result = {psi_bytes + static_cast<uint32_t>(written), ctx.running_count};
  if (out) *out = result;
  if (!ok) {
    ctx.fail(TSM_ERR_SHORT_WRITE, ctx.pts_mode() ? tsm_line::kWriteUnitPts : tsm_line::kWriteUnit);
    return 0;
  }
  return 1;
}

int32_t op_write_pcr(Context& ctx, const tsm_pcr_record* in, tsm_write_output* out) {
  if (!in || in->program_index == 0 || in->program_index > ctx.programs.size()) {
    ctx.fail(TSM_ERR_PROGRAM_INDEX, tsm_line::kWritePcr);
    if (out) *out = {0, ctx.running_count};
    return 0;
  }
  Program& prog = ctx.programs[in->program_index - 1];
  uint64_t base =
      (static_cast<uint64_t>(in->pcr_base_high) << 32 | in->pcr_base_low) & 0x1FFFFFFFFull;
  uint32_t ext = in->pcr_extension % 300;
  // A repeated PCR counts as success with 0 bytes written. The initial all-ones values can never
  // match a 33-bit base, so a program's first PCR is not mistaken for a repeat.
  if (base == prog.last_pcr_base && ext == prog.last_pcr_ext) {
    if (out) *out = {0, ctx.running_count};
    return 1;
  }
  // A packet without payload does not advance its PID's continuity counter:
  // on a PID shared with a stream it repeats that stream's last counter.
  uint8_t cc = prog.pcr_cc;
  // e.cc is the counter of the stream's next packet, so adding 15 modulo 16 steps back to the last
  // one sent: 0 gives 15.
  for (const StreamEntry& e : prog.streams) {
    if (e.pid == prog.pcr_pid) cc = static_cast<uint8_t>((e.cc + 15) & 0x0F);
  }
  uint8_t pkt[kTsPacket];
  std::memset(pkt, 0xFF, sizeof pkt);
  put_header(pkt, prog.pcr_pid, true, 2, cc);
  // The adaptation field fills the rest of the packet: 4 header bytes, this length byte and 183
  // more make 188. Bytes after the PCR keep the 0xFF stuffing.
  pkt[4] = 183;
  pkt[5] = 0x10;
  put_pcr(pkt + 6, base, ext);
  size_t n = write_prefix(ctx, 0x00) + write_raw(ctx, pkt, kTsPacket);
  ctx.running_count += static_cast<uint32_t>(n);
  if (out) *out = {static_cast<uint32_t>(n), ctx.running_count};
  if (n != static_cast<size_t>(ctx.packet_size)) {
    ctx.fail(TSM_ERR_SHORT_WRITE, tsm_line::kWritePcr);
    return 0;
  }
  // Remembered only after a complete write, so the same PCR can be sent again after a failure.
  prog.last_pcr_base = base;
  prog.last_pcr_ext = ext;
  return 1;
}

}  // namespace

// Sets both the PID range and the PES stream_id. Types that share 0xBD, private stream 1, are told
// apart by their PMT entry. A kind of kKindNone makes op_add_stream refuse the type.
StreamTypeInfo stream_type_info(uint32_t t) {
  switch (t) {
    case 1:
    case 2:
    case 16:
    case 27: return {kKindVideo, 0xE0};
    case 234: return {kKindVideo, 0xFD};
    case 3:
    case 4:
    case 15:
    case 17: return {kKindAudio, 0xC0};
    case 128:
    case 129:
    case 130:
    case 131:
    case 132:
    case 133:
    case 134:
    case 138:
    case 161:
    case 162: return {kKindAudio, 0xBD};
    case 144:
    case 145: return {kKind4, 0xBD};
    case 146:
    case 256: return {kKind8, 0xBD};
    default: return {kKindNone, 0};
  }
}

uint16_t stream_pid(uint32_t program_index, uint8_t kind, uint8_t counter) {
  uint32_t base = kind == kKindVideo ? 910 : kind == kKindAudio ? 920 : kind == kKind4 ? 940 : 960;
  return static_cast<uint16_t>((100 * program_index + base + counter) & 0x1FFF);
}

}  // namespace kvo::mux

using namespace kvo::mux;

extern "C" uint32_t tsm_crc32(const uint8_t* data, size_t length) {
  return kvo::crc::mpeg_crc32({data, length});
}

extern "C" void tsm_default_ops(tsm_mem_ops* mem, tsm_file_ops* file) {
  if (mem) {
    std::memset(mem, 0, sizeof *mem);
    mem->alloc = std::malloc;
    mem->free = std::free;
    mem->compare = std::memcmp;
    mem->copy = std::memcpy;
    mem->fill = std::memset;
    mem->realloc = std::realloc;
  }
  if (file) {
    // Clears the reserved slots as well, so no slot holds a stray pointer. Either argument may be
    // null when only one table is wanted.
    std::memset(file, 0, sizeof *file);
    file->open = default_open;
    file->read = default_read;
    file->seek = default_seek;
    file->tell = default_tell;
    file->close = default_close;
    file->eof = default_eof;
    file->flush = default_flush;
    file->write = default_write;
  }
}

extern "C" int32_t tsm_api(int32_t operation, void* handle, void* input, void* output) {
  // Open, close and last error are handled before the handle check because each copes with a null
  // handle itself. For the other operations a null handle is recorded in the global error, as
  // there is no context to hold it.
  if (operation == TSM_OP_OPEN)
    return op_open(static_cast<tsm_open_record*>(input), static_cast<tsm_open_output*>(output));
  if (operation == TSM_OP_CLOSE) return op_close(handle);
  if (operation == TSM_OP_LAST_ERROR)
    return handle ? context_of(handle)->last_error : g_tsm_lLastError;
  Context* ctx = context_of(handle);
  if (!ctx) {
    set_global_error(TSM_ERR_OPERATION, tsm_line::kNoHandle);
    return 0;
  }
  switch (operation) {
    case TSM_OP_WRITE_FRAME:
      return op_write_frame(*ctx, static_cast<const tsm_write_record*>(input),
                            static_cast<tsm_write_output*>(output));
    case TSM_OP_WRITE_PCR:
      return op_write_pcr(*ctx, static_cast<const tsm_pcr_record*>(input),
                          static_cast<tsm_write_output*>(output));
    case TSM_OP_ADD_PROGRAM: return op_add_program(*ctx, static_cast<tsm_index_output*>(output));
    case TSM_OP_ADD_STREAM:
      return op_add_stream(*ctx, static_cast<const tsm_stream_record*>(input),
                           static_cast<tsm_index_output*>(output));
    default: ctx->fail(TSM_ERR_OPERATION, tsm_line::kUnknownOperation); return 0;
  }
}
