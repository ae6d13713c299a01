// PNG decoder against libpng on a corpus made here, the wrapper's pixel
// writers, and damaged files.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captions/png/kvo_isdbt_png.h"
#include "captions/text/ccpars_conv.h"
#include "tests/captions/png_test_util.h"
#include "tests/support/run_command.h"

using namespace pngtest;

namespace {

// Samples per pixel for a PNG colour type; grey (0) and palette (3) both fall through to 1.
int channels_of(int ct) { return ct == 2 ? 3 : ct == 4 ? 2 : ct == 6 ? 4 : 1; }

// Packed rows with some repetition, so the compressor finds matches.
Bytes pixel_rows(int w, int h, int depth, int ct, std::mt19937& rng, int max_index = 255) {
  // Rows are padded to whole bytes: 33 pixels of 2 bits are 66 bits, so (66 + 7) / 8 = 9 bytes.
  const std::size_t stride =
      (static_cast<std::size_t>(w) * static_cast<std::size_t>(depth * channels_of(ct)) + 7) / 8;
  Bytes rows(stride * static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y) {
    std::uint8_t* r = rows.data() + stride * static_cast<std::size_t>(y);
    // The first row has no row above it to copy, so it always takes the random branch.
    if (y > 0 && rng() % 3 == 0) {
      std::memcpy(r, r - stride, stride);  // a repeated row
      // One byte is altered so the row is close to, but not the same as, the one above.
      if (stride) r[rng() % stride] ^= 0x11;
    } else {
      // Every seventh byte is fresh noise and the others drift 0 to 3 up from their left
      // neighbour, which gives the filters something to predict.
      for (std::size_t i = 0; i < stride; ++i)
        r[i] = static_cast<std::uint8_t>(i % 7 == 0 ? rng() : r[i ? i - 1 : 0] + (rng() & 3));
    }
    // Runs for copied rows too, because the XOR above can push an index past max_index.
    if (ct == 3 && depth == 8)
      for (std::size_t i = 0; i < stride; ++i)
        r[i] = static_cast<std::uint8_t>(r[i] % (max_index + 1));
  }
  if (ct == 3 && depth < 8) {
    // Keep indexes below the palette size.
    const int per = 8 / depth;
    // Unpacks each byte into its indexes, reduces those above max_index and packs them again in
    // place. With depth 4 and max_index 9, 0xC3 holds 12 and 3; 12 % 10 = 2, so it becomes 0x23.
    for (auto& b : rows) {
      std::uint8_t out = 0;
      for (int k = 0; k < per; ++k) {
        int v = (b >> (k * depth)) & ((1 << depth) - 1);
        if (v > max_index) v %= (max_index + 1);
        out = static_cast<std::uint8_t>(out | v << (k * depth));
      }
      b = out;
    }
  }
  return rows;
}

// Splits every IDAT into chunks of n bytes.
Bytes rechunk(const Bytes& png, std::size_t n) {
  // The 8-byte signature is not a chunk, so it is copied as it stands.
  Bytes out(png.begin(), png.begin() + 8);
  Bytes idat;
  std::size_t p = 8;
  bool idat_written = false;
  // A chunk has 12 bytes besides its data: length, type and CRC. Fewer bytes left than that ends
  // the walk.
  while (p + 12 <= png.size()) {
    const std::uint32_t len =
        static_cast<std::uint32_t>(png[p] << 24 | png[p + 1] << 16 | png[p + 2] << 8 | png[p + 3]);
    const std::string type(png.begin() + static_cast<long>(p + 4),
                           png.begin() + static_cast<long>(p + 8));
    const Bytes data(png.begin() + static_cast<long>(p + 8),
                     png.begin() + static_cast<long>(p + 8 + len));
    if (type == "IDAT") {
      idat.insert(idat.end(), data.begin(), data.end());
    } else {
      // The gathered data goes out when the first chunk after the IDATs arrives, so the input
      // needs one, such as IEND. The last piece may be shorter than n.
      if (!idat.empty() && !idat_written) {
        for (std::size_t at = 0; at < idat.size(); at += n)
          chunk(out, "IDAT",
                Bytes(idat.begin() + static_cast<long>(at),
                      idat.begin() + static_cast<long>(std::min(idat.size(), at + n))));
        // idat is never cleared, so this flag is what stops a later chunk from writing the image
        // data a second time.
        idat_written = true;
      }
      chunk(out, type.c_str(), data);
    }
    p += 12 + len;
  }
  return out;
}

// The zlib data of a PNG (all IDATs).
Bytes idat_of(const Bytes& png) {
  Bytes idat;
  // Joins the IDATs in file order, so the result is the same zlib stream however finely rechunk()
  // has split it.
  for (std::size_t p = 8; p + 12 <= png.size();) {
    const std::uint32_t len =
        static_cast<std::uint32_t>(png[p] << 24 | png[p + 1] << 16 | png[p + 2] << 8 | png[p + 3]);
    if (std::memcmp(&png[p + 4], "IDAT", 4) == 0)
      idat.insert(idat.end(), png.begin() + static_cast<long>(p + 8),
                  png.begin() + static_cast<long>(p + 8 + len));
    p += 12 + len;
  }
  return idat;
}

// The ASSERT macros leave this helper, not the test that called it, so a mismatch is recorded and
// the caller goes on with its next image.
void expect_same_as_libpng(const Bytes& png, const std::string& what) {
  Bytes want, got;
  int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  // libpng goes first: a failure here points at the generated file, not at the decoder under test.
  ASSERT_TRUE(libpng_read_rgba(png, want, w1, h1)) << what;
  ASSERT_EQ(kvo::captions::png_decode_rgba(png.data(), png.size(), got, w2, h2), 0) << what;
  ASSERT_EQ(w1, w2) << what;
  ASSERT_EQ(h1, h2) << what;
  // The message turns the byte offset into a place: byte 10 is pixel 2, component 2 (blue).
  for (std::size_t i = 0; i < want.size(); ++i)
    ASSERT_EQ(got[i], want[i]) << what << ": byte " << i << " (pixel " << i / 4 << ", component "
                               << i % 4 << ")";
}

struct Format {
  int ct, depth;
};
// The 15 pairs of colour type and bit depth that PNG allows. The image count at the end of the
// format test depends on this number.
const Format kFormats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                           {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

TEST(PngDecoder, SameRgbaAsLibpngForEveryFormatFilterAndInterlace) {
  std::mt19937 rng(1234);
  // Small sizes leave some Adam7 passes without pixels: at width 1 passes 2, 4 and 6 are empty, at
  // height 1 passes 3, 5 and 7. The decoder has to skip those without expecting filter bytes for
  // them.
  const int sizes[][2] = {{1, 1}, {7, 5}, {33, 17}, {1, 9}, {13, 1}};
  int images = 0;
  for (const Format& f : kFormats) {
    for (int interlace = 0; interlace < 2; ++interlace) {
      for (const auto& sz : sizes) {
        // 0 to 4 are PNG's filter types; -1 is one more setting handed to the writer.
        for (int filter = -1; filter <= 4; ++filter) {
          const int w = sz[0], h = sz[1];
          WriteOptions opt;
          opt.filter = filter;
          // Six images are made per size, so the mode moves in step with the filter: -1 and 2 are
          // stored, 0 and 3 use fixed codes, 1 and 4 keep the default level and strategy.
          const int mode = images % 3;  // stored, fixed, dynamic blocks in turn
          if (mode == 0) opt.level = 0;
          if (mode == 1) opt.strategy = 4;  // fixed Huffman codes only
          int max_index = 255;
          if (f.ct == 3) {
            const int n = 1 << f.depth;
            // Keeps the generated indexes inside the palette built below, which has exactly n
            // entries.
            max_index = n - 1;
            for (int i = 0; i < n; ++i) {
              opt.palette.push_back(static_cast<std::uint8_t>(rng()));
              opt.palette.push_back(static_cast<std::uint8_t>(rng()));
              opt.palette.push_back(static_cast<std::uint8_t>(rng()));
            }
            if (images % 2) opt.trns = {0, 128, 255, 7};  // transparency on the first entries
            // A tRNS chunk may not have more entries than the palette. At depth 1 there are two
            // colours, so {0, 128, 255, 7} is cut to {0, 128}; an empty list stays empty.
            if (n < 4)
              opt.trns.resize(
                  static_cast<std::size_t>(std::min<int>(n, static_cast<int>(opt.trns.size()))));
          } else if (f.ct == 0 && images % 2) {
            opt.trns_gray = 0;  // black is transparent
          } else if (f.ct == 2 && images % 2) {
            opt.trns_rgb[0] = opt.trns_rgb[1] = opt.trns_rgb[2] = 0;
          }
          // Drawn from the same generator as the palette, so adding or removing an rng() call
          // above changes the pixels of this image and of those after it.
          const Bytes rows = pixel_rows(w, h, f.depth, f.ct, rng, max_index);
          const Bytes png = libpng_write(w, h, f.depth, f.ct, interlace, rows, opt);
          const std::string what = "type " + std::to_string(f.ct) + " depth " +
                                   std::to_string(f.depth) + (interlace ? " Adam7 " : " ") +
                                   std::to_string(w) + "x" + std::to_string(h) + " filter " +
                                   std::to_string(filter) + " mode " + std::to_string(mode);
          expect_same_as_libpng(png, what);
          // 7 shares no factor with the six filters, so the images picked for splitting move
          // through all of them.
          if (images % 7 == 0) expect_same_as_libpng(rechunk(png, 1), what + " 1-byte IDATs");
          ++images;
        }
      }
    }
  }
  // Catches a loop that quietly covers less: 15 formats, 2 interlace modes, 5 sizes and 6 filter
  // settings make 900 images. Update it along with the tables.
  EXPECT_EQ(images, 15 * 2 * 5 * 6);
}

TEST(PngDecoder, StoredFixedAndDynamicBlocksAndLongImages) {
  std::mt19937 rng(99);
  // btype is the deflate block type that the level and strategy are expected to produce: 0 stored,
  // 1 fixed, 2 dynamic.
  struct Case {
    int w, h, ct, level, strategy, btype;
  };
  // Large enough that the window wraps many times and long distances occur.
  const Case cases[] = {{300, 200, 6, 0, 0, 0},
                        {300, 200, 2, 6, 4, 1},
                        {300, 200, 2, 9, 0, 2},
                        {800, 480, 6, 6, 0, 2},
                        {64, 700, 0, 1, 0, 2}};
  for (const Case& c : cases) {
    WriteOptions opt;
    opt.level = c.level;
    opt.strategy = c.strategy;
    // The loop after this overwrites the odd 4096-byte blocks from byte 9000 on. Byte 12288 is in
    // block 3 and takes the value of byte 3288. A distance of 9000 is well inside deflate's 32 KB
    // window.
    Bytes rows = pixel_rows(c.w, c.h, 8, c.ct, rng);
    // Repeat a 9000-byte stretch so matches reach far back.
    for (std::size_t i = 9000; i < rows.size(); ++i)
      if ((i / 4096) % 2) rows[i] = rows[i - 9000];
    const Bytes png = libpng_write(c.w, c.h, 8, c.ct, 0, rows, opt);
    const Bytes z = idat_of(png);
    // The block type is read from the third byte, so there must be one.
    ASSERT_GE(z.size(), 3u);
    // Bytes 0 and 1 are the zlib header. In byte 2, bit 0 marks the last block and bits 1-2 hold
    // the type: 0x05 gives (5 >> 1) & 3 = 2. This shows that the encoder really made the kind of
    // block the case is for, at least as its first block.
    EXPECT_EQ((z[2] >> 1) & 3, c.btype) << c.w << "x" << c.h;
    expect_same_as_libpng(png, std::to_string(c.w) + "x" + std::to_string(c.h));
    // With one byte per chunk, codes, extra bits and stored lengths are cut at byte boundaries, so
    // the decoder must move on to a new chunk in the middle of them.
    expect_same_as_libpng(rechunk(png, 1), "1-byte IDATs");
  }
}

// ------------------------------------------------------------- wrapper

Bytes palette_png(int w, int h, int depth, int interlace, const Bytes& indexes,
                  int palette_entries) {
  WriteOptions opt;
  // The casts wrap for larger i: entry 9 is 270 - 256 = 14, 255 - 270 + 256 = 241 and 63, that is
  // (0x0E, 0xF1, 0x3F).
  for (int i = 0; i < palette_entries; ++i) {
    opt.palette.push_back(static_cast<std::uint8_t>(i * 30));
    opt.palette.push_back(static_cast<std::uint8_t>(255 - i * 30));
    opt.palette.push_back(static_cast<std::uint8_t>(i * 7));
  }
  const std::size_t stride =
      (static_cast<std::size_t>(w) * static_cast<std::size_t>(depth) + 7) / 8;
  // Must start as zero, since the indexes are OR-ed in below.
  Bytes rows(stride * static_cast<std::size_t>(h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Has to be less than 1 << depth, or its high bits would spill into the pixel to the left.
      const int v = indexes[static_cast<std::size_t>(y * w + x)];
      // PNG packs the leftmost pixel into the high bits. At depth 2, x = 5 starts at bit 10: byte
      // 1, shifted left by 8 - 2 - 2 = 4.
      const std::size_t bit = static_cast<std::size_t>(x * depth);
      rows[stride * static_cast<std::size_t>(y) + bit / 8] |=
          static_cast<std::uint8_t>(v << (8 - depth - static_cast<int>(bit % 8)));
    }
  return libpng_write(w, h, depth, 3, interlace, rows, opt);
}

TEST(PngWrapper, PaletteIndexesGoThroughTheColourTableAtEveryDepth) {
  // The expected pixels are read from CCPARS_CLUT, so the table is set up before the comparison.
  CCPARS_Palette_Init(4);
  for (int depth : {1, 2, 4, 8}) {
    for (int interlace = 0; interlace < 2; ++interlace) {
      // Depth 8 uses 8 colours instead of 256; the lower depths use every index they can hold: 2,
      // 4 and 16.
      const int w = 11, h = 9, entries = depth == 8 ? 8 : 1 << depth;
      Bytes idx(static_cast<std::size_t>(w * h));
      for (std::size_t i = 0; i < idx.size(); ++i)
        idx[i] = static_cast<std::uint8_t>((i * 5 + i / 3) % static_cast<std::size_t>(entries));
      const Bytes png = palette_png(w, h, depth, interlace, idx, entries);
      int iw = 0, ih = 0;
      ASSERT_EQ(kvo_isdbt_png_init(png.data(), static_cast<int>(png.size()), &iw, &ih), 0);
      EXPECT_EQ(iw, w);
      EXPECT_EQ(ih, h);
      const int stride = 16;
      // The buffer is larger than the image and filled with a marker, so a write outside the 11 x
      // 9 area placed at column 2, row 1 can be noticed.
      std::vector<std::uint16_t> dst(static_cast<std::size_t>(stride * (h + 2)), 0x1234);
      ASSERT_EQ(kvo_isdbt_png_dec(png.data(), static_cast<int>(png.size()), dst.data(), stride, 2,
                                  1, w, h, 0, 0),
                0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(dst[static_cast<std::size_t>((y + 1) * stride + x + 2)],
                    CCPARS_CLUT[idx[static_cast<std::size_t>(y * w + x)]])
              << "depth " << depth << " interlace " << interlace << " at " << x << "," << y;
      EXPECT_EQ(dst[0], 0x1234);  // outside the image: untouched
      // Row 1 is the image's first row: column 1 lies just left of it and column 2 + 11 = 13 just
      // right.
      EXPECT_EQ(dst[static_cast<std::size_t>(stride + 1)], 0x1234);
      EXPECT_EQ(dst[static_cast<std::size_t>(stride + 2 + w)], 0x1234);
    }
  }
}

TEST(PngWrapper, PixelWritersForEachFormat) {
  CCPARS_Palette_Init(4);
  // One pixel, palette index 9 (red at 170 in the colour table: 0xFA00), and
  // as RGB (0x12, 0xAB, 0xF0).
  const Bytes pal_png = palette_png(1, 1, 8, 0, {9}, 10);
  WriteOptions opt;
  const Bytes rgb_png = libpng_write(1, 1, 8, 2, 0, {0x12, 0xAB, 0xF0}, opt);
  struct Case {
    const Bytes* png;
    int format;
    int rgb;
    std::uint32_t want;
  };
  // The wanted values show the layouts. (0x12, 0xAB, 0xF0) keeps its top four bits, 1, A and F.
  // Format 0 puts alpha first, 0xF1AF; format 1 puts it last, 0x1AFF; format 2 doubles each digit
  // to eight bits, 0xFF11AAFF. With rgb 0, entry 9 of the PNG's own palette plays no part: the
  // colour table decides.
  const Case cases[] = {
      {&pal_png, 0, 0, 0xFA00},     {&pal_png, 1, 0, 0xA00F}, {&pal_png, 2, 0, 0xFFAA0000},
      {&rgb_png, 0, 1, 0xF1AF},     {&rgb_png, 1, 1, 0x1AFF}, {&rgb_png, 2, 1, 0xFF11AAFF},
      {&pal_png, 2, 1, 0xFF00FF33},  // the RGB path on a palette image: (0x0E, 0xF1, 0x3F)
  };
  for (const Case& c : cases) {
    std::uint32_t dst32 = 0;
    std::uint16_t dst16 = 0;
    // Format 2 writes 32 bits and the others 16, so the destination has to match the format in
    // size.
    void* dst = c.format == 2 ? static_cast<void*>(&dst32) : static_cast<void*>(&dst16);
    ASSERT_EQ(kvo_isdbt_png_dec(c.png->data(), static_cast<int>(c.png->size()), dst, 1, 0, 0, 1, 1,
                                c.format, c.rgb),
              0);
    EXPECT_EQ(c.format == 2 ? dst32 : dst16, c.want) << "format " << c.format << " rgb " << c.rgb;
  }
}

// A broadcast logo: an 8-bit palette PNG without PLTE whose indexes refer to the
// common colour table. Decoded with index delivery, each pixel gets the colour
// table's entry for its index; asked for RGB, it still needs a palette.
TEST(PngWrapper, PaletteImageWithoutPlteDecodesItsIndexes) {
  CCPARS_Palette_Init(4);
  const int w = 6, h = 2;
  const Bytes idx = {0, 1, 4, 7, 8, 9, 20, 30, 64, 65, 127, 3};
  // Uncompressed rows as PNG defines them: a filter byte, 0 for none, and then the indexes.
  Bytes raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), idx.begin() + y * w, idx.begin() + (y + 1) * w);
  }
  // The empty list is the extra chunks, so the file goes from IHDR to IDAT without a PLTE.
  const Bytes png = make_png(w, h, 8, 3, 0, {}, zlib_stored(raw));
  int iw = 0, ih = 0;
  ASSERT_EQ(kvo_isdbt_png_init(png.data(), static_cast<int>(png.size()), &iw, &ih), 0);
  EXPECT_EQ(iw, w);
  EXPECT_EQ(ih, h);
  std::uint16_t out[w * h] = {};
  ASSERT_EQ(kvo_isdbt_png_dec(png.data(), static_cast<int>(png.size()), out, w, 0, 0, w, h, 0, 0),
            0);
  // Indexes as high as 127 are used, far above what a small palette would hold, so this also shows
  // that the index is passed on unchanged.
  for (int i = 0; i < w * h; ++i) EXPECT_EQ(out[i], CCPARS_CLUT[idx[i]]) << "pixel " << i;
  EXPECT_NE(kvo_isdbt_png_dec(png.data(), static_cast<int>(png.size()), out, w, 0, 0, w, h, 0, 1),
            0)
      << "RGB output needs the palette";
}

// The logo the broadcast builder puts in the sample air's CDT decodes to its
// size, and its pixels are the colour-table entries of the indexes it used.
TEST(PngWrapper, SampleAirLogoDecodes) {
  // Prints the PNG as hex, then its width and height, with spaces between. The Python code sticks
  // to single quotes because the shell command wraps it in double quotes.
  const std::string script = "import sys, zlib; sys.path.insert(0, '" KVO_SOURCE_DIR
                             "/tools/kvo-broadcast');"
                             "from kvobroadcast import png, model; "
                             "w, h = model._logo_size(5); d = png.logo('KVO', [4, 7], w, h); "
                             "sys.stdout.write(d.hex() + ' ' + str(w) + ' ' + str(h))";
  int status = -1;
  // 2>&1 puts a Python traceback into text, so the assertion below can show why the script failed.
  const std::string text = kvo::test::run_command("python3 -c \"" + script + "\" 2>&1", &status);
  ASSERT_EQ(status, 0) << text;
  const std::size_t sp = text.find(' ');
  ASSERT_NE(sp, std::string::npos) << text;
  Bytes png;
  // Two hex digits make one byte; sp is the end of the hex part.
  for (std::size_t i = 0; i + 1 < sp; i += 2)
    png.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  // stoi stops at the space after the width, and the height is whatever follows the last space.
  const int w = std::stoi(text.substr(sp + 1)), h = std::stoi(text.substr(text.rfind(' ') + 1));
  int iw = 0, ih = 0;
  ASSERT_EQ(kvo_isdbt_png_init(png.data(), static_cast<int>(png.size()), &iw, &ih), 0);
  ASSERT_EQ(iw, w);
  ASSERT_EQ(ih, h);
  CCPARS_Palette_Init(4);
  std::vector<std::uint16_t> out(static_cast<std::size_t>(w * h));
  ASSERT_EQ(
      kvo_isdbt_png_dec(png.data(), static_cast<int>(png.size()), out.data(), w, 0, 0, w, h, 0, 0),
      0);
  // The builder's logo is a band of colour 4 with a stripe of colour 7.
  int back = 0, fore = 0;
  for (std::uint16_t c : out) {
    back += c == CCPARS_CLUT[4];
    fore += c == CCPARS_CLUT[7];
  }
  // Each pixel must be one of the two colours. This relies on table entries 4 and 7 being
  // different, or a pixel would be counted twice.
  EXPECT_EQ(back + fore, w * h);
  EXPECT_GT(fore, 0);
  EXPECT_GT(back, fore);
}

TEST(PngWrapper, SizesAndArguments) {
  // Larger than the header query's 960 x 540 area: the true size comes back.
  const int w = 1000, h = 600;
  Bytes idx(static_cast<std::size_t>(w * h), 3);
  const Bytes png = palette_png(w, h, 8, 0, idx, 8);
  int iw = 0, ih = 0;
  ASSERT_EQ(kvo_isdbt_png_init(png.data(), static_cast<int>(png.size()), &iw, &ih), 0);
  EXPECT_EQ(iw, w);
  EXPECT_EQ(ih, h);
  // Starts as zeros, which is what lets the check below tell a refused call from one that began to
  // write.
  std::vector<std::uint16_t> dst(static_cast<std::size_t>(w * h));
  // Another expected size: refused before anything is written.
  EXPECT_EQ(kvo_isdbt_png_dec(png.data(), static_cast<int>(png.size()), dst.data(), 960, 0, 0, 960,
                              540, 0, 0),
            -1);
  EXPECT_EQ(dst[0], 0);

  std::uint16_t px = 0;
  struct Bad {
    const std::uint8_t* data;
    int size;
    void* dst;
    int stride, w, h, format;
  };
  // One argument is spoilt per row: null data, size 0, null destination, a stride of 1 for a width
  // of 2, width 0, height 0 and the unknown format 3.
  const Bad bad[] = {{nullptr, 10, &px, 1, 1, 1, 0},        {png.data(), 0, &px, 1, 1, 1, 0},
                     {png.data(), 10, nullptr, 1, 1, 1, 0}, {png.data(), 10, &px, 1, 2, 1, 0},
                     {png.data(), 10, &px, 1, 0, 1, 0},     {png.data(), 10, &px, 1, 1, 0, 0},
                     {png.data(), 10, &px, 1, 1, 1, 3}};
  for (const Bad& b : bad)
    EXPECT_EQ(kvo_isdbt_png_dec(b.data, b.size, b.dst, b.stride, 0, 0, b.w, b.h, b.format, 0), -1);
  EXPECT_EQ(kvo_isdbt_png_init(nullptr, 10, &iw, &ih), -1);
  EXPECT_EQ(kvo_isdbt_png_init(png.data(), 0, &iw, &ih), -1);
  // 100 bytes that do not begin with the PNG signature, so the header query has to fail on
  // content, not on its arguments.
  const Bytes junk(100, 0x55);
  EXPECT_EQ(kvo_isdbt_png_init(junk.data(), static_cast<int>(junk.size()), &iw, &ih), -1);
}

// ------------------------------------------------------------- decoder API

struct Capture {
  // The decoder's writer is a plain function without a pointer back to the test, so the pixels go
  // to a static. decode_api() clears it before each run; read it before the next one.
  static inline std::vector<std::uint32_t> pixels;  // x, y, v1, alpha
  static void put(int v1, int, int, int alpha, int, int x, int y, int) {
    pixels.insert(pixels.end(),
                  {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                   static_cast<std::uint32_t>(v1), static_cast<std::uint32_t>(alpha)});
  }
};

// Runs the decoder the way its API asks: command 0 reads the header and fills info, then command 1
// delivers the pixels. Returns 0 on success and otherwise the first failing code. Pixels written
// before a failure stay in Capture.
int decode_api(const Bytes& png, int max_w, int max_h, int options,
               pngdec_info* info_out = nullptr) {
  // Declared out here because the work memory is handed over through info in the first call and
  // must stay valid until the last one.
  std::vector<std::uint8_t> work(PNGDEC_WORK_MEM_SIZE);
  // One source object serves both commands, so the read position carries over from the header to
  // the image data.
  kvo_isdbt_png_source src{png.data(), static_cast<int>(png.size()), 0};
  pngdec_info info{};
  info.max_width = max_w;
  info.max_height = max_h;
  info.work_mem = work.data();
  info.read_user = &src;
  info.input_size = static_cast<int>(png.size());
  info.options = options;
  Capture::pixels.clear();
  int r = pngdec_api(0, &info, kvo_isdbt_png_data_read, nullptr);
  // Copied before the error check, so the caller gets the fields even when the header was refused.
  if (info_out) *info_out = info;
  if (r != 0) return r;
  // The row memory is sized by the header step, so it can't be allocated earlier.
  std::vector<std::uint8_t> heap(static_cast<std::size_t>(info.heap_size));
  pngdec_decode_param p{};
  p.heap = heap.data();
  p.speed = 0;
  p.alpha_delivery = 1;
  p.writer = Capture::put;
  // A positive result means there is more to do, so the call is repeated; 0 is the end and a
  // negative value an error.
  do {
    r = pngdec_api(1, &p, kvo_isdbt_png_data_read, nullptr);
  } while (r > 0);
  return r;
}

TEST(PngDecoderApi, HeaderFieldsTransparencyAndSmallCases) {
  // tRNS of 3 bytes: alphas for entries 0-2, 255 for the others.
  WriteOptions opt;
  for (int i = 0; i < 6 * 3; ++i) opt.palette.push_back(static_cast<std::uint8_t>(i));
  opt.trns = {10, 20, 30};
  const Bytes png = libpng_write(6, 1, 8, 3, 0, {0, 1, 2, 3, 4, 5}, opt);
  pngdec_info info{};
  ASSERT_EQ(decode_api(png, 100, 100, PNGDEC_OPT_INDEX, &info), 0);
  EXPECT_EQ(info.alpha, 1);
  // A palette image reports the 24 bits of its colours, not the depth of its indexes; the depth 2
  // case further down gives 24 as well.
  EXPECT_EQ(info.bits_per_pixel, 24);
  // 6 + 1 + 63 = 70, which the mask rounds down to a multiple of 4: 68.
  EXPECT_EQ(info.heap_size, (6 + 1 + 63) & ~3);
  ASSERT_EQ(Capture::pixels.size(), 6u * 4);
  const std::uint32_t alphas[6] = {10, 20, 30, 255, 255, 255};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Capture::pixels[static_cast<std::size_t>(i * 4 + 2)],
              static_cast<std::uint32_t>(i));  // the index
    EXPECT_EQ(Capture::pixels[static_cast<std::size_t>(i * 4 + 3)], alphas[i]);
    EXPECT_EQ(Capture::pixels[static_cast<std::size_t>(i * 4)],
              static_cast<std::uint32_t>(47 + i));  // centred in 100
  }
  // Adam7 1 x 1: one pixel, through pass 1 only.
  WriteOptions grey;
  const Bytes one = libpng_write(1, 1, 8, 0, 1, {77}, grey);
  // The box is as large as the image, so the pixel lands at 0, 0; without tRNS its alpha is 255.
  ASSERT_EQ(decode_api(one, 1, 1, 0), 0);
  EXPECT_EQ(Capture::pixels, (std::vector<std::uint32_t>{0, 0, 77, 255}));
  // Bits per pixel for each colour type.
  struct Bpp {
    int ct, depth, bpp;
  };
  // Apart from the palette case this is samples per pixel times depth: 3 * 16 = 48 for RGB, 2 * 8
  // = 16 for grey with alpha.
  for (const Bpp& b :
       {Bpp{0, 4, 4}, Bpp{2, 16, 48}, Bpp{4, 8, 16}, Bpp{6, 16, 64}, Bpp{3, 2, 24}}) {
    std::mt19937 rng(5);
    WriteOptions o;
    // 12 bytes are four entries, enough for the highest index, 3, that pixel_rows() is told to
    // make.
    if (b.ct == 3) o.palette.assign(12, 9);
    const Bytes p =
        libpng_write(3, 2, b.depth, b.ct, 0, pixel_rows(3, 2, b.depth, b.ct, rng, 3), o);
    ASSERT_EQ(decode_api(p, 10, 10, 0, &info), 0);
    EXPECT_EQ(info.bits_per_pixel, b.bpp) << b.ct;
  }
}

TEST(PngDecoderApi, ScalesDownKeepingTheAspectRatio) {
  // 40 x 20 grey, pixel value = x * 6 + (y & 1): into 10 x 10 gives 10 x 5,
  // centred vertically, every output pixel a nearest-neighbour sample.
  const int w = 40, h = 20;
  Bytes rows(static_cast<std::size_t>(w * h));
  // The value names its source column and the parity of its row, so a wrong sample shows up. The
  // largest is 39 * 6 + 1 = 235, which still fits a byte.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      rows[static_cast<std::size_t>(y * w + x)] = static_cast<std::uint8_t>(x * 6 + (y & 1));
  for (int interlace = 0; interlace < 2; ++interlace) {
    WriteOptions opt;
    const Bytes png = libpng_write(w, h, 8, 0, interlace, rows, opt);
    ASSERT_EQ(decode_api(png, 10, 10, 0), 0);
    ASSERT_EQ(Capture::pixels.size(), 10u * 5 * 4) << interlace;
    // Each record carries its own position, so the check holds in whatever order the pixels
    // arrive, which matters for Adam7.
    for (std::size_t i = 0; i < Capture::pixels.size(); i += 4) {
      const std::uint32_t x = Capture::pixels[i], y = Capture::pixels[i + 1];
      ASSERT_LT(x, 10u);
      // Five rows in a box of ten leave (10 - 5) / 2 = 2 above, so rows 2 to 6 are used.
      ASSERT_GE(y, 2u);
      ASSERT_LT(y, 7u);
      // Steps in 16.16 fixed point: 40 / 10 is 4 source columns per pixel, so x = 3 samples column
      // 12, and y = 5 samples row (5 - 2) * 4 = 12. The expected value is then 12 * 6 + 0 = 72.
      const std::uint32_t sx = (x * ((40u << 16) / 10)) >> 16,
                          sy = ((y - 2) * ((20u << 16) / 5)) >> 16;
      EXPECT_EQ(Capture::pixels[i + 2], sx * 6 + (sy & 1));
    }
  }
}

// ------------------------------------------------------------- damage

Bytes grey_rows(int w, int h) {
  // Each row is a zero filter byte and w samples, so 4 x 4 gives 20 bytes, with the second row's
  // filter byte at offset 5.
  Bytes raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    for (int x = 0; x < w; ++x) raw.push_back(static_cast<std::uint8_t>(x + y));
  }
  return raw;
}

// Whole files: a chunk whose length runs past the end is a truncated file,
// even when the rows are complete before it.
TEST(PngWrapper, ChunkRunningPastTheEndOfTheFileIsRefused) {
  const Bytes good = make_png(4, 4, 8, 0, 0, {}, zlib_stored(grey_rows(4, 4)));
  Bytes rgba;
  int w = 0, h = 0;
  ASSERT_EQ(kvo::captions::png_decode_rgba(good.data(), good.size(), rgba, w, h), 0);
  // Takes the file by value and returns the changed copy, so good stays intact. Lengths are
  // big-endian: 5000 is written as 00 00 13 88.
  auto set_len = [](Bytes png, std::size_t at, std::uint32_t len) {
    for (int k = 0; k < 4; ++k) png[at + k] = static_cast<std::uint8_t>(len >> (24 - 8 * k));
    return png;
  };
  // IEND has no data and is the last 12 bytes. IDAT comes after the 8-byte signature and the 25
  // bytes of IHDR (12 + 13).
  const std::size_t iend = good.size() - 12, idat = 8 + 25;
  const std::uint32_t idat_len = static_cast<std::uint32_t>(iend - idat - 12);
  struct Case {
    const char* what;
    Bytes png;
  } cases[] = {
      {"IEND of 5000 bytes", set_len(good, iend, 5000)},
      {"IDAT 500 bytes longer than the file",
       set_len(Bytes(good.begin(), good.end() - 12), idat, idat_len + 500)},
      {"cut inside a chunk header", Bytes(good.begin(), good.end() - 6)},
  };
  // The last case drops 6 of IEND's 12 bytes, which leaves its length and half of its type.
  for (const Case& c : cases) {
    EXPECT_EQ(kvo::captions::png_decode_rgba(c.png.data(), c.png.size(), rgba, w, h), -1) << c.what;
    // rgba was filled by the good file first, so being empty shows that a failure clears the old
    // picture.
    EXPECT_TRUE(rgba.empty()) << c.what;
  }
}

TEST(PngDecoderApi, DamagedFilesFailCleanly) {
  const Bytes raw = grey_rows(4, 4);
  const Bytes good = make_png(4, 4, 8, 0, 0, {}, zlib_stored(raw));
  ASSERT_EQ(decode_api(good, 4, 4, 0), 0);
  // Without IEND, complete once the rows are out.
  EXPECT_EQ(decode_api(make_png(4, 4, 8, 0, 0, {}, zlib_stored(raw), 0, false), 4, 4, 0), 0);

  const Bytes stored = zlib_stored(raw);
  Bytes plte_257(257 * 3, 1);
  Bytes bad_filter = raw;
  // Offset 5 is the filter byte of the second row; valid types end at 4.
  bad_filter[5] = 5;
  Bytes stored_lie = zlib_stored(raw);
  // Offsets in the stream: zlib header 0-1, block header 2, LEN 3-4, NLEN 5-6.
  stored_lie[5] ^= 0x01;  // NLEN no longer the complement of LEN

  // A fixed block whose first match reaches before the start of the data.
  BitWriter far;
  // Last-block flag, then block type 1 in two bits. One literal follows, so a match at distance 5
  // has only a single byte behind it.
  far.put(1, 1);
  far.put(1, 2);
  fixed_symbol(far, 0);
  fixed_symbol(far, 257);  // length 3
  fixed_distance(far, 4);  // distance 5-6, one extra bit
  far.put(0, 1);
  fixed_symbol(far, 256);
  // A dynamic block whose repeat code runs past HLIT + HDIST: code-length
  // code {18: 1 bit "0", 0: "10", 1: "110", 8: "111"}, then two runs of 138
  // zeros where 258 lengths are declared.
  BitWriter past;
  past.put(1, 1);
  past.put(2, 2);
  past.put(0, 5);   // HLIT: 257
  past.put(0, 5);   // HDIST: 1
  past.put(15, 4);  // 19 code-length code lengths follow
  static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  // Code-length codes are sent in deflate's fixed order, three bits each. The lengths 1, 2, 3 and
  // 3 fill the code space exactly (1/2 + 1/4 + 1/8 + 1/8), so the table itself is valid and the
  // fault lies in the runs.
  for (int sym : kOrder) past.put(sym == 18 ? 1 : sym == 0 ? 2 : (sym == 1 || sym == 8) ? 3 : 0, 3);
  // Symbol 18 repeats a zero 11 + 127 = 138 times; two runs make 276, more than the 257 + 1
  // lengths declared.
  for (int run = 0; run < 2; ++run) {
    past.put_huffman(0, 1);
    past.put(127, 7);
  }
  // Spare bits, so that the data does not end right after the second run.
  past.put(0, 16);
  BitWriter hlit;
  hlit.put(1, 1);
  hlit.put(2, 2);
  hlit.put(30, 5);  // HLIT field above 29
  hlit.put(0, 5);
  hlit.put(0, 4);

  struct Case {
    const char* what;
    Bytes png;
    int want;
  };
  // The oversized tRNS is the one case expected to succeed. 0x7802 leaves 1 when divided by 31, so
  // that zlib header fails its check; the dictionary case works out to 0x783F, which passes the
  // check but has the dictionary bit set. Twelve stored bytes are 7 of headers and one 5-byte row,
  // so the input runs out at the second row, which has its own error code.
  const Case cases[] = {
      {"PLTE of 257 entries", make_png(4, 4, 8, 3, 0, {{"PLTE", plte_257}}, zlib_stored(raw)), -1},
      {"PLTE not a multiple of 3",
       make_png(4, 4, 8, 3, 0, {{"PLTE", Bytes(7, 1)}}, zlib_stored(raw)), -1},
      {"bKGD before PLTE",
       make_png(4, 4, 8, 3, 0, {{"bKGD", {0}}, {"PLTE", Bytes(6, 1)}}, zlib_stored(raw)), -1},
      {"hIST before PLTE",
       make_png(4, 4, 8, 3, 0, {{"hIST", Bytes(600, 1)}, {"PLTE", Bytes(6, 1)}}, zlib_stored(raw)),
       -1},
      {"IDAT before PLTE", make_png(4, 4, 8, 3, 0, {}, zlib_stored(raw)), -1},
      {"tRNS of 300 bytes",
       make_png(4, 4, 8, 3, 0, {{"PLTE", Bytes(6, 1)}, {"tRNS", Bytes(300, 9)}}, zlib_stored(raw)),
       0},
      {"bad colour type", make_png(4, 4, 8, 5, 0, {}, zlib_stored(raw)), -1},
      {"bad depth", make_png(4, 4, 4, 2, 0, {}, zlib_stored(raw)), -1},
      {"zero width", make_png(0, 4, 8, 0, 0, {}, zlib_stored(raw)), -1},
      {"row wider than the window", make_png(40000, 1, 8, 0, 0, {}, zlib_stored(raw)), -1},
      {"bad filter byte", make_png(4, 4, 8, 0, 0, {}, zlib_stored(bad_filter)), -1},
      {"stored length lies", make_png(4, 4, 8, 0, 0, {}, stored_lie), -1},
      {"bad zlib header", make_png(4, 4, 8, 0, 0, {}, Bytes{0x78, 0x02, 0x01, 0x00}), -1},
      {"preset dictionary",
       make_png(4, 4, 8, 0, 0, {}, Bytes{0x78, 0x20 + 0x1F - (0x7820 % 31), 0, 0, 0, 0}), -1},
      {"distance before the data", make_png(4, 4, 8, 0, 0, {}, zlib_wrap(far.finish(), raw)), -1},
      {"repeat past the declared lengths",
       make_png(4, 4, 8, 0, 0, {}, zlib_wrap(past.finish(), raw)), -1},
      {"HLIT above 29", make_png(4, 4, 8, 0, 0, {}, zlib_wrap(hlit.finish(), raw)), -1},
      {"block type 3", make_png(4, 4, 8, 0, 0, {}, zlib_wrap(Bytes{0x07, 0, 0}, raw)), -1},
      {"data ends inside the rows",
       make_png(4, 4, 8, 0, 0, {}, Bytes(stored.begin(), stored.begin() + 12)),
       PNGDEC_ERR_INPUT_END},
      {"no IDAT", make_png(4, 4, 8, 0, 0, {}, {}), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_api(c.png, 100, 100, 0), c.want) << c.what;
}

}  // namespace

namespace {

// Every truncation and a sweep of single-bit errors: the decoder never
// reads or writes outside its memory (checked under the sanitizers) and a
// file cut inside its image data never reports success.
TEST(PngDecoderApi, TruncationsAndBitErrors) {
  std::mt19937 rng(7);
  WriteOptions opt;
  const Bytes rows = pixel_rows(21, 13, 8, 6, rng);
  const Bytes png = libpng_write(21, 13, 8, 6, 1, rows, opt);
  // Ends up as the end of the compressed data in the last IDAT, as a file offset.
  std::size_t idat_end = 0;
  for (std::size_t p = 8; p + 12 <= png.size();) {
    const std::uint32_t len =
        static_cast<std::uint32_t>(png[p] << 24 | png[p + 1] << 16 | png[p + 2] << 8 | png[p + 3]);
    if (std::memcmp(&png[p + 4], "IDAT", 4) == 0)
      idat_end = p + 8 + len - 4;  // before the Adler-32
    p += 12 + len;
  }
  for (std::size_t n = 1; n < png.size(); ++n) {
    // The copy holds exactly n bytes, so a read past the cut leaves the allocation, where a
    // sanitizer can see it.
    const int r = decode_api(Bytes(png.begin(), png.begin() + static_cast<long>(n)), 21, 13, 0);
    // Success only with every pixel delivered (the end-of-block code and the
    // checksum may be missing when all rows are out).
    if (r == 0) {
      EXPECT_EQ(Capture::pixels.size(), 21u * 13 * 4) << "cut at " << n;
    }
    // The margin of 8 bytes leaves out cuts so close to the end that the rows might already be
    // complete.
    if (n + 8 < idat_end) {
      EXPECT_NE(r, 0) << "cut at " << n;
    }
  }
  // Starts after the signature. A step of 3 shares no factor with 8, so the sweep reaches each of
  // the eight bit positions in turn.
  for (std::size_t bit = 8 * 8; bit < png.size() * 8; bit += 3) {
    Bytes bad = png;
    bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    const int r = decode_api(bad, 21, 13, 0);
    // Both outcomes are allowed, success or an error; what may not come back is the positive "call
    // again" value.
    EXPECT_LE(r, 0);
    for (std::size_t i = 0; i < Capture::pixels.size(); i += 4) {
      // Damage to the width or height changes the scaling, but the pixels must still land inside
      // the 21 x 13 box that was asked for.
      ASSERT_LT(Capture::pixels[i], 21u);
      ASSERT_LT(Capture::pixels[i + 1], 13u);
    }
  }
}

}  // namespace
