// kvo-tsdemux: runs a transport-stream file through the demultiplexer.
//
//   kvo-tsdemux IN.ts [--verbose] [--es PID OUT] [--sections PID OUT] [--pes PID OUT] ...
//
// --es        the elementary stream of PID as the demultiplexer delivers it
//             (video cut into access units by its start-code parser, the
//             stream type taken from the PMT; other streams as PES payloads)
// --sections  every complete section of PID (CRC-checked), back to back
// --pes       the payload of every PES packet of PID
// PIDs are decimal or 0x-hexadecimal. Exits non-zero on an unreadable, empty or
// non-TS input, and when a PID brings no data (its file is then not written). The file is read once, in bounded memory: only the start is
// held until the PMTs name the stream types (at most 64 MB). --verbose prints
// one line per output with its counts.
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/demux/tsdemux_api.h"
#include "tools/toolargs/tool_args.h"
#include "tools/toolio/tool_io.h"

namespace {

struct Output {
  std::string kind;
  int32_t pid = 0;
  std::string path;
  kvo::tools::OutputFile file;
  uint64_t units = 0;
  uint64_t bytes = 0;
  bool pes_payload = false;
  bool failed = false;  // a write failed: the file is dropped at the end
};

int write_unit(MpegDemuxSlot*, uint8_t* data, int32_t length, uint32_t, int64_t, int32_t,
               void* user) {
  auto* out = static_cast<Output*>(user);
  const uint8_t* from = data;
  size_t n = static_cast<size_t>(length);
  if (out->pes_payload) {
    MpegDemuxPesHeader h;
    if (!MpegDemux_parsePesHeader(data, n, &h)) return 0;
    from += h.data_offset;
    n -= h.data_offset;
  }
  if (out->failed) return 0;
  if (n && std::fwrite(from, 1, n, out->file.get()) != n) {
    std::fprintf(stderr, "kvo-tsdemux: cannot write %s: %s\n", out->path.c_str(),
                 std::strerror(errno));
    out->failed = true;
    return 0;
  }
  ++out->units;
  out->bytes += n;
  return 0;
}

// An elementary-stream ring: address space reserved at once, memory taken by
// the pages units are written to.
class Ring {
 public:
  explicit Ring(size_t size) : size_(size) {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  Ring(Ring&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;
  Ring& operator=(Ring&&) = delete;
  ~Ring() {
    if (data_) ::munmap(data_, size_);
  }
  uint8_t* data() const { return data_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_;
};

// Stream types from the PMTs, learnt in a first pass over the input.
struct ProgramMap {
  std::map<int32_t, int32_t> stream_types;
  std::vector<int32_t> pmt_pids;     // each PMT PID once, in the order first seen
  std::vector<int32_t> pmts_parsed;  // PMT PIDs whose section was read
  bool pat_seen = false;
};

int on_pat(MpegDemuxSlot*, uint8_t* s, int32_t length, uint32_t, int64_t, int32_t, void* user) {
  auto* map = static_cast<ProgramMap*>(user);
  for (int32_t i = 8; i + 4 <= length - 4; i += 4) {
    int32_t program = (s[i] << 8) | s[i + 1];
    int32_t pid = ((s[i + 2] & 0x1F) << 8) | s[i + 3];
    if (program != 0 &&
        std::find(map->pmt_pids.begin(), map->pmt_pids.end(), pid) == map->pmt_pids.end())
      map->pmt_pids.push_back(pid);
  }
  map->pat_seen = true;
  return 0;
}

int on_pmt(MpegDemuxSlot*, uint8_t* s, int32_t length, uint32_t, int64_t, int32_t, void* user) {
  auto* map = static_cast<ProgramMap*>(user);
  if (length < 16) return 0;
  int32_t info = ((s[10] & 0x0F) << 8) | s[11];
  for (int32_t i = 12 + info; i + 5 <= length - 4;) {
    int32_t type = s[i];
    int32_t pid = ((s[i + 1] & 0x1F) << 8) | s[i + 2];
    int32_t es_info = ((s[i + 3] & 0x0F) << 8) | s[i + 4];
    map->stream_types.emplace(pid, type);
    i += 5 + es_info;
  }
  return 0;
}

int on_pmt_seen(MpegDemuxSlot* slot, uint8_t* s, int32_t length, uint32_t spare, int64_t pts,
                int32_t flag, void* user) {
  auto* map = static_cast<ProgramMap*>(user);
  int32_t pid = 0;
  TSDEMUXApi_GetPid(slot, &pid);
  if (std::find(map->pmts_parsed.begin(), map->pmts_parsed.end(), pid) == map->pmts_parsed.end())
    map->pmts_parsed.push_back(pid);
  return on_pmt(slot, s, length, spare, pts, flag, user);
}

MpegDemuxSlot* table_filter(int32_t pid, int32_t id, uint8_t table_id, MpegDemuxDataCallback cb,
                            void* user) {
  uint8_t value = table_id, mask = 0xFF, mode = 0;
  MpegDemuxSectionFilter* param = TSDEMUXApi_NewSectionFilterParam(&value, &mask, &mode, 1);
  MpegDemuxSlot* slot = TSDEMUXApi_CreateSectionFilter(pid, id, 1, 1, cb, user, param);
  TSDEMUXApi_FreeSectionFilterParam(param);
  if (slot) TSDEMUXApi_EnableFilter(slot);
  return slot;
}

constexpr size_t kChunk = 1024 * 188;
constexpr size_t kLookAheadLimit = 64u << 20;

void push(const std::vector<uint8_t>& data) {
  TSDEMUXApi_PushData(data.data(), static_cast<uint32_t>(data.size()));
}

// Reads the next chunk of whole bytes (the demultiplexer resynchronises on
// its own); false at the end of the file.
bool read_chunk(std::FILE* in, std::vector<uint8_t>* chunk) {
  chunk->resize(kChunk);
  const size_t n = std::fread(chunk->data(), 1, kChunk, in);
  chunk->resize(n);
  return n > 0;
}

// Reads the start of the file until the PMTs name the types of the wanted
// PIDs (or every PMT of the PAT was read). The chunks read are kept for the
// real pass; at most kLookAheadLimit bytes.
ProgramMap learn_program_map(std::FILE* in, const std::vector<int32_t>& wanted,
                             std::vector<std::vector<uint8_t>>* held) {
  ProgramMap map;
  TSDEMUXApi_Init(0);
  table_filter(0, 101000, 0x00, on_pat, &map);
  size_t filtered = 0, bytes = 0;
  std::vector<uint8_t> chunk;
  while (bytes < kLookAheadLimit && read_chunk(in, &chunk)) {
    push(chunk);
    bytes += chunk.size();
    held->push_back(chunk);
    // PMT filters for the programs the PAT named (outside the callbacks).
    for (; filtered < map.pmt_pids.size(); ++filtered)
      table_filter(map.pmt_pids[filtered], 102000 + static_cast<int32_t>(filtered), 0x02,
                   on_pmt_seen, &map);
    bool typed = true;
    for (int32_t pid : wanted) typed = typed && map.stream_types.count(pid) != 0;
    const bool all_pmts = map.pat_seen && map.pmts_parsed.size() >= map.pmt_pids.size();
    if (typed || all_pmts) break;
  }
  TSDEMUXApi_DeInit();
  return map;
}

bool parse_pid(const char* text, int32_t* pid) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 0);
  if (!end || *end || v < 0 || v > 8191) return false;
  *pid = static_cast<int32_t>(v);
  return true;
}

constexpr const char* kHelp =
    "usage: kvo-tsdemux IN.ts [--verbose] [--es PID OUT] [--sections PID OUT] [--pes PID OUT] ...\n"
    "Runs a transport-stream file through the demultiplexer and writes what it delivers.\n"
    "A PID that brings no data fails the run (its file is not written).\n"
    "  --es PID OUT        the elementary stream of PID (video cut into access units)\n"
    "  --sections PID OUT  every complete section of PID (CRC-checked), back to back\n"
    "  --pes PID OUT       the payload of every PES packet of PID\n"
    "  --verbose           one line per output with its counts\n"
    "PIDs are decimal or 0x-hexadecimal.\n"
    "example: kvo-tsdemux build/run-root/sim/air/557143.ts --sections 0x10 nit.bin\n";

int usage(const std::string& what) { return kvo::tools::bad_argument("kvo-tsdemux", what); }

// Whether the data holds a run of sync bytes 188 bytes apart: five in a row,
// or every packet of a shorter input.
bool has_packet_run(std::span<const uint8_t> data) {
  const size_t packets = data.size() / 188;
  if (packets == 0) return false;
  const size_t run = std::min<size_t>(packets, 5);
  for (size_t start = 0; start + run * 188 <= data.size(); ++start) {
    size_t k = 0;
    while (k < run && data[start + k * 188] == 0x47) ++k;
    if (k == run) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (kvo::tools::wants_help(argc, argv, kHelp)) return 0;
  if (argc < 2) return usage("no input file given");
  std::string input = argv[1];
  if (input.size() > 1 && input[0] == '-') return usage("the input file comes first, not " + input);
  bool verbose = false;
  std::vector<std::unique_ptr<Output>> outputs;
  for (int i = 2; i < argc;) {
    std::string kind = argv[i];
    if (kind == "--verbose") {
      verbose = true;
      ++i;
      continue;
    }
    if (kind != "--es" && kind != "--sections" && kind != "--pes")
      return usage("unknown argument " + kind);
    if (i + 2 >= argc) return usage(kind + " needs a PID and an output file");
    auto out = std::make_unique<Output>();
    out->kind = kind.substr(2);
    if (!parse_pid(argv[i + 1], &out->pid)) {
      return usage(kind + " " + argv[i + 1] + " is not a PID 0 to 0x1FFF");
    }
    out->path = argv[i + 2];
    outputs.push_back(std::move(out));
    i += 3;
  }
  if (outputs.empty()) return usage("no output given (--es, --sections or --pes)");

  if (!kvo::tools::check_input("kvo-tsdemux", input)) return 1;
  std::FILE* in = std::fopen(input.c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "kvo-tsdemux: cannot read %s: %s\n", input.c_str(), std::strerror(errno));
    return 1;
  }
  std::vector<int32_t> wanted;
  for (auto& o : outputs)
    if (o->kind == "es") wanted.push_back(o->pid);
  std::vector<std::vector<uint8_t>> held;
  ProgramMap map;
  if (!wanted.empty()) map = learn_program_map(in, wanted, &held);

  if (TSDEMUXApi_Init(0) != 0) {
    std::fprintf(stderr, "kvo-tsdemux: demultiplexer initialisation failed\n");
    return 1;
  }
  // Units are written out as they come, so one large unit may take the whole
  // ring. Each elementary-stream slot is made with a token buffer (the
  // demultiplexer presets the reserve of a buffer it allocates, which would
  // touch 8 MB per slot) and then given a ring of its own that takes memory
  // only as units fill it.
  constexpr uint32_t kRing = 16u << 20, kUnit = 8u << 20, kToken = 188;
  TSDEMUXApi_SetBufferSize(kToken, kUnit, kToken, kUnit, kToken, kUnit, kToken, kUnit);
  std::vector<Ring> rings;
  rings.reserve(outputs.size());
  int32_t next_id = 300000;
  for (auto& o : outputs) {
    if (!o->file.open("kvo-tsdemux", o->path)) return 1;
    MpegDemuxSlot* slot = nullptr;
    if (o->kind == "sections") {
      slot = TSDEMUXApi_CreateSectionFilter(o->pid, next_id++, 1, 1, write_unit, o.get(), nullptr);
    } else if (o->kind == "pes") {
      o->pes_payload = true;
      slot = TSDEMUXApi_CreatePESFilter(o->pid, next_id++, TSDEMUX_PES_PES2, o.get(), write_unit);
    } else {
      auto type = map.stream_types.find(o->pid);
      int32_t stream_type = type == map.stream_types.end() ? 0 : type->second;
      bool video = stream_type == kStreamTypeMpeg1Video || stream_type == kStreamTypeMpeg2Video ||
                   stream_type == kStreamTypeH264;
      slot = TSDEMUXApi_CreatePESFilter(o->pid, next_id++,
                                        video ? TSDEMUX_PES_MAIN_VIDEO : TSDEMUX_PES_MAIN_AUDIO,
                                        o.get(), write_unit);
      if (slot && video) TSDEMUXApi_SetStreamType(slot, stream_type, 1);
      if (slot) {
        rings.emplace_back(kRing);
        if (!rings.back().data() ||
            TSDEMUXApi_SetESBuffer(slot, rings.back().data(), kRing) != MPEGDEMUX_OK) {
          std::fprintf(stderr, "kvo-tsdemux: no memory for PID %d\n", o->pid);
          return 1;
        }
      }
    }
    if (!slot || TSDEMUXApi_EnableFilter(slot) != 0) {
      std::fprintf(stderr, "kvo-tsdemux: cannot filter PID %d for %s\n", o->pid, o->kind.c_str());
      return 1;
    }
  }
  // A transport stream has sync bytes every 188 bytes. A damaged sync byte here
  // and there is no reason to refuse the file (the demultiplexer resynchronises):
  // it is refused only when no run of packets is found anywhere.
  bool is_ts = false;
  std::vector<uint8_t> tail;  // the last bytes of the previous chunk, for a run across chunks
  auto feed = [&](const std::vector<uint8_t>& chunk) {
    if (!is_ts) {
      std::vector<uint8_t> probe(tail);
      probe.insert(probe.end(), chunk.begin(), chunk.end());
      is_ts = has_packet_run(probe);
      tail.assign(probe.end() - static_cast<long>(std::min<size_t>(probe.size(), 5 * 188)),
                  probe.end());
    }
    push(chunk);
  };
  for (const auto& chunk : held) feed(chunk);
  held.clear();
  held.shrink_to_fit();
  std::vector<uint8_t> chunk;
  while (read_chunk(in, &chunk)) feed(chunk);
  const bool read_error = std::ferror(in) != 0;
  std::fclose(in);
  TSDEMUXApi_EndOfStream();
  TSDEMUXApi_DeInit();
  if (read_error) {
    std::fprintf(stderr, "kvo-tsdemux: cannot read %s\n", input.c_str());
    return 1;
  }
  if (!is_ts) {
    std::fprintf(stderr, "kvo-tsdemux: %s is not an MPEG transport stream\n", input.c_str());
    return 1;
  }
  // An output that got nothing (a PID not in the stream) or whose writing
  // failed is not left behind.
  int status = 0;
  for (auto& o : outputs) {
    const std::string& path = o->path;
    if (o->failed) {
      o->file.discard();
      status = 1;
      continue;
    }
    if (o->bytes == 0) {
      std::fprintf(stderr, "kvo-tsdemux: no %s data for PID 0x%04x in %s (%s not written)\n",
                   o->kind.c_str(), static_cast<unsigned>(o->pid), input.c_str(), path.c_str());
      o->file.discard();
      status = 1;
      continue;
    }
    if (!o->file.commit()) {
      status = 1;
      continue;
    }
    if (!verbose) continue;
    std::fprintf(stderr, "kvo-tsdemux: PID 0x%04x %s: %llu units, %llu bytes -> %s\n",
                 static_cast<unsigned>(o->pid), o->kind.c_str(),
                 static_cast<unsigned long long>(o->units),
                 static_cast<unsigned long long>(o->bytes), path.c_str());
  }
  return status;
}
