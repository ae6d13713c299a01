// Reopening a recording: programs, streams and continuity counters are read
// back from the file so that appended packets continue it.
#include <cstring>
#include <map>
#include <set>

#include "common/kvo_ts_packet.h"
#include "pipeline/mux/tsm_context.h"
#include "pipeline/mux/tsm_error_lines.h"

namespace kvo::mux {
namespace {

// The 12-bit length field counts the bytes that follow it, at most 1021 for a PAT or PMT; the 3
// bytes up to and including that field bring the limit to 1024.
constexpr size_t kMaxSection = 1021 + 3;
constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kMaxPsiSearch = 64 * kMiB;  // PAT/PMT are near the start

// One transport packet without its prefix: read_packet consumes the prefix separately, so the
// offsets below count from the sync byte 0x47.
struct Packet {
  uint8_t b[kTsPacket];
  uint16_t pid() const { return kvo::ts::packet_pid(b); }
  // Payload unit start indicator: on a PSI PID it tells that a section begins somewhere in this
  // packet.
  bool start() const { return (b[1] & 0x40) != 0; }
  // Adaptation field control: bit 0 set means a payload is present, bit 1 an adaptation field. So
  // 1 is payload only, 2 adaptation field only, 3 both.
  int afc() const { return (b[3] >> 4) & 3; }
  uint8_t cc() const { return b[3] & 0x0F; }
  // Payload offset, or -1 when the packet has none (or a broken adaptation field).
  int payload_offset() const {
    kvo::ts::PacketHeader h;
    if (!kvo::ts::read_header({b, kvo::ts::kPacketSize}, h) ||
        h.payload_offset >= kvo::ts::kPacketSize)
      return -1;
    return static_cast<int>(h.payload_offset);
  }
};

// Reads the next packet; false at the end of the file or on a short read.
bool read_packet(Context& ctx, Packet& p, bool& short_read) {
  uint8_t prefix[4];
  short_read = false;
  // A file with prefixes has 4 extra bytes before each packet. A file that ends inside such a
  // prefix counts as ended, not as a short read.
  if (ctx.prefix_size && ctx.file->read(prefix, 4) != 4) return false;
  size_t n = ctx.file->read(p.b, kTsPacket);
  if (n == 0) return false;
  // A packet cut off in the middle is told apart from a clean end, so that the callers can report
  // a short read instead of a missing table.
  if (n != kTsPacket) {
    short_read = true;
    return false;
  }
  return true;
}

// Collects whole sections on the wanted PIDs from the start of the file.
// Returns false when a short read cut the search; missing tables stay absent.
bool collect_sections(Context& ctx, const std::set<uint16_t>& pids,
                      std::map<uint16_t, std::vector<uint8_t>>& out) {
  // Sections still being assembled, one per PID, since the packets of different tables may be
  // interleaved.
  std::map<uint16_t, std::vector<uint8_t>> partial;
  // A failed seek looks like a short read to the callers: tables missing and the search
  // incomplete.
  if (!ctx.file->seek(0, SEEK_SET)) return false;
  Packet p;
  bool short_read = false;
  int64_t read = 0;
  while (out.size() < pids.size() && read < kMaxPsiSearch && read_packet(ctx, p, short_read)) {
    read += ctx.packet_size;
    // The first complete section of a PID wins; later repetitions are skipped, as are packets
    // without the sync byte.
    if (p.b[0] != 0x47 || !pids.count(p.pid()) || out.count(p.pid())) continue;
    int at = p.payload_offset();
    if (at < 0) continue;
    std::vector<uint8_t>& sec = partial[p.pid()];
    if (p.start()) {
      // The first payload byte of a starting packet is the pointer field, the number of bytes
      // before the new section. With the payload at 4 and a pointer of 0 the section starts at 5.
      int start = at + 1 + p.b[at];
      if (start >= kTsPacket) continue;
      // A new start throws away whatever was left unfinished for this PID.
      sec.assign(p.b + start, p.b + kTsPacket);
    } else if (!sec.empty()) {
      // Continuation bytes count only once a start was seen; joining in the middle of a section
      // would give a wrong header.
      sec.insert(sec.end(), p.b + at, p.b + kTsPacket);
    } else {
      continue;
    }
    if (sec.size() >= 3) {
      // The length sits in the low 4 bits of byte 1 and in byte 2. A PAT with one program has B0
      // 0D there: 13, so 16 bytes in total.
      size_t total = 3 + (((sec[1] & 0x0F) << 8) | sec[2]);
      // An impossible length means damaged data: the bytes are dropped and assembly waits for the
      // next start.
      if (total > kMaxSection) {
        sec.clear();
      } else if (sec.size() >= total) {
        // Cuts off the stuffing that fills the last packet, so that the CRC check covers the
        // section alone.
        sec.resize(total);
        out[p.pid()] = sec;
      }
    }
  }
  return !short_read;
}

// 12 bytes are the least a section can have here: 8 of header and 4 of CRC. Running the CRC over a
// section including its own CRC field gives 0 when the section is intact.
bool section_ok(const std::vector<uint8_t>& s, uint8_t table_id) {
  return s.size() >= 12 && s[0] == table_id && tsm_crc32(s.data(), s.size()) == 0;
}

// Fills ctx.programs with numbers and PMT PIDs only; restore_pmts completes the entries. It also
// sets the numbers from which new programs continue.
bool restore_pat(Context& ctx) {
  std::map<uint16_t, std::vector<uint8_t>> found;
  bool complete = collect_sections(ctx, {0}, found);
  if (!found.count(0)) {
    ctx.fail(complete ? TSM_ERR_RESTORE_PAT : TSM_ERR_RESTORE_SHORT_READ,
             complete ? tsm_line::kRestorePat : tsm_line::kRestorePatShortRead);
    return false;
  }
  const std::vector<uint8_t>& s = found[0];
  // What remains besides header and CRC must be whole 4-byte entries.
  if (!section_ok(s, 0x00) || (s.size() - 12) % 4 != 0) {
    ctx.fail(TSM_ERR_RESTORE_PAT, tsm_line::kRestorePat);
    return false;
  }
  // The version is the middle 5 bits; the lowest bit is the current/next indicator and is shifted
  // out.
  ctx.pat_version = (s[5] >> 1) & 0x1F;
  // Starting from 0xFF keeps the next PMT PID at 0x100 or above, even when the file has no
  // program.
  uint16_t max_number = 0, max_pid = 0xFF;
  // Stops before the 4 CRC bytes: a 16-byte section yields the one entry at offset 8.
  for (size_t at = 8; at + 4 <= s.size() - 4; at += 4) {
    uint16_t number = static_cast<uint16_t>(s[at] << 8 | s[at + 1]);
    uint16_t pid = static_cast<uint16_t>(((s[at + 2] & 0x1F) << 8) | s[at + 3]);
    // Program number 0 names the network PID, not a program.
    if (number == 0) continue;
    Program prog;
    prog.program_number = number;
    prog.pmt_pid = pid;
    ctx.programs.push_back(std::move(prog));
    max_number = std::max(max_number, number);
    max_pid = std::max(max_pid, pid);
  }
  // With programs 1 and 2 on PIDs 0x100 and 0x101, the next program gets number 3 and PMT PID
  // 0x102.
  ctx.next_program_number = static_cast<uint16_t>(max_number + 1);
  ctx.next_pmt_pid = static_cast<uint16_t>(max_pid + 1);
  return true;
}

// Completes each program found by restore_pat with its version, PCR PID and streams. A PAT without
// programs passes, as there is nothing to look for.
bool restore_pmts(Context& ctx) {
  std::set<uint16_t> pids;
  // One section is kept per PID, so two programs with different numbers on the same PMT PID fail
  // the number check below.
  for (const Program& p : ctx.programs) pids.insert(p.pmt_pid);
  std::map<uint16_t, std::vector<uint8_t>> found;
  bool complete = collect_sections(ctx, pids, found);
  for (Program& prog : ctx.programs) {
    auto it = found.find(prog.pmt_pid);
    if (it == found.end()) {
      ctx.fail(complete ? TSM_ERR_RESTORE_PMT : TSM_ERR_RESTORE_SHORT_READ,
               complete ? tsm_line::kRestorePmt : tsm_line::kRestorePmtShortRead);
      return false;
    }
    const std::vector<uint8_t>& s = it->second;
    if (!section_ok(s, 0x02)) {
      ctx.fail(TSM_ERR_RESTORE_PMT, tsm_line::kRestorePmt);
      return false;
    }
    uint16_t number = static_cast<uint16_t>(s[3] << 8 | s[4]);
    if (number != prog.program_number) {
      ctx.fail(TSM_ERR_RESTORE_NO_PROGRAM, tsm_line::kRestoreNoProgram);
      return false;
    }
    prog.pmt_version = (s[5] >> 1) & 0x1F;
    prog.pcr_pid = static_cast<uint16_t>(((s[8] & 0x1F) << 8) | s[9]);
    size_t info_len = ((s[10] & 0x0F) << 8) | s[11];
    // The stream entries follow the 12 fixed bytes and the program's own descriptors, and end
    // where the CRC begins.
    size_t at = 12 + info_len;
    size_t end = s.size() - 4;
    while (at + 5 <= end) {
      StreamEntry e;
      e.stream_type = s[at];
      e.pid = static_cast<uint16_t>(((s[at + 1] & 0x1F) << 8) | s[at + 2]);
      size_t es_len = ((s[at + 3] & 0x0F) << 8) | s[at + 4];
      at += 5;
      // Descriptors that would run into the CRC or past the section make the whole table unusable.
      if (at + es_len > end) {
        ctx.fail(TSM_ERR_RESTORE_PMT, tsm_line::kRestorePmtStreams);
        return false;
      }
      for (size_t d = at; d + 2 <= at + es_len;) {
        uint8_t tag = s[d], len = s[d + 1];
        // Unlike the check above, a descriptor that overruns its stream's area just ends the walk;
        // the stream itself is kept.
        if (d + 2 + len > at + es_len) break;
        // Tag 0x0A is the ISO 639 language descriptor; its first 3 bytes are the language code.
        if (tag == 0x0A && len >= 3) std::memcpy(e.info_bytes.data(), &s[d + 2], 3);
        d += 2 + len;
      }
      at += es_len;
      StreamTypeInfo info = stream_type_info(e.stream_type);
      if (info.kind == kKindNone) {
        ctx.fail(TSM_ERR_RESTORE_PMT, tsm_line::kRestorePmtStreamType);
        return false;
      }
      e.kind = info.kind;
      e.stream_id = info.stream_id;
      // Slots of the per-kind counters: 0 video, 1 audio, 2 kKind4, 3 for the remaining kinds.
      int slot = info.kind == kKindVideo   ? 0
                 : info.kind == kKindAudio ? 1
                 : info.kind == kKind4     ? 2
                                           : 3;
      prog.kind_counter[slot]++;
      prog.streams.push_back(e);
    }
  }
  return true;
}

// Takes over the last continuity counter of every known PID (and the times
// of the last trailer) from the end of the file.
bool restore_continuity(Context& ctx) {
  // PID 0 is the PAT, whose counter has to continue as well. A set is used because the PCR PID is
  // often that of a stream.
  std::set<uint16_t> wanted = {0};
  for (const Program& p : ctx.programs) {
    wanted.insert(p.pmt_pid);
    if (p.pcr_pid != kNoPcrPid) wanted.insert(p.pcr_pid);
    for (const StreamEntry& e : p.streams) wanted.insert(e.pid);
  }
  if (!ctx.file->seek(0, SEEK_END)) {
    ctx.fail(TSM_ERR_SEEK, tsm_line::kRestoreSeek);
    return false;
  }
  int64_t size = ctx.file->tell();
  std::map<uint16_t, uint8_t> last_cc;
  std::map<uint16_t, uint32_t> trailer_time;
  int64_t window_end = size;
  // Searches backwards in steps of 1 MiB. In a 10 MiB file the windows begin near 9, 8 and 7 MiB,
  // and each pass reads just the part before window_end that was not read yet.
  for (int64_t window = kMiB; window <= 3 * kMiB; window += kMiB) {
    int64_t start = std::max<int64_t>(0, size - window);
    // Packets are aligned from the start of the file. With 188-byte packets a start of 9437184
    // goes back by 148 to 9437036; without this no sync byte would be where it is expected.
    start -= start % ctx.packet_size;
    if (!ctx.file->seek(start, SEEK_SET)) {
      ctx.fail(TSM_ERR_SEEK, tsm_line::kRestoreSeek);
      return false;
    }
    Packet p;
    bool short_read = false;
    std::map<uint16_t, uint8_t> seen;
    for (int64_t pos = start; pos < window_end && read_packet(ctx, p, short_read);
         pos += ctx.packet_size) {
      if (p.b[0] != 0x47) continue;
      // The trailer travels in a null packet (PID 0x1FFF), which players discard; the 12 letters
      // after the header identify it.
      if (p.pid() == 0x1FFF && std::memcmp(p.b + 4, "KVOSINFOCONT", 12) == 0) {
        uint32_t len =
            p.b[16] | p.b[17] << 8 | p.b[18] << 16 | static_cast<uint32_t>(p.b[19]) << 24;
        // The length covers itself and 8 bytes per stream. A length of 20 gives 2 pairs: the CRC
        // runs over bytes 16 to 35 and is stored, high byte first, at 36 to 39.
        size_t pairs = len >= 4 ? (len - 4) / 8 : 0;
        // The number of pairs is limited before the CRC is computed, because that number decides
        // how far the packet is read.
        if (pairs <= kMaxTrailerStreams &&
            tsm_crc32(p.b + 16, 4 + 8 * pairs) ==
                static_cast<uint32_t>(p.b[20 + 8 * pairs] << 24 | p.b[21 + 8 * pairs] << 16 |
                                      p.b[22 + 8 * pairs] << 8 | p.b[23 + 8 * pairs])) {
          for (size_t i = 0; i < pairs; ++i) {
            // A pair holds the PID in bytes 0 and 1 and the time in bytes 4 to 7, both low byte
            // first.
            const uint8_t* q = p.b + 20 + 8 * i;
            uint16_t pid = static_cast<uint16_t>(q[0] | q[1] << 8);
            trailer_time[pid] = q[4] | q[5] << 8 | q[6] << 16 | static_cast<uint32_t>(q[7]) << 24;
          }
        }
        continue;
      }
      // Packets without payload are passed over, since they do not advance the counter. Later
      // packets overwrite earlier ones, so the last in the window stays.
      if (wanted.count(p.pid()) && (p.afc() & 1)) seen[p.pid()] = p.cc();
    }
    // A later (closer to the end) window's findings win over an earlier one's.
    for (auto& [pid, cc] : seen) last_cc.emplace(pid, cc);
    window_end = start;
    bool all = true;
    for (uint16_t pid : wanted) all = all && last_cc.count(pid);
    // Once the start of the file is reached, PIDs without a counter are no error: they simply have
    // no payload packets yet.
    if (all || start == 0) break;
    if (window == 3 * kMiB) {
      ctx.fail(TSM_ERR_RESTORE_CONTINUITY, tsm_line::kRestoreContinuity);
      return false;
    }
  }
  // The counter has 4 bits: 7 is followed by 8, and 15 by 0. A PID without packets begins at 0.
  auto next = [&](uint16_t pid) -> uint8_t {
    auto it = last_cc.find(pid);
    return it == last_cc.end() ? 0 : static_cast<uint8_t>((it->second + 1) & 0x0F);
  };
  ctx.pat_cc = next(0);
  for (Program& p : ctx.programs) {
    p.pmt_cc = next(p.pmt_pid);
    // Takes the last counter itself, not the one after it: in a transport stream a packet without
    // payload repeats the counter.
    p.pcr_cc = last_cc.count(p.pcr_pid) ? last_cc[p.pcr_pid] : 0;
    for (StreamEntry& e : p.streams) {
      e.cc = next(e.pid);
      if (trailer_time.count(e.pid)) e.last_time = trailer_time[e.pid];
    }
  }
  return true;
}

// Publishes the result in two forms: the flat stream_list for lookups by index, and the
// per-program records handed out through ctx.restored.
void build_restored_list(Context& ctx) {
  ctx.restored_streams.assign(ctx.programs.size(), {});
  ctx.restored.clear();
  for (uint32_t pi = 0; pi < ctx.programs.size(); ++pi) {
    Program& prog = ctx.programs[pi];
    for (uint32_t si = 0; si < prog.streams.size(); ++si) {
      const StreamEntry& e = prog.streams[si];
      ctx.stream_list.push_back({pi, si});
      tsm_restored_stream r{};
      // Taken after the push, so indexes start at 1: the first stream of the first program is 1.
      r.stream_index = static_cast<uint32_t>(ctx.stream_list.size());
      r.stream_type = e.stream_type;
      std::memcpy(r.info_bytes, e.info_bytes.data(), 4);
      r.info_word = e.info_word;
      r.time = e.last_time;
      ctx.restored_streams[pi].push_back(r);
    }
  }
  // A second pass, because the records are handed out by pointer: data() may be taken only when
  // the vectors have stopped growing. They must stay unchanged as long as ctx.restored is used.
  for (uint32_t pi = 0; pi < ctx.programs.size(); ++pi) {
    ctx.restored.push_back({pi + 1, ctx.restored_streams[pi].data(),
                            static_cast<uint32_t>(ctx.restored_streams[pi].size())});
  }
}

}  // namespace

// The order of the phases is fixed: the PAT gives the PMT PIDs, the PMTs give the stream PIDs,
// these are needed to find the counters, and the list copies the finished entries.
bool restore_from_file(Context& ctx) {
  // Memory that cannot be had in a phase fails the reopen with -3 at that
  // phase's line (the PMTs' phase reports its own failure).
  bool ok = false;
  // A function rather than a value, as the answer changes while restore_pat adds programs.
  const auto program_line = [&] {
    return ctx.programs.empty() ? tsm_line::kRestoreProgramAlloc : tsm_line::kRestoreProgramRealloc;
  };
  if (!grown(ctx, program_line, [&] { ok = restore_pat(ctx); }) || !ok) {
    // A bad or missing PAT is reported as a failure of the phase; a short read keeps its own code.
    if (ctx.last_error == TSM_ERR_RESTORE_PAT)
      ctx.fail(TSM_ERR_RESTORE_PAT_PHASE, tsm_line::kRestorePatPhase);
    return false;
  }
  if (!grown(ctx, tsm_line::kRestorePmtPhase, [&] { ok = restore_pmts(ctx); }) || !ok) {
    // Whatever went wrong with the PMTs, apart from a short read, ends up as the one phase error.
    if (ctx.last_error != TSM_ERR_RESTORE_SHORT_READ)
      ctx.fail(TSM_ERR_RESTORE_PMT_PHASE, tsm_line::kRestorePmtPhase);
    return false;
  }
  if (!grown(ctx, tsm_line::kRestorePidTableAlloc, [&] { ok = restore_continuity(ctx); }) || !ok)
    return false;
  const auto stream_list_line = [&] {
    return ctx.stream_list.empty() ? tsm_line::kRestoreStreamListAlloc
                                   : tsm_line::kRestoreStreamListRealloc;
  };
  return grown(ctx, stream_list_line, [&] { build_restored_list(ctx); });
}

}  // namespace kvo::mux
