// A small stand-alone driver for fuzz harnesses (LLVMFuzzerTestOneInput) when
// libFuzzer is not at hand: it replays every file of the corpus folders given,
// then feeds random inputs and mutations of the corpus until the time is up.
//   <harness> [--seconds N] [--seed S] [--max-len N] [corpus folder or file ...]
// Inputs are cut to --max-len bytes (default 1 MiB), seeds included.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// The harness under test supplies this function. The driver ignores its return value, so a finding
// shows only when a call ends the process; the closing "no failure" line is printed only if every
// call came back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

// Reads at most max_len bytes and trims the buffer to what gcount reports, so a shorter file keeps
// its true length although the read itself ends in a failed state. A file that cannot be opened
// still adds an entry, an empty one.
void add_file(const std::filesystem::path& p, size_t max_len, std::vector<Bytes>& corpus) {
  std::ifstream in(p, std::ios::binary);
  Bytes b(max_len);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(max_len));
  b.resize(static_cast<size_t>(in.gcount()));
  corpus.push_back(std::move(b));
}

// Works on its own copy, so the corpus entry stays as loaded. One to eight edits are applied in
// turn, each to the result of the one before. On an empty input only the insertion has an effect.
// The result may have grown past the length limit; main cuts it.
Bytes mutate(Bytes b, std::mt19937_64& rng) {
  int edits = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < edits; ++i) {
    switch (rng() % 6) {
      case 0:  // flip a bit
        if (!b.empty()) b[rng() % b.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // set a byte to an interesting value
        if (!b.empty()) {
          static const uint8_t vals[] = {0, 1, 0x7f, 0x80, 0xff, 0x47, 0xfe};
          b[rng() % b.size()] = vals[rng() % sizeof vals];
        }
        break;
      case 2:  // truncate
        // The new size runs from 0 to size - 1, so at least one byte goes and the input may become
        // empty, which is why the other cases test for that.
        if (!b.empty()) b.resize(rng() % b.size());
        break;
      case 3: {  // insert random bytes
        // The position may equal the size, which appends. The iterator is rebuilt from begin() for
        // each byte because an insert can reallocate the vector.
        size_t at = b.empty() ? 0 : rng() % (b.size() + 1);
        size_t n = 1 + rng() % 16;
        for (size_t k = 0; k < n; ++k)
          b.insert(b.begin() + static_cast<long>(at), static_cast<uint8_t>(rng()));
        break;
      }
      case 4:  // duplicate a slice
        if (b.size() > 2) {
          // The length is bounded by what is left after `from`: with 10 bytes and from = 7 it is 1
          // to 3, so the slice never runs past the end.
          size_t from = rng() % b.size(), len = 1 + rng() % std::min<size_t>(64, b.size() - from);
          // The slice is copied out first, since a vector's insert must not be given a range of
          // the vector itself.
          Bytes slice(b.begin() + static_cast<long>(from),
                      b.begin() + static_cast<long>(from + len));
          size_t at = rng() % (b.size() + 1);
          b.insert(b.begin() + static_cast<long>(at), slice.begin(), slice.end());
        }
        break;
      default:  // random byte
        if (!b.empty()) b[rng() % b.size()] = static_cast<uint8_t>(rng());
        break;
    }
  }
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 20;
  uint64_t seed = 12345;
  size_t max_len = 1u << 20;
  std::vector<std::filesystem::path> paths;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 0);
    } else if (!std::strcmp(argv[i], "--max-len") && i + 1 < argc) {
      // Zero, or text that is not a number, becomes 1.
      max_len = std::max<size_t>(1, std::strtoull(argv[++i], nullptr, 0));
    } else {
      paths.emplace_back(argv[i]);
    }
  }
  std::vector<Bytes> corpus;
  for (const auto& p : paths) {
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      auto opts = std::filesystem::directory_options::follow_directory_symlink;
      for (auto& e : std::filesystem::recursive_directory_iterator(p, opts, ec))
        if (e.is_regular_file()) add_file(e.path(), max_len, corpus);
    } else if (std::filesystem::is_regular_file(p, ec)) {
      add_file(p, max_len, corpus);
    }
  }
  std::printf("fuzz driver: seed corpus of %zu inputs (cut to %zu bytes)\n", corpus.size(),
              max_len);
  // Flushed before the first harness call, so the line is not lost in the buffer if that call
  // aborts.
  std::fflush(stdout);
  for (const Bytes& b : corpus) LLVMFuzzerTestOneInput(b.data(), b.size());

  std::mt19937_64 rng(seed);
  // The clock starts after the corpus replay, so --seconds 0 replays the corpus and generates
  // nothing.
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    Bytes input;
    // About three inputs in four are mutations and the rest are purely random; with no corpus all
    // are random.
    if (!corpus.empty() && rng() % 4 != 0) {
      input = mutate(corpus[rng() % corpus.size()], rng);
      if (input.size() > max_len) input.resize(max_len);
    } else {
      // Sizes run from 0 to the smaller of max_len and 4095: --max-len 10 gives 0 to 10 bytes.
      input.resize(rng() % std::min<size_t>(max_len + 1, 4096));
      for (auto& x : input) x = static_cast<uint8_t>(rng());
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++runs;
  }
  std::printf("fuzz driver: %zu corpus inputs, %llu generated inputs, no failure\n", corpus.size(),
              static_cast<unsigned long long>(runs));
  return 0;
}
