/*
 * Produces the clips and reference checksums that decoder output is compared with, by running
 * ffmpeg through the shell. Results are cached in the build tree under a key made from the command
 * or the clip's bytes, so a repeated request skips the ffmpeg run. Both cached paths write a
 * private part file and rename it into place. The rest reads files back, splits YUV4MPEG2 into
 * frames, formats MD5 digests and packs MPEG-2 headers bit by bit.
 */
#include "tests/avout/video/video_test_util.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

extern "C" {
#include <libavutil/md5.h>
}

namespace kvo::test::video {

// Merges standard error into the captured text, and stores that text even when the command fails
// so a caller can show why. True needs an exit status of 0. If popen itself fails, output is left
// as it was.
bool run(const std::string& command, std::string* output) {
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return false;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int rc = ::pclose(p);
  if (output) *output = text;
  return rc == 0;
}

namespace {

// ffmpeg's clips and frame checksums are the same for every case that asks for
// them: kept per build tree under a digest of what made them. A file is written
// under a name of this process's own and renamed into place, so that parallel
// cases never read half of one.
std::string cache_path(const std::string& what, const std::string& suffix) {
  namespace fs = std::filesystem;
  // One directory per build tree; a failure to create it is ignored here and shows up when a file
  // in it cannot be written.
  const fs::path dir = fs::path(KVO_BINARY_DIR) / "ffmpeg-cache";
  std::error_code ec;
  fs::create_directories(dir, ec);
  char hex[24];
  std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(what));
  return (dir / (hex + suffix)).string();
}

// The suffix is repeated at the end so that ffmpeg still sees the right extension: x.m2v in
// process 123 becomes x.m2v.123.part.m2v.
std::string part_path(const std::string& path, const std::string& suffix) {
  return path + "." + std::to_string(::getpid()) + ".part" + suffix;
}

}  // namespace

bool make_clip(const std::string& path, const std::string& size, const std::string& rate,
               int frames, const std::string& encode) {
  namespace fs = std::filesystem;
  const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + size +
                          ":rate=" + rate + " -frames:v " + std::to_string(frames) + " " + encode;
  if (path.empty()) return run(cmd);  // the outputs are named inside ENCODE
  const std::string ext = fs::path(path).extension().string();
  // The extension is part of the key because ffmpeg can choose the container from it, so one
  // command may give different files.
  const std::string cached = cache_path(cmd + "\n" + ext, ext);
  std::error_code ec;
  if (!fs::exists(cached, ec)) {
    const std::string part = part_path(cached, ext);
    if (!run(cmd + " '" + part + "'")) {
      // Drops whatever a failed run left behind; the cached name itself was never touched, so the
      // next call tries again.
      fs::remove(part, ec);
      return false;
    }
    // Two processes that both miss the cache each make the clip, and the later rename simply
    // replaces the earlier file with an equivalent one.
    fs::rename(part, cached, ec);
    if (ec) return false;
  }
  // The caller gets a copy, so changing or deleting its clip does not disturb the cache.
  return fs::copy_file(cached, path, fs::copy_options::overwrite_existing, ec) && !ec;
}

std::vector<std::string> ffmpeg_frame_md5(const std::string& path) {
  const std::vector<uint8_t> clip = read_binary(path);
  // Keyed by the clip's content and not its path, so equal clips in different test directories
  // share one entry.
  const std::string cached = cache_path(
      std::string(clip.begin(), clip.end()) + "\n" + std::to_string(clip.size()), ".framemd5");
  std::string text;
  if (std::ifstream in(cached, std::ios::binary); in) {
    text.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    // Passthrough keeps frames from being duplicated or dropped to fit a constant rate, which
    // would shift every later comparison. An ffmpeg failure gives an empty list and caches
    // nothing.
    if (!run("ffmpeg -nostdin -v error -i '" + path +
                 "' -map 0:v:0 -fps_mode passthrough -pix_fmt yuv420p -f framemd5 -",
             &text))
      return {};
    const std::string part = part_path(cached, "");
    std::ofstream(part, std::ios::binary) << text;
    std::error_code ec;
    // An error here is ignored on purpose of the result: text is already in memory, and a missing
    // entry only costs another run.
    std::filesystem::rename(part, cached, ec);
  }
  std::vector<std::string> md5;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The digest is the last field of a line such as "0, 0, 0, 1, 518400, <md5>"; the blanks
    // before it are stripped below.
    size_t comma = line.rfind(',');
    if (comma == std::string::npos) continue;
    std::string h = line.substr(comma + 1);
    while (!h.empty() && (h.front() == ' ')) h.erase(h.begin());
    md5.push_back(h);
  }
  return md5;
}

std::string md5_hex(const uint8_t* data, size_t length) {
  uint8_t digest[16];
  av_md5_sum(digest, data, static_cast<int>(length));
  char hex[33];
  // Each call writes two digits and a terminator that the next call overwrites; the last one lands
  // in hex[32], hence 33 bytes.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::string(hex, 32);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> read_binary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// Appends to out without clearing it, so pass a fresh Y4m. On false, out may already hold the size
// and the frames read before the bad one.
bool read_y4m(const std::string& path, Y4m* out, bool keep_frames) {
  std::vector<uint8_t> d = read_binary(path);
  size_t eol = 0;
  while (eol < d.size() && d[eol] != '\n') ++eol;
  if (eol >= d.size()) return false;
  std::istringstream header(std::string(d.begin(), d.begin() + static_cast<ptrdiff_t>(eol)));
  std::string word;
  header >> word;
  if (word != "YUV4MPEG2") return false;
  // Tags may come in any order and those other than W and H are skipped; W720 gives a width of
  // 720.
  while (header >> word) {
    if (word[0] == 'W') out->width = std::stoi(word.substr(1));
    if (word[0] == 'H') out->height = std::stoi(word.substr(1));
  }
  if (out->width <= 0 || out->height <= 0) return false;
  // Luma plus two chroma planes with halves rounded up: 720x480 gives 345600 + 2 * 172800 / 2 =
  // 518400 bytes, and 5x3 gives 15 + 2 * 3 * 2 = 27.
  size_t frame = static_cast<size_t>(out->width) * out->height +
                 2 * static_cast<size_t>((out->width + 1) / 2) * ((out->height + 1) / 2);
  size_t pos = eol + 1;
  while (pos < d.size()) {
    // Requires a whole frame behind a bare FRAME line, so a truncated file or a frame line with
    // parameters is refused.
    if (d.size() - pos < 6 + frame ||
        std::string(d.begin() + static_cast<ptrdiff_t>(pos),
                    d.begin() + static_cast<ptrdiff_t>(pos + 6)) != "FRAME\n")
      return false;
    pos += 6;
    out->frame_md5.push_back(md5_hex(d.data() + pos, frame));
    if (keep_frames)
      out->frames.emplace_back(d.begin() + static_cast<ptrdiff_t>(pos),
                               d.begin() + static_cast<ptrdiff_t>(pos + frame));
    pos += frame;
  }
  return true;
}

std::vector<uint8_t> mpeg2_sequence_header(uint32_t width, uint32_t height, bool progressive,
                                           bool low_delay, bool mpeg1) {
  std::vector<uint8_t> b = {0x00, 0x00, 0x01, 0xB3};
  // horizontal 12, vertical 12, aspect 4 (2 = 4:3), frame rate code 4 (4 = 29.97),
  // bit rate 18, marker, vbv 10, constrained 0, no matrices.
  uint32_t w = width & 0xFFF, h = height & 0xFFF;
  // The two 12-bit sizes share the middle byte: 720x480 is 0x2D0 and 0x1E0, packed as 2D 01 E0.
  b.push_back(static_cast<uint8_t>(w >> 4));
  b.push_back(static_cast<uint8_t>(((w & 0xF) << 4) | (h >> 8)));
  b.push_back(static_cast<uint8_t>(h & 0xFF));
  b.push_back(0x24);                            // aspect 2, rate 4
  b.insert(b.end(), {0xFF, 0xFF, 0xE0, 0x18});  // bit rate, marker, vbv, flags
  if (!mpeg1) {
    // Sequence extension: id 1, profile/level 0x48 (main, main), progressive,
    // 4:2:0, size extensions, bit rate ext, marker, vbv ext, low delay, rate ext 0.
    uint32_t hx = (width >> 12) & 3, vx = (height >> 12) & 3;
    b.insert(b.end(), {0x00, 0x00, 0x01, 0xB5});
    b.push_back(0x14);  // id 1, profile/level high nibble 4
    // The high bit of hx ends this byte and its low bit starts the next. Progressive with a width
    // below 4096 gives 0x8A, interlaced 0x82.
    b.push_back(static_cast<uint8_t>(0x80 | (progressive ? 0x08 : 0) | 0x02 |
                                     (hx >> 1)));                    // level 8, prog, chroma 1
    b.push_back(static_cast<uint8_t>(((hx & 1) << 7) | (vx << 5)));  // bit rate extension 0...
    b.push_back(0x01);                                               // ...and the marker
    b.push_back(0x00);                                               // vbv extension
    b.push_back(static_cast<uint8_t>(low_delay ? 0x80 : 0x00));      // low delay, rate extension 0
  }
  // The GOP header's time code is zero except for 0x08, the marker bit between minutes and
  // seconds.
  b.insert(b.end(), {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00});
  return b;
}

}  // namespace kvo::test::video
