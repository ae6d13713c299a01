/*
 * Builds the images in memory and writes them under the platform root, with a default
 * configuration beside them. An image depends only on its size and version word, so repeated runs
 * give identical files. write_images takes each size through version_word, make_image and
 * image_path, and stops at the first failure, leaving files already written in place.
 */
#include "tools/kvo-fwgen/fwgen.h"

#include <cstdio>
#include <cstring>

#include "platform/devices/demod/code_crc.h"
#include "platform/platform_root.h"

namespace kvo::fwgen {
namespace {

void put_be32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v >> 24);
  out[at + 1] = static_cast<uint8_t>(v >> 16);
  out[at + 2] = static_cast<uint8_t>(v >> 8);
  out[at + 3] = static_cast<uint8_t>(v);
}

}  // namespace

std::string image_path(int32_t size) {
  return "/kvo_gtk/firmware/orv700_" + std::to_string(size) + ".bin";
}

uint32_t version_word(int32_t size) {
  // Versions 2.1.3 and 1.0.7, both dated 12.10.6.
  return size == kImageSizeA ? 0x21031946u : 0x10071946u;
}

std::vector<uint8_t> make_image(int32_t size, uint32_t version) {
  // Framing takes 32 bytes: an 8-byte header before the code and three empty 8-byte sections after
  // it. At 40 the code is 8 bytes, version word and check value, with no filler.
  if (size < 40) size = 40;
  std::vector<uint8_t> image(static_cast<size_t>(size), 0);
  const uint32_t code_len = static_cast<uint32_t>(size) - 32;
  put_be32(image, 0, 1);
  put_be32(image, 4, code_len);
  const size_t code = 8;
  put_be32(image, code, version);
  // Filler: a linear congruential sequence seeded by the size.
  uint32_t x = 0x9E3779B9u ^ static_cast<uint32_t>(size);
  for (size_t i = code + 4; i < code + code_len - 4; ++i) {
    x = x * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a sequence repeat after short periods.
    image[i] = static_cast<uint8_t>(x >> 24);
  }
  // Covers the version word and the filler but not itself, so both must be in place first.
  put_be32(image, code + code_len - 4,
           kvo::platform::demod::code_crc(image.data() + code, code_len - 4));
  size_t pos = code + code_len;
  for (uint32_t tag = 2; tag <= 4; ++tag, pos += 8) {
    put_be32(image, pos, tag);
    put_be32(image, pos + 4, 0);
  }
  return image;
}

bool write_images(std::string* error) {
  for (int32_t size : {kImageSizeA, kImageSizeB}) {
    const std::string path = kvo::platform::path(image_path(size));
    kvo::platform::make_parent_dirs(path);
    const std::vector<uint8_t> image = make_image(size, version_word(size));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(image.data(), 1, image.size(), f) != image.size()) {
      if (f) std::fclose(f);
      if (error) *error = "cannot write " + path;
      return false;
    }
    // Buffered bytes may reach the disk only here, so a full disk can show up as a failed close.
    if (std::fclose(f) != 0) {
      if (error) *error = "cannot write " + path;
      return false;
    }
  }
  // A configuration the root already has (a test's own) stays.
  const std::string config = kvo::platform::path(kBoardConfigPath);
  if (std::FILE* existing = std::fopen(config.c_str(), "r")) {
    std::fclose(existing);
    return true;
  }
  kvo::platform::make_parent_dirs(config);
  std::FILE* f = std::fopen(config.c_str(), "w");
  const size_t n = std::strlen(kBoardConfig);
  const bool written = f && std::fwrite(kBoardConfig, 1, n, f) == n;
  if ((f && std::fclose(f) != 0) || !written) {
    if (error) *error = "cannot write " + config;
    return false;
  }
  return true;
}

}  // namespace kvo::fwgen
