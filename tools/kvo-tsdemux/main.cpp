// kvo-tsdemux: runs a transport-stream file through the demultiplexer.
//
//   kvo-tsdemux IN.ts [--es PID OUT] [--sections PID OUT] [--pes PID OUT] ...
//
// --es        the elementary stream of PID as the demultiplexer delivers it
//             (video cut into access units by its start-code parser, the
//             stream type taken from the PMT; other streams as PES payloads)
// --sections  every complete section of PID (CRC-checked), back to back
// --pes       the payload of every PES packet of PID
// PIDs are decimal or 0x-hexadecimal. Exits non-zero on an unreadable or
// non-TS input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/demux/tsdemux_api.h"

namespace {

struct Output {
  std::string kind;
  int32_t pid = 0;
  std::string path;
  std::FILE* file = nullptr;
  uint64_t units = 0;
  uint64_t bytes = 0;
  bool pes_payload = false;
};

int write_unit(MpegDemuxSlot*, uint8_t* data, int32_t length, uint32_t, int64_t, int32_t, void* user) {
  auto* out = static_cast<Output*>(user);
  const uint8_t* from = data;
  size_t n = static_cast<size_t>(length);
  if (out->pes_payload) {
    MpegDemuxPesHeader h;
    if (!MpegDemux_parsePesHeader(data, n, &h)) return 0;
    from += h.data_offset;
    n -= h.data_offset;
  }
  if (n && std::fwrite(from, 1, n, out->file) != n) {
    std::fprintf(stderr, "kvo-tsdemux: cannot write %s\n", out->path.c_str());
    std::exit(1);
  }
  ++out->units;
  out->bytes += n;
  return 0;
}

// Stream types from the PMTs, learnt in a first pass over the input.
struct ProgramMap {
  std::map<int32_t, int32_t> stream_types;
  std::vector<int32_t> pmt_pids;
};

int on_pat(MpegDemuxSlot*, uint8_t* s, int32_t length, uint32_t, int64_t, int32_t, void* user) {
  auto* map = static_cast<ProgramMap*>(user);
  for (int32_t i = 8; i + 4 <= length - 4; i += 4) {
    int32_t program = (s[i] << 8) | s[i + 1];
    int32_t pid = ((s[i + 2] & 0x1F) << 8) | s[i + 3];
    if (program != 0) map->pmt_pids.push_back(pid);
  }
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

MpegDemuxSlot* table_filter(int32_t pid, int32_t id, uint8_t table_id, MpegDemuxDataCallback cb, void* user) {
  uint8_t value = table_id, mask = 0xFF, mode = 0;
  MpegDemuxSectionFilter* param = TSDEMUXApi_NewSectionFilterParam(&value, &mask, &mode, 1);
  MpegDemuxSlot* slot = TSDEMUXApi_CreateSectionFilter(pid, id, 1, 1, cb, user, param);
  TSDEMUXApi_FreeSectionFilterParam(param);
  if (slot) TSDEMUXApi_EnableFilter(slot);
  return slot;
}

void push_all(const std::vector<uint8_t>& data) {
  constexpr size_t kChunk = 1024 * 188;
  for (size_t at = 0; at < data.size(); at += kChunk) {
    size_t n = std::min(kChunk, data.size() - at);
    TSDEMUXApi_PushData(data.data() + at, static_cast<uint32_t>(n));
  }
}

ProgramMap learn_program_map(const std::vector<uint8_t>& data) {
  ProgramMap map;
  TSDEMUXApi_Init(0);
  table_filter(0, 101000, 0x00, on_pat, &map);
  push_all(data);
  TSDEMUXApi_DeleteAllFilters();
  int32_t id = 102000;
  for (int32_t pid : map.pmt_pids) table_filter(pid, id++, 0x02, on_pmt, &map);
  push_all(data);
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

int usage() {
  std::fprintf(stderr,
               "usage: kvo-tsdemux IN.ts [--es PID OUT] [--sections PID OUT] [--pes PID OUT] ...\n");
  return 2;
}

// Whether the data holds a run of sync bytes 188 bytes apart: five in a row,
// or every packet of a shorter input.
bool has_packet_run(const std::vector<uint8_t>& data) {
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
  if (argc < 2) return usage();
  std::string input = argv[1];
  std::vector<std::unique_ptr<Output>> outputs;
  for (int i = 2; i < argc; i += 3) {
    if (i + 2 >= argc) return usage();
    std::string kind = argv[i];
    if (kind != "--es" && kind != "--sections" && kind != "--pes") return usage();
    auto out = std::make_unique<Output>();
    out->kind = kind.substr(2);
    if (!parse_pid(argv[i + 1], &out->pid)) {
      std::fprintf(stderr, "kvo-tsdemux: bad PID '%s'\n", argv[i + 1]);
      return 2;
    }
    out->path = argv[i + 2];
    outputs.push_back(std::move(out));
  }
  if (outputs.empty()) return usage();

  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "kvo-tsdemux: cannot read %s: %s\n", input.c_str(), std::strerror(errno));
    return 1;
  }
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A transport stream has sync bytes every 188 bytes. A damaged sync byte here
  // and there is no reason to refuse the file (the demultiplexer resynchronises):
  // it is refused only when no run of packets is found anywhere.
  if (!has_packet_run(data)) {
    std::fprintf(stderr, "kvo-tsdemux: %s is not an MPEG transport stream\n", input.c_str());
    return 1;
  }

  bool need_types = false;
  for (auto& o : outputs) need_types = need_types || o->kind == "es";
  ProgramMap map;
  if (need_types) map = learn_program_map(data);

  if (TSDEMUXApi_Init(0) != 0) {
    std::fprintf(stderr, "kvo-tsdemux: demultiplexer initialisation failed\n");
    return 1;
  }
  // Units are written out as they come, so one large unit may take the whole ring.
  constexpr uint32_t kRing = 16u << 20, kUnit = 8u << 20;
  TSDEMUXApi_SetBufferSize(kRing, kUnit, kRing, kUnit, kRing, kUnit, kRing, kUnit);
  int32_t next_id = 300000;
  for (auto& o : outputs) {
    o->file = std::fopen(o->path.c_str(), "wb");
    if (!o->file) {
      std::fprintf(stderr, "kvo-tsdemux: cannot write %s: %s\n", o->path.c_str(), std::strerror(errno));
      return 1;
    }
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
      slot = TSDEMUXApi_CreatePESFilter(o->pid, next_id++, video ? TSDEMUX_PES_MAIN_VIDEO : TSDEMUX_PES_MAIN_AUDIO,
                                        o.get(), write_unit);
      if (slot && video) TSDEMUXApi_SetStreamType(slot, stream_type, 1);
    }
    if (!slot || TSDEMUXApi_EnableFilter(slot) != 0) {
      std::fprintf(stderr, "kvo-tsdemux: cannot filter PID %d for %s\n", o->pid, o->kind.c_str());
      return 1;
    }
  }
  push_all(data);
  TSDEMUXApi_EndOfStream();
  TSDEMUXApi_DeInit();
  int status = 0;
  for (auto& o : outputs) {
    if (std::fclose(o->file) != 0) {
      std::fprintf(stderr, "kvo-tsdemux: cannot write %s\n", o->path.c_str());
      status = 1;
    }
    std::fprintf(stderr, "kvo-tsdemux: PID 0x%04x %s: %llu units, %llu bytes -> %s\n", static_cast<unsigned>(o->pid),
                 o->kind.c_str(), static_cast<unsigned long long>(o->units),
                 static_cast<unsigned long long>(o->bytes), o->path.c_str());
  }
  return status;
}
