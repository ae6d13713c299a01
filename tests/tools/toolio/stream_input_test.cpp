// Reading an input in pieces: every byte reaches the taker once and in order,
// a unit cut at a piece's end comes whole at the start of the next piece, and
// the whole-file reader gives the file as it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "tools/toolio/tool_io.h"

namespace {

std::string write_file(const std::vector<uint8_t>& bytes) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("kvo-stream-input-" + std::to_string(::getpid()) + ".bin");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

std::vector<uint8_t> pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  return bytes;
}

TEST(StreamInput, UnitsCutAtAPieceEndComeWholeAndInOrder) {
  // Sizes about a piece (64 KiB) and many pieces, units that never divide
  // one, and a unit larger than a piece (the buffer grows to hold it whole).
  for (size_t size : {size_t{1}, size_t{187}, size_t{188}, size_t{1} << 16, size_t{1} << 20,
                      (size_t{3} << 20) + 101}) {
    for (size_t unit : {size_t{1}, size_t{188}, size_t{4099}, size_t{200000}}) {
      SCOPED_TRACE("size " + std::to_string(size) + " unit " + std::to_string(unit));
      const auto bytes = pattern(size);
      const std::string path = write_file(bytes);
      std::vector<uint8_t> got;
      size_t rest = 0;
      int lasts = 0;
      ASSERT_TRUE(
          kvo::tools::stream_input("test", path, [&](std::span<const uint8_t> piece, bool last) {
            const size_t used = piece.size() / unit * unit;
            got.insert(got.end(), piece.begin(), piece.begin() + static_cast<long>(used));
            if (last) {
              ++lasts;
              rest = piece.size() - used;
            }
            return used;
          }));
      std::filesystem::remove(path);
      EXPECT_EQ(lasts, 1);
      EXPECT_EQ(rest, size % unit);
      ASSERT_EQ(got.size(), size / unit * unit);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin()));
    }
  }
}

TEST(StreamInput, WholeFileAndEmptyFile) {
  const auto bytes = pattern((size_t{2} << 20) + 7);
  std::string path = write_file(bytes);
  std::vector<uint8_t> got;
  ASSERT_TRUE(kvo::tools::read_input("test", path, got));
  EXPECT_EQ(got, bytes);

  path = write_file({});
  bool called = false;
  auto take = [&](std::span<const uint8_t> piece, bool) {
    called = true;
    return piece.size();
  };
  EXPECT_FALSE(kvo::tools::stream_input("test", path, take));
  EXPECT_TRUE(kvo::tools::stream_input("test", path, take, true));
  EXPECT_FALSE(called);
  EXPECT_FALSE(kvo::tools::read_input("test", path, got));
  EXPECT_TRUE(got.empty());
  std::filesystem::remove(path);
}

}  // namespace
