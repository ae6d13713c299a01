// Synthetic DSP code images for the tuner chip: the section layout the driver
// checks (tag 1 code whose last four bytes are the code's check value, empty
// tags 2-4), filler content, and the check value the simulated chip computes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvo::fwgen {

constexpr int32_t kImageSizeA = 9564;   // for chip version 2
constexpr int32_t kImageSizeB = 22884;  // for chip version 1

// The system path of the image of a size ("/kvo_gtk/firmware/orv700_<size>.bin").
std::string image_path(int32_t size);

// One image of the given size (at least 40 bytes); the code starts with the
// version word.
std::vector<uint8_t> make_image(int32_t size, uint32_t version_word);

// The version words the two images carry.
uint32_t version_word(int32_t size);

// The simulated receiver's tuner configuration file ("/kvo_gtk/config/orv700.cfg"):
// one device on I2C, triple band. The demodulator stand-in is one chip, so the
// receiver it simulates has one: with the two devices of the driver's default
// configuration, the second device's DSP start and mails would reach the same
// chip in the middle of the first device's mailbox exchanges, which the driver
// rightly does not serialise against another chip's.
constexpr const char* kBoardConfigPath = "/kvo_gtk/config/orv700.cfg";
constexpr const char* kBoardConfig =
    "# simulated receiver: one device, I2C, triple band\n0x00001021\n0x01112928\n";

// Writes both images under the current platform root, and the tuner
// configuration when the root has none; false on a write error.
bool write_images(std::string* error = nullptr);

}  // namespace kvo::fwgen
