// Throughput of TSDEMUXApi_PushData on a full-seg stream of 23 Mbit/s with the
// filter set of a playing service: PAT, PMT, NIT, SDT, EIT (present/following
// on two PIDs and schedule), TOT section filters with CRC; H.264 video and AAC
// audio ES with their receivers moving the rings on; a caption PES filter.
//
// The stream is made here (10 s): H.264 access units of about 85 KB at 29.97
// frames/s with parameter sets every 15 frames, ADTS AAC at 256 kbit/s, a
// caption PES per second, the tables at broadcast repetition rates, PCR every
// 40 ms and null packets to a constant 23 Mbit/s.
//   --write-ts=PATH  also writes the stream (to time other tools on it)
//   --ts=PATH        measures a given file instead, with the same filter set on
//                    --video-pid=N, --audio-pid=N and --pmt-pid=N (ffmpeg's
//                    defaults 0x100, 0x101 and 0x1000 when a file is given)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pipeline/demux/tsdemux_api.h"
#include "tests/pipeline/demux/ts_builder.h"

namespace {

using kvo::test::ts::Bytes;
namespace ts = kvo::test::ts;

// The rate does two jobs: it sets how many packets fill each tick in make_stream, and it is the
// real-time yardstick in push_stream, also when a file given with --ts= is measured.
constexpr double kBitRate = 23e6;
constexpr int kSeconds = 10;
// make_stream always uses these constants, and their values are written out a second time inside
// the PAT and PMT bytes, so a changed PID has to be changed there too.
constexpr uint16_t kVideoPid = 0x111, kAudioPid = 0x112, kCaptionPid = 0x130, kPmtPid = 0x1F0;
// The filters are set on these copies, which main can change from the command line; the caption
// PID has no such option.
uint16_t g_video_pid = kVideoPid, g_audio_pid = kAudioPid, g_pmt_pid = kPmtPid;
std::string g_file;

Bytes random_bytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) {
    x = static_cast<uint8_t>(rng());
    if (x == 0) x = 1;  // no start code emulation in the payload
  }
  return b;
}

// Works in ticks of 10 ms. Tables go straight into the tick, audio and captions wait in one queue
// and video in another, and each tick is topped up from the queues in that order, then with null
// packets. Every tick therefore has the same number of packets, which keeps the rate constant.
Bytes make_stream() {
  // The fixed seed gives the same payload bytes in each run, so results can be compared. All
  // payloads draw from this one generator, so moving a call changes the bytes of those after it.
  std::mt19937 rng(7);
  ts::Mux mux;
  std::deque<Bytes> video, audio;  // packetised units waiting to go out
  // 23e6 / 8 / 188 / 100 is 152.9, cut to 152 packets, so the stream really runs at about 22.86
  // Mbit/s.
  const int packets_per_tick = static_cast<int>(kBitRate / 8 / 188 / 100);  // 10 ms ticks
  Bytes null_packet = ts::packet(0x1FFF, 0, Bytes(184, 0xFF));
  // The main mux keeps the continuity counters; new packets are taken out of it.
  auto take = [&](size_t from) {
    Bytes packets(mux.out.begin() + static_cast<long>(from), mux.out.end());
    // Emptying the output matters as much as the copy: the next packets then start at offset 0,
    // where the callers begin cutting.
    mux.out.resize(from);
    return packets;
  };
  // Queues a PES as single packets, so that a tick can stop at any packet. Counters are given
  // here, not when the packet goes out; they stay in order because a PID uses only one first-in,
  // first-out queue.
  auto packetise = [&](uint16_t pid, const Bytes& pes, std::deque<Bytes>& into,
                       std::optional<int64_t> pcr) {
    mux.pes_packets(pid, pes, pcr);
    Bytes packets = take(0);
    for (size_t at = 0; at < packets.size(); at += 188) {
      into.emplace_back(packets.begin() + static_cast<long>(at),
                        packets.begin() + static_cast<long>(at + 188));
    }
  };
  auto sections = [&](uint16_t pid, const Bytes& s) {
    mux.sections(pid, s);
    return take(0);
  };
  const Bytes pat = ts::section(0x00, 1, {0x00, 0x00, 0xE0, 0x10, 0x04, 0x08, 0xE1, 0xF0});
  const Bytes pmt = ts::section(0x02, 0x0408,
                                {0xE1, 0x11, 0xF0, 0x00, 0x1B, 0xE1, 0x11, 0xF0, 0x00, 0x0F, 0xE1,
                                 0x12, 0xF0, 0x00, 0x06, 0xE1, 0x30, 0xF0, 0x00});
  // The bodies can be random because the filters set up below select on the table id byte alone.
  const Bytes nit = ts::section(0x40, 0x7FE1, random_bytes(rng, 120));
  const Bytes sdt = ts::section(0x42, 0x7FE1, random_bytes(rng, 200));
  const Bytes eit_pf = ts::section(0x4E, 0x0408, random_bytes(rng, 400));
  std::vector<Bytes> eit_schedule;
  // Sixteen sections sent one every 5 ticks, so the cycle repeats after 800 ms.
  for (int i = 0; i < 16; ++i)
    eit_schedule.push_back(
        ts::section(0x50, 0x0408, random_bytes(rng, 3000), 0, static_cast<uint8_t>(i * 8)));
  const Bytes tot = ts::section(0x73, 0xFFFF, random_bytes(rng, 30));

  Bytes out;
  const int ticks = kSeconds * 100;
  const int64_t frame_90k = 3003;
  int64_t next_frame = 0, next_audio = 0;
  int frame = 0, schedule = 0;
  for (int t = 0; t < ticks; ++t) {
    // A tick of 10 ms is 900 units of the 90 kHz clock.
    const int64_t now_90k = int64_t{t} * 900;
    std::vector<Bytes> tick;
    auto add_all = [&](const Bytes& packets) {
      for (size_t at = 0; at < packets.size(); at += 188)
        tick.emplace_back(packets.begin() + static_cast<long>(at),
                          packets.begin() + static_cast<long>(at + 188));
    };
    if (t % 10 == 0) {
      add_all(sections(0x0000, pat));
      add_all(sections(kPmtPid, pmt));
      add_all(sections(0x0010, nit));
    }
    if (t % 100 == 0) add_all(sections(0x0011, sdt));
    if (t % 50 == 0) add_all(sections(0x0012, eit_pf));
    if (t % 5 == 0) add_all(sections(0x0012, eit_schedule[schedule++ % eit_schedule.size()]));
    if (t % 500 == 0) add_all(sections(0x0014, tot));
    // The offset of 50 puts the captions half a second away from the ticks where the once-a-second
    // tables go out.
    if (t % 100 == 50) {
      packetise(kCaptionPid, ts::pes(0xBD, random_bytes(rng, 200), now_90k + 9000), audio,
                std::nullopt);
    }
    while (next_audio <= now_90k) {
      Bytes adts = {0xFF, 0xF1, 0x4C, 0x80, 0x55, 0x5F, 0xFC};
      Bytes body = random_bytes(rng, 683 - adts.size());
      adts.insert(adts.end(), body.begin(), body.end());
      packetise(kAudioPid, ts::pes(0xC0, adts, next_audio + 9000), audio, std::nullopt);
      // 1920 units are 1024 samples at 48 kHz; 683 bytes for each such step come to 256 kbit/s.
      next_audio += 1920;
    }
    // A frame lasts 3.34 ticks, so a tick starts one picture or none: the first four start at
    // ticks 0, 4, 7 and 11.
    while (next_frame <= now_90k) {
      Bytes au = {0, 0, 0, 1, 0x09, 0xF0};
      if (frame % 15 == 0) {
        Bytes ps = {0,    0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0xAC,
                    0x2C, 0, 0, 0, 1,    0x68, 0xEE, 0x3C, 0x80};
        au.insert(au.end(), ps.begin(), ps.end());
      }
      // The low five bits are the NAL unit type: 0x65 gives 5, an IDR slice, with the parameter
      // sets in front of it; 0x41 gives 1, a non-IDR slice.
      Bytes slice = {0, 0, 1, static_cast<uint8_t>(frame % 15 == 0 ? 0x65 : 0x41), 0x88};
      au.insert(au.end(), slice.begin(), slice.end());
      Bytes body = random_bytes(rng, 85000);
      au.insert(au.end(), body.begin(), body.end());
      bool pcr = true;  // a PCR with every picture (33 ms)
      // The PES is unbounded (last argument false), as 85 KB does not fit the 16-bit
      // PES_packet_length. PCR, DTS and PTS lie 9000, 14997 and 18000 units after the frame time,
      // so a picture is due about 67 ms after its PCR.
      packetise(kVideoPid, ts::pes(0xE0, au, next_frame + 18000, next_frame + 18000 - 3003, false),
                video, pcr ? std::optional<int64_t>(next_frame + 9000) : std::nullopt);
      next_frame += frame_90k;
      ++frame;
    }
    while (static_cast<int>(tick.size()) < packets_per_tick && !audio.empty()) {
      tick.push_back(audio.front());
      audio.pop_front();
    }
    // Video gets only what tables and audio leave. A picture is about 460 packets and so spreads
    // over several ticks.
    while (static_cast<int>(tick.size()) < packets_per_tick && !video.empty()) {
      tick.push_back(video.front());
      video.pop_front();
    }
    while (static_cast<int>(tick.size()) < packets_per_tick) tick.push_back(null_packet);
    for (const Bytes& p : tick) out.insert(out.end(), p.begin(), p.end());
  }
  // What is still queued is left out: the last picture starts at tick 998, and two ticks cannot
  // carry all of it.
  return out;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Cuts a partial packet off the end, so every push is a whole number of packets.
  b.resize(b.size() / 188 * 188);
  return b;
}

// Built at the first call and then kept, so g_file must be set before that. push_stream calls it
// ahead of the timed loop.
const Bytes& stream() {
  static const Bytes s = g_file.empty() ? make_stream() : read_file(g_file);
  return s;
}

struct Sink {
  uint64_t units = 0;
  uint64_t bytes = 0;
};
// Shared by both callbacks and zeroed for each run, as the library may call a benchmark function
// several times to settle its iteration count.
Sink g_sink;

int section_cb(MpegDemuxSlot*, uint8_t*, int32_t length, uint32_t, int64_t, int32_t, void*) {
  ++g_sink.units;
  g_sink.bytes += static_cast<uint64_t>(length);
  return 0;
}

// Like the glue: the decoder holds the unit just delivered; the write position moves on.
int es_cb(MpegDemuxSlot* slot, uint8_t* data, int32_t length, uint32_t, int64_t, int32_t, void*) {
  ++g_sink.units;
  g_sink.bytes += static_cast<uint64_t>(length);
  TSDEMUXApi_CheckESWrite(slot, data, data, static_cast<uint32_t>(length));
  return 0;
}

// Filters on one byte, the table id: with mask 0xF0 the value 0x50 takes 0x50 to 0x5F. The
// parameter belongs to the caller and is freed once the filter has been created.
void section(uint16_t pid, int32_t request, uint8_t table_id, uint8_t mask) {
  uint8_t mode = 0;
  MpegDemuxSectionFilter* p = TSDEMUXApi_NewSectionFilterParam(&table_id, &mask, &mode, 1);
  TSDEMUXApi_EnableFilter(
      TSDEMUXApi_CreateSectionFilter(pid, request + 100000, 1, 1, section_cb, nullptr, p));
  TSDEMUXApi_FreeSectionFilterParam(p);
}

// The sizes repeat the first and third arguments of TSDEMUXApi_SetBufferSize below; keep them
// equal. The rings are global so that they outlive the slots pointing at them.
std::vector<uint8_t> g_video_ring(0x480000), g_audio_ring(0x90000);

// Buffer sizes are set before any filter is created, and each ES slot gets its ring and stream
// type before it is enabled. TSDEMUXApi_DeInit in push_stream undoes it all.
void set_up_service() {
  TSDEMUXApi_Init(0);
  TSDEMUXApi_SetBufferSize(0x480000, 0x80000, 0x90000, 0x10000, 0x120000, 0x20000, 0x12000, 8192);
  TSDEMUXApi_SetDropDiscontinuity(1);
  // make_stream puts its PCRs on the video PID only.
  TSDEMUXApi_SetPCRPID(g_video_pid);
  section(0x0000, 1000, 0x00, 0xFF);
  section(g_pmt_pid, 2000, 0x02, 0xFF);
  section(0x0010, 5000, 0x40, 0xFF);
  section(0x0011, 3000, 0x42, 0xFF);
  section(0x0012, 4000, 0x4E, 0xFF);
  section(0x0027, 4001, 0x4E, 0xFF);
  section(0x0012, 4002, 0x50, 0xF0);
  section(0x0014, 8000, 0x73, 0xFF);
  MpegDemuxSlot* v =
      TSDEMUXApi_CreatePESFilter(g_video_pid, -1, TSDEMUX_PES_MAIN_VIDEO, nullptr, es_cb);
  TSDEMUXApi_SetESBuffer(v, g_video_ring.data(), static_cast<uint32_t>(g_video_ring.size()));
  TSDEMUXApi_SetStreamType(v, kStreamTypeH264, 1);
  TSDEMUXApi_EnableFilter(v);
  MpegDemuxSlot* a =
      TSDEMUXApi_CreatePESFilter(g_audio_pid, -3, TSDEMUX_PES_MAIN_AUDIO, nullptr, es_cb);
  TSDEMUXApi_SetESBuffer(a, g_audio_ring.data(), static_cast<uint32_t>(g_audio_ring.size()));
  TSDEMUXApi_SetStreamType(a, 15, 0);
  TSDEMUXApi_EnableFilter(a);
  TSDEMUXApi_EnableFilter(
      TSDEMUXApi_CreatePESFilter(kCaptionPid, 206000, TSDEMUX_PES_ES2, nullptr, section_cb));
}

void push_stream(benchmark::State& state, size_t packets_per_push) {
  const Bytes& s = stream();
  set_up_service();
  g_sink = Sink{};
  const size_t chunk = packets_per_push * 188;
  for (auto _ : state) {
    // Each iteration pushes the whole stream into the same running demuxer, so time stamps jump
    // back where the end meets the start again.
    for (size_t at = 0; at < s.size(); at += chunk) {
      TSDEMUXApi_PushData(s.data() + at, static_cast<uint32_t>(std::min(chunk, s.size() - at)));
    }
  }
  TSDEMUXApi_DeInit();
  const double bytes = static_cast<double>(s.size()) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // Bytes over bytes per second gives seconds of stream, and kIsRate divides that by the measured
  // time. The made stream is 28,576,000 bytes or 9.94 s; a pass in 0.1 s would show about 99.
  state.counters["x_realtime"] =
      benchmark::Counter(bytes / (kBitRate / 8), benchmark::Counter::kIsRate);
  state.counters["units"] =
      static_cast<double>(g_sink.units) / static_cast<double>(state.iterations());
}

void BM_PushData_512Packets(benchmark::State& state) { push_stream(state, 512); }
// The same work with 512 times as many calls, so the gap to the other benchmark is the cost of a
// call.
void BM_PushData_1Packet(benchmark::State& state) { push_stream(state, 1); }
BENCHMARK(BM_PushData_512Packets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushData_1Packet)->Unit(benchmark::kMillisecond);

}  // namespace

// Takes out its own options in the order given and leaves the rest to the benchmark library. --ts=
// resets the three PIDs, so PID options must follow it, and --write-ts= fixes the stream at once,
// so --ts= must precede that.
int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    auto pid_option = [&](const char* name, uint16_t* pid) {
      size_t n = std::strlen(name);
      if (std::strncmp(argv[i], name, n) != 0) return false;
      *pid = static_cast<uint16_t>(std::strtol(argv[i] + n, nullptr, 0));
      return true;
    };
    if (std::strncmp(argv[i], "--ts=", 5) == 0) {
      g_file = argv[i] + 5;
      g_video_pid = 0x100;
      g_audio_pid = 0x101;
      g_pmt_pid = 0x1000;
    } else if (pid_option("--video-pid=", &g_video_pid) ||
               pid_option("--audio-pid=", &g_audio_pid) || pid_option("--pmt-pid=", &g_pmt_pid)) {
    } else if (std::strncmp(argv[i], "--write-ts=", 11) == 0) {
      const Bytes& s = stream();
      std::ofstream(argv[i] + 11, std::ios::binary)
          .write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
      std::fprintf(stderr, "wrote %zu bytes (%d s at %.0f bit/s) to %s\n", s.size(), kSeconds,
                   kBitRate, argv[i] + 11);
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
