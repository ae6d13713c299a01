// The scan screens' bars and texts, without a display.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/ui/browser/scan_progress.h"

namespace {

using namespace kvo::ui;

// A bar picture whose every pixel tells its picture, row and column apart.
ScanBarPixels pattern(uint8_t tag) {
  ScanBarPixels p;
  for (int y = 0; y < kScanBarHeight; ++y)
    for (int x = 0; x < kScanBarWidth; ++x) {
      uint8_t* px = p.bytes + y * kScanBarStride + x * 4;
      px[0] = tag;
      // Column and row each go into one byte, so full_columns can compare them with x and y only
      // while the bar is at most 256 pixels wide and high.
      px[1] = static_cast<uint8_t>(x);
      px[2] = static_cast<uint8_t>(y);
      px[3] = 255;
    }
  p.loaded = true;
  return p;
}

// Columns of each row taken from the full picture (tag 'F').
std::vector<int> full_columns(const std::vector<uint8_t>& bar) {
  std::vector<int> per_row;
  for (int y = 0; y < kScanBarHeight; ++y) {
    int n = 0;
    for (int x = 0; x < kScanBarWidth; ++x) {
      const uint8_t* px = bar.data() + y * kScanBarStride + x * 4;
      // Both pictures carry these coordinates, so a pixel copied from the wrong column or row
      // fails here whatever its tag.
      EXPECT_EQ(px[1], x);
      EXPECT_EQ(px[2], y);
      if (px[0] == 'F') {
        // n counts the full pixels so far and equals x only if no other pixel came before this one
        // in the row.
        EXPECT_EQ(n, x) << "full pixels come first";
        ++n;
      }
    }
    per_row.push_back(n);
  }
  return per_row;
}

TEST(ScanBar, FullColumnsFollowThePercent) {
  const ScanBarPixels full = pattern('F'), empty = pattern('E');
  // The expected counts are 157 * percent / 100 rounded down: 49 gives 76.93 and so 76, 50 gives
  // 78.5 and so 78. Percents outside 0 to 100 count as the nearer end.
  const struct {
    int32_t percent;
    int columns;
  } cases[] = {{0, 0}, {1, 1}, {49, 76}, {50, 78}, {99, 155}, {100, 157}, {-5, 0}, {250, 157}};
  for (const auto& c : cases) {
    // 0xAA is 170, past the last column 156, so a pixel left undrawn fails the column check in
    // full_columns.
    std::vector<uint8_t> bar(kScanBarBytes, 0xAA);
    ASSERT_TRUE(scan_bar_draw(bar.data(), full, empty, c.percent));
    EXPECT_EQ(full_columns(bar), std::vector<int>(kScanBarHeight, c.columns)) << c.percent;
  }
}

TEST(ScanBar, NothingDrawnWithoutBothPictures) {
  ScanBarPixels full = pattern('F'), missing;
  std::vector<uint8_t> bar(kScanBarBytes, 0xAA);
  EXPECT_FALSE(scan_bar_draw(bar.data(), full, missing, 50));
  EXPECT_FALSE(scan_bar_draw(bar.data(), missing, full, 50));
  EXPECT_EQ(bar, std::vector<uint8_t>(kScanBarBytes, 0xAA));
  EXPECT_FALSE(scan_bar_load("/no/such/picture.png", missing));
  EXPECT_FALSE(missing.loaded);
}

TEST(ScanTexts, PercentMarkersNumbersAndFrequencies) {
  EXPECT_EQ(scan_percent(0, 0), 0) << "an empty walk has no divisor";
  EXPECT_EQ(scan_percent(25, 50), 50);
  EXPECT_EQ(scan_percent(1, 3), 33);
  EXPECT_EQ(scan_percent(50, 50), 100);
  EXPECT_EQ(scan_percent(60, 50), 100);
  EXPECT_STREQ(scan_found_marker(1), "[F]");
  EXPECT_STREQ(scan_found_marker(192), "[1]");
  EXPECT_EQ(scan_found_marker(5), nullptr);
  EXPECT_EQ(scan_found_marker(0), nullptr);
  // 0x0418 >> 3 is 0x83, whose low two bits give 3; the low three bits of 0x0418 give 0, so the
  // number is 31.
  EXPECT_EQ(scan_service_number(0x0418), 3 * 10 + 0 + 1);
  EXPECT_EQ(scan_service_number(0x0007), 8);
  EXPECT_EQ(scan_service_number(0x0019), 32);  // (0x19 >> 3) & 3 = 3, 0x19 & 7 = 1
  EXPECT_EQ(scan_frequency_text(473143), "473.143");
  EXPECT_EQ(scan_frequency_text(93143), " 93.143");
  EXPECT_EQ(scan_frequency_text(473050), "473.050") << "no blank inside";
}

}  // namespace
