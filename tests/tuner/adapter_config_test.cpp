// The tuner configuration words and file.
#include <string>

#include "tests/support/platform_root.h"
#include "tuner/adapter/orv700_adapter.h"

#include <gtest/gtest.h>

namespace {

TEST(AdapterConfig, WordsDecodeIntoInterfacesAndGpioMasks) {
  // Index 0 and 1 of the masks belong to two sets of pins. The rows agree with the first word's
  // hex digits from the right: command interface, stream interface, devices less one, rf type,
  // power variant. So 0x20322 expects 2, 2, 4, 0 and 2.
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    int32_t command, devices, rf, variant;
    uint32_t mask0, uhf0, vhf_h0, vhf_l0;
    uint32_t mask1, uhf1, vhf_h1, vhf_l1;
  } cases[] = {
      {"no words", {}, 1, 1, 0, 0, 0x100, 0x100, 0, 0, 0x80000, 0x80000, 0, 0},
      {"defaults",
       {0x1121, 0x1112928, 0x1114e51},
       1,
       2,
       1,
       0,
       0x700,
       0x100,
       0x200,
       0x400,
       0xE0000,
       0x20000,
       0x40000,
       0x80000},
      {"cspi, variant 2", {0x20322}, 2, 4, 0, 2, 0x100, 0x100, 0, 0, 0x80000, 0x80000, 0, 0},
      {"variant 3 means 0", {0x30021}, 1, 1, 0, 0, 0x100, 0x100, 0, 0, 0x80000, 0x80000, 0, 0},
      {"interface 3 becomes I2C", {0x0023}, 1, 1, 0, 0, 0x100, 0x100, 0, 0, 0x80000, 0x80000, 0, 0},
      // Pins A = 2, B and C none; all three levels high for pin A.
      {"one pin", {0x0021, 0x01C97FE2}, 1, 1, 0, 0, 0x4, 0x4, 0x4, 0x4, 0x80000, 0x80000, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh zeroed record for each row, so no value can be left over from the row before.
    Orv700AdapterConfig cfg{};
    testing::internal::CaptureStdout();
    orv700_decode_config(static_cast<int32_t>(c.words.size()), c.words.data(), &cfg);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cfg.command_interface, c.command);
    EXPECT_EQ(cfg.stream_interface, 2);
    EXPECT_EQ(cfg.device_count, c.devices);
    EXPECT_EQ(cfg.rf_type, c.rf);
    EXPECT_EQ(cfg.power_variant, c.variant);
    // Each pin number becomes one bit. The low five-bit fields of 0x1112928 are 8, 9 and 10,
    // giving 0x100, 0x200 and 0x400, together the mask 0x700. In the "one pin" row the fields are
    // 2, 31 and 31, and only bit 2 (0x4) is expected.
    EXPECT_EQ(cfg.rf_switch_mask[0], c.mask0);
    EXPECT_EQ(cfg.uhf[0], c.uhf0);
    EXPECT_EQ(cfg.vhf_high[0], c.vhf_h0);
    EXPECT_EQ(cfg.vhf_low[0], c.vhf_l0);
    EXPECT_EQ(cfg.rf_switch_mask[1], c.mask1);
    EXPECT_EQ(cfg.uhf[1], c.uhf1);
    EXPECT_EQ(cfg.vhf_high[1], c.vhf_h1);
    EXPECT_EQ(cfg.vhf_low[1], c.vhf_l1);
    if (std::string(c.name) == "interface 3 becomes I2C") {
      EXPECT_EQ(out, "[orv700_init] Command IF[3] not I2C and CSPI->change to I2C\n");
    }
  }
  Orv700AdapterConfig cfg{};
  // The second hex digit from the right is 5 where the rows above have 2; the message quotes the 5
  // and the record must still end on 2.
  const uint32_t not_sts = 0x0051;
  testing::internal::CaptureStdout();
  orv700_decode_config(1, &not_sts, &cfg);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[orv700_init] Stream IF not STS[5]->change to STS\n");
  EXPECT_EQ(cfg.stream_interface, 2);
}

TEST(AdapterConfig, FileIsReadUpToTheFirstLineThatIsNoWord) {
  // The first line is passed over whatever it holds: "0x0021" alone gives no words. An existing
  // file without words gives a count of 0, not the defaults, which stand in only for a missing
  // file.
  struct Case {
    const char* name;
    const char* text;  // null: no file
    std::vector<uint32_t> words;
  } cases[] = {
      {"missing file", nullptr, {0x1121, 0x1112928, 0x1114e51}},
      {"comment only", "#board\n", {}},
      {"two words", "#board\n0x0022\n0x1112928\n", {0x22, 0x1112928}},
      {"stops at a bad line", "#board\n0x0021\nhello\n0x1112928\n", {0x21}},
      {"at most five", "#b\n0x1\n0x2\n0x3\n0x4\n0x5\n0x6\n", {1, 2, 3, 4, 5}},
      {"no comment line", "0x0021\n", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the file of the previous row; otherwise the "missing file" case could read text that
    // is still there.
    std::remove(kvo::test::prepare_path(ORV700_CONFIG_FILE).c_str());
    if (c.text) kvo::test::write_file(ORV700_CONFIG_FILE, c.text);
    // Starts at a value that no row expects, so a count left unwritten is noticed.
    int32_t count = -1;
    uint32_t words[ORV700_MAX_CONFIG_WORDS] = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(omx_orv700_get_device_config(&count, words), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(count, static_cast<int32_t>(c.words.size()));
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(words[i], c.words[i]);
    // The message about defaults must appear for the missing file and for no other row.
    EXPECT_EQ(out.find("set default") != std::string::npos, c.text == nullptr);
  }
}

TEST(AdapterConfig, MissingBoardControlFailsInit) {
  // No stand-in registered in this program: the control device cannot open.
  testing::internal::CaptureStdout();
  EXPECT_EQ(orv700_init(0, nullptr), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  // Only the start of the message is matched; what follows the colons is left open.
  EXPECT_NE(out.find("CANNOT open /dev/kvo_pvl_ctrl :: "), std::string::npos);
}

}  // namespace
