// The tools' inputs and outputs, handled alike by every tool: an input that
// cannot be used (a directory, a missing, unreadable or empty file) and an
// output that cannot be written are refused with one line on standard error
// naming the tool, the path and the reason; an output is written under a
// temporary name beside it and takes its name only when it is complete, so
// that a failed run leaves no empty or partial file behind. An output that is
// a device or a pipe (/dev/null) is written in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kvo::tools {

// The whole of an input file, read straight into one buffer of its size. An
// empty file is refused unless allow_empty.
bool read_input(const char* tool, const std::string& path, std::vector<uint8_t>& data,
                bool allow_empty = false);

// Reads an input in pieces through one buffer of a fixed size, so that the
// memory a tool uses does not grow with its input. Each piece goes to `take`,
// which returns how many of its leading bytes it used; the bytes it left lead
// the next piece (a unit cut at a piece's end comes whole). `last` is true
// for the piece that ends the input; what `take` leaves of it is dropped. An
// empty file is refused unless allow_empty.
using InputTaker = std::function<size_t(std::span<const uint8_t> piece, bool last)>;
bool stream_input(const char* tool, const std::string& path, const InputTaker& take,
                  bool allow_empty = false);

// Whether the path names a regular, readable, non-empty file (for a tool that
// reads its input as a stream); prints the reason when it does not.
bool check_input(const char* tool, const std::string& path);

// Uses an existing directory as the platform root; a missing one is refused
// and never created.
bool use_root(const char* tool, const std::string& dir);

// An output file under construction: written to "PATH.partial-PID" and renamed
// to PATH by commit(); removed when it is dropped uncommitted. A PATH that is
// a device or a pipe is opened and written as it is.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Opens the temporary file; prints why on failure (a directory, a missing
  // or unwritable folder).
  bool open(const char* tool, const std::string& path);
  std::FILE* get() const { return file_; }
  const std::string& path() const { return path_; }
  // Flushes, closes and renames into place; prints why on failure.
  bool commit();
  // Closes and removes the temporary file.
  void discard();

 private:
  const char* tool_ = "";
  std::string path_, temp_;
  std::FILE* file_ = nullptr;
};

// Writes a whole output through an OutputFile.
bool write_output(const char* tool, const std::string& path, std::span<const uint8_t> data);

}  // namespace kvo::tools
