// Baseline JPEG decoder of the boot logo: sequential, Huffman-coded, 8-bit
// samples, one or three components, into a 24-bit BMP held in memory. Every
// length, table and factor read from the file is checked; nothing is read past
// the file's bytes or written past the BMP buffer or an MCU plane.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "framework/ui/kvo_gui_logo.h"

namespace {

// Turns a JPEG held in memory into a bottom-up BMP, one MCU at a time. A new Decoder serves each
// call: read_headers walks the segments, filling the tables, and returns once read_sos has left
// pos_ on the first entropy-coded byte; decode then checks the buffer size, writes the BMP header
// and runs decode_scan. There the bit reader feeds huff, huff feeds decode_block, and
// kvo_gui_jpeg_idct turns coefficients into samples that wait in three planes until the MCU is
// converted to BGR. A broken rule throws FormatError through fail, which decode turns into a
// return code.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Codes of length l run from mincode[l] to maxcode[l], and valptr[l] is the place of the first
// one's value. With two codes of length 2 and one of length 3, length 2 holds codes 0 to 1 from
// value 0, and length 3 holds code 4 at value 2.
struct HuffTable {
  bool defined = false;
  int32_t mincode[17] = {};
  int32_t maxcode[17] = {};  // -1: no code of that length
  int32_t valptr[17] = {};
  uint8_t values[256] = {};
};

struct Component {
  int id = 0, h = 1, v = 1, tq = 0;
};

struct FormatError {};

class Decoder {
 public:
  Decoder(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The dimensions are stored before the buffer is checked, so a caller with a null or short
  // buffer still learns the size along with KVO_JPEG_ERR_TOO_LARGE. A format error inside the scan
  // leaves the header and the MCUs finished so far in bmp.
  int decode(uint8_t* bmp, size_t bmp_size, int32_t* width, int32_t* height) {
    try {
      std::printf("init tag 1 \n");
      read_headers();
      if (width) *width = width_;
      if (height) *height = height_;
      // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets (120 +
      // 31) / 32 * 4 = 16.
      const size_t row = ((static_cast<size_t>(width_) * 24 + 31) / 32) * 4;
      const size_t needed = KVO_BMP_HEADER_SIZE + row * static_cast<size_t>(height_);
      if (!bmp || needed > bmp_size) {
        std::printf("[kvo_gui_jpeg_decode] %dx%d does not fit %zu bytes\n", width_, height_,
                    bmp_size);
        return KVO_JPEG_ERR_TOO_LARGE;
      }
      write_header(bmp, row, needed);
      decode_scan(bmp + KVO_BMP_HEADER_SIZE, row);
      return KVO_JPEG_OK;
    } catch (const FormatError&) {
      return KVO_JPEG_ERR_FORMAT;
    }
  }

 private:
  [[noreturn]] static void fail() { throw FormatError{}; }

  uint8_t byte_at(size_t p) const {
    if (p >= size_) fail();
    return data_[p];
  }
  int word_at(size_t p) const { return byte_at(p) << 8 | byte_at(p + 1); }

  void read_headers() {
    pos_ = 2;
    for (;;) {
      if (byte_at(pos_) != 0xFF) fail();
      while (byte_at(pos_ + 1) == 0xFF) ++pos_;  // fill bytes
      const uint8_t marker = byte_at(pos_ + 1);
      const size_t seg = pos_ + 2;  // the length word
      switch (marker) {
        case 0xC0:
          std::printf("M_SOF0\n");
          read_sof(seg);
          break;
        case 0xC4:
          std::printf("M_DHT\n");
          read_dht(seg);
          break;
        case 0xDB:
          std::printf("M_DQT\n");
          read_dqt(seg);
          break;
        case 0xDD:
          std::printf("M_DRI\n");
          // The length is 4 because it counts its own two bytes and the 16-bit interval after
          // them.
          if (word_at(seg) != 4) fail();
          restart_ = word_at(seg + 2);
          break;
        case 0xE0: std::printf("M_APP0\n"); break;
        case 0xDA:
          std::printf("M_SOS\n");
          read_sos(seg);
          return;
        case 0xD9: std::printf("M_EOI\n"); fail();
        // Other segments are skipped by their length. A progressive frame (0xC2) ends up here too,
        // so if it is the file's sole frame sof_ stays false and read_sos refuses the scan.
        default: break;
      }
      if (marker >= 0xD0 && marker <= 0xDF && marker != 0xDB && marker != 0xDD) {
        pos_ += 4;
      } else {
        const int len = word_at(seg);
        // The length includes its own two bytes, so a value below 2 would point the walk back into
        // the length word. This also catches a short DHT or DQT length, for which those readers'
        // loops never start.
        if (len < 2 || seg + static_cast<size_t>(len) > size_) fail();
        pos_ = seg + static_cast<size_t>(len);
      }
    }
  }

  void read_sof(size_t seg) {
    const int len = word_at(seg);
    if (byte_at(seg + 2) != 8) fail();  // 8-bit samples only
    height_ = word_at(seg + 3);
    width_ = word_at(seg + 5);
    ncomp_ = byte_at(seg + 7);
    if (width_ <= 0 || height_ <= 0 || (ncomp_ != 1 && ncomp_ != 3) || len != 8 + 3 * ncomp_)
      fail();
    for (int c = 0; c < ncomp_; ++c) {
      Component& k = comp_[c];
      k.id = byte_at(seg + 8 + 3 * c);
      k.h = byte_at(seg + 9 + 3 * c) >> 4;
      k.v = byte_at(seg + 9 + 3 * c) & 15;
      k.tq = byte_at(seg + 10 + 3 * c);
      // Factors up to 4 keep a component within 4 * 8 = 32 samples each way, which is what the
      // planes in decode_scan hold; tq indexes the four quantiser tables.
      if (k.h < 1 || k.h > 4 || k.v < 1 || k.v > 4 || k.tq > 3) fail();
    }
    if (ncomp_ == 1) {
      // A single component is not interleaved: one block per MCU.
      comp_[0].h = comp_[0].v = 1;
      // Entries 1 and 2 are filled although the file has no such components, because the factor
      // check below and the colour step of decode_scan read all three.
      comp_[1] = comp_[2] = Component{comp_[0].id, 1, 1, comp_[0].tq};
    }
    // The MCU follows the luminance factors: chrominance may not exceed them.
    for (int c = 1; c < 3; ++c)
      if (comp_[c].h > comp_[0].h || comp_[c].v > comp_[0].v) fail();
    sof_ = true;
  }

  void read_dht(size_t seg) {
    const size_t end = seg + static_cast<size_t>(word_at(seg));
    if (end > size_) fail();
    size_t p = seg + 2;
    while (p < end) {
      const uint8_t tc_th = byte_at(p);
      const int cls = tc_th >> 4, id = tc_th & 15;
      if (cls > 1 || id > 1) fail();
      // DC tables take slots 0 and 1, AC tables slots 2 and 3; read_sos adds the same 2 to its AC
      // selectors.
      HuffTable& t = huff_[id + 2 * cls];
      int counts[17] = {};
      int total = 0;
      for (int l = 1; l <= 16; ++l) total += counts[l] = byte_at(p + l);
      // The cap of 256 protects t.values, and the second test keeps the value list inside this
      // segment, which may hold several tables in a row.
      if (total > 256 || p + 17 + static_cast<size_t>(total) > end) fail();
      for (int i = 0; i < total; ++i) t.values[i] = byte_at(p + 17 + i);
      int32_t code = 0, k = 0;
      for (int l = 1; l <= 16; ++l) {
        t.valptr[l] = k;
        t.mincode[l] = code;
        code += counts[l];
        k += counts[l];
        t.maxcode[l] = counts[l] ? code - 1 : -1;
        // Three codes of length 1 would bring code to 3, above 1 << 1 = 2, and are refused.
        // Reaching the limit exactly is accepted, but then a longer code fails at its own length.
        if (code > (1 << l)) fail();  // more codes than fit in l bits
        code <<= 1;
      }
      t.defined = true;
      p += 17 + static_cast<size_t>(total);
    }
  }

  void read_dqt(size_t seg) {
    const size_t end = seg + static_cast<size_t>(word_at(seg));
    if (end > size_) fail();
    size_t p = seg + 2;
    while (p < end) {
      const uint8_t pq_tq = byte_at(p);
      if ((pq_tq >> 4) != 0 || (pq_tq & 15) > 3 || p + 65 > end) fail();  // 8-bit tables only
      const int id = pq_tq & 15;
      // Entries arrive in zigzag order and are stored in row-major order, so decode_block can
      // index coefficient and quantiser alike: entry 2 goes to position 8, the start of the second
      // row.
      for (int i = 0; i < 64; ++i) quant_[id][kZigzag[i]] = byte_at(p + 1 + i);
      qdef_[id] = true;
      p += 65;
    }
  }

  void read_sos(size_t seg) {
    const int len = word_at(seg);
    const int ns = byte_at(seg + 2);
    // The scan has to carry all components of the frame at once, since decode_scan makes a single
    // pass and interleaves them. Scan entry c is taken to belong to frame component c.
    if (!sof_ || ns != ncomp_ || len != 6 + 2 * ns || seg + static_cast<size_t>(len) > size_)
      fail();
    int dc[3] = {}, ac[3] = {};
    for (int c = 0; c < ns; ++c) {
      const uint8_t t = byte_at(seg + 4 + 2 * c);
      dc[c] = t >> 4;
      ac[c] = 2 + (t & 15);
      if ((t >> 4) > 1 || (t & 15) > 1) fail();
    }
    // Spectral selection 0..63 and no successive approximation: baseline.
    if (byte_at(seg + 3 + 2 * ns) != 0 || byte_at(seg + 4 + 2 * ns) != 63 ||
        byte_at(seg + 5 + 2 * ns) != 0)
      fail();
    dc_[0] = dc[0];
    ac_[0] = ac[0];
    dc_[1] = dc_[2] = dc[ns - 1];
    ac_[1] = ac_[2] = ac[ns - 1];
    for (int c = 0; c < ncomp_; ++c)
      if (!huff_[dc_[c]].defined || !huff_[ac_[c]].defined || !qdef_[comp_[c].tq]) fail();
    // From here on pos_ belongs to the bit reader.
    pos_ = seg + static_cast<size_t>(len);
  }

  void write_header(uint8_t* b, size_t row, size_t total) {
    // Fields not set below stay zero, among them the compression field, where zero means plain
    // uncompressed pixels.
    std::memset(b, 0, KVO_BMP_HEADER_SIZE);
    auto put16 = [b](int at, uint32_t v) {
      b[at] = v & 0xFF;
      b[at + 1] = (v >> 8) & 0xFF;
    };
    auto put32 = [b](int at, uint32_t v) {
      for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<uint32_t>(total));
    put32(10, KVO_BMP_HEADER_SIZE);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width_));
    // A positive height declares the rows bottom-up, which is how decode_scan places them; the two
    // must change together.
    put32(22, static_cast<uint32_t>(height_));
    put16(26, 1);
    put16(28, 24);
    (void)row;
  }

  // Bit reader: most significant bit first; 0x00 after 0xFF is skipped; at a
  // marker or the end of the file it gives zero bits without moving.
  int bit() {
    if (bits_ == 0) {
      uint8_t b = 0;
      if (pos_ < size_) {
        b = data_[pos_];
        if (b == 0xFF) {
          if (pos_ + 1 < size_ && data_[pos_ + 1] == 0x00) {
            pos_ += 2;
          } else {
            b = 0;  // a marker: stays for the restart check
          }
        } else {
          ++pos_;
        }
      }
      cur_ = b;
      bits_ = 8;
    }
    --bits_;
    return (cur_ >> bits_) & 1;
  }

  int receive(int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }

  // Maps n raw bits to a signed value: a clear top bit marks a negative one. For n = 3, 5 stays 5,
  // while 2 becomes 2 - 8 + 1 = -5. With n = 0 the result is 0.
  static int extend(int v, int n) { return n && v < (1 << (n - 1)) ? v - (1 << n) + 1 : v; }

  // Lengthens the code bit by bit until it falls in the range of its length. With the table
  // example at HuffTable, bits 1, 0, 0 give 1, 2 and then 4, which matches at length 3 and picks
  // value 2 + 4 - 4 = 2.
  int huff(const HuffTable& t) {
    int32_t code = 0;
    for (int l = 1; l <= 16; ++l) {
      code = (code << 1) | bit();
      if (t.maxcode[l] >= 0 && code <= t.maxcode[l] && code >= t.mincode[l]) {
        const int32_t idx = t.valptr[l] + code - t.mincode[l];
        if (idx < 0 || idx > 255) fail();
        return t.values[idx];
      }
    }
    fail();  // no code within 16 bits
  }

  // Reads one block of component c, dequantises it and transforms it into signed samples. The DC
  // value is coded as a difference from the component's previous block, so blocks must be decoded
  // in file order.
  void decode_block(int c, int32_t out[64]) {
    int32_t coef[64] = {};
    const int t = huff(huff_[dc_[c]]);
    if (t > 11) fail();
    const int64_t pred =
        std::clamp<int64_t>(int64_t{pred_[c]} + extend(receive(t), t), -32768, 32767);
    pred_[c] = static_cast<int32_t>(pred);
    const uint8_t* q = quant_[comp_[c].tq];
    coef[0] = std::clamp(pred_[c] * q[0], -32768, 32767);
    for (int k = 1; k < 64;) {
      const int rs = huff(huff_[ac_[c]]);
      // The high nibble is a run of zero coefficients, the low one the bit size of the next value:
      // 0x23 skips two positions and then reads 3 bits.
      const int r = rs >> 4, s = rs & 15;
      if (s == 0) {
        // With size 0, run 15 stands for sixteen zeros and another run ends the block, leaving the
        // rest of coef at zero.
        if (r != 15) break;
        k += 16;
        continue;
      }
      k += r;
      // The run comes from the file and may step past the block, so this must precede the kZigzag
      // lookup.
      if (k > 63) fail();
      coef[kZigzag[k]] = std::clamp(extend(receive(s), s) * q[kZigzag[k]], -32768, 32767);
      ++k;
    }
    kvo_gui_jpeg_idct(coef);
    std::memcpy(out, coef, sizeof coef);
  }

  // Starts a new interval: DC prediction begins again from zero and leftover bits of the last byte
  // are dropped. Since bit never moves past a marker, pos_ should now stand on one of 0xD0 to 0xD7
  // or its fill bytes; the marker's number is not compared.
  void restart() {
    pred_[0] = pred_[1] = pred_[2] = 0;
    bits_ = 0;
    while (pos_ + 1 < size_ && data_[pos_] == 0xFF && data_[pos_ + 1] == 0xFF) ++pos_;
    if (pos_ + 1 >= size_ || data_[pos_] != 0xFF || data_[pos_ + 1] < 0xD0 ||
        data_[pos_ + 1] > 0xD7)
      fail();
    pos_ += 2;
  }

  void decode_scan(uint8_t* rows, size_t row_bytes) {
    const int hmax = comp_[0].h, vmax = comp_[0].v;
    const int mcu_w = hmax * 8, mcu_h = vmax * 8;
    // Rounded up so that a partial MCU at the edge is decoded too: width 100 with 16-pixel MCUs
    // gives 115 / 16 = 7.
    const int mx_count = (width_ + mcu_w - 1) / mcu_w, my_count = (height_ + mcu_h - 1) / mcu_h;
    // Each thread has its own planes, so decodes on different threads do not mix. Old contents do
    // no harm, as the part in use is rewritten for each MCU.
    static thread_local int32_t plane[3][32 * 32];
    int64_t mcus = 0;
    for (int my = 0; my < my_count; ++my) {
      for (int mx = 0; mx < mx_count; ++mx, ++mcus) {
        // With an interval of 4, markers are expected before MCUs 4, 8 and so on, not before the
        // first or after the last.
        if (restart_ && mcus > 0 && mcus % restart_ == 0) restart();
        for (int c = 0; c < 3; ++c) {
          const Component& k = comp_[c];
          const int pw = k.h * 8;
          if (ncomp_ == 1 && c > 0) {
            std::fill(plane[c], plane[c] + 64, 0);  // neutral chrominance
            continue;
          }
          for (int by = 0; by < k.v; ++by) {
            for (int bx = 0; bx < k.h; ++bx) {
              int32_t block[64];
              decode_block(c, block);
              // Luminance is shifted by 128 back to unsigned levels, while chrominance stays
              // centred on zero as the colour formulas need. Values outside 0 to 255 survive until
              // the final clamp.
              for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                  plane[c][(by * 8 + y) * pw + bx * 8 + x] = block[y * 8 + x] + (c == 0 ? 128 : 0);
            }
          }
        }
        for (int y = 0; y < mcu_h; ++y) {
          const int py = my * mcu_h + y;
          if (py >= height_) break;
          uint8_t* out = rows + static_cast<size_t>(height_ - 1 - py) * row_bytes;
          for (int x = 0; x < mcu_w; ++x) {
            const int px = mx * mcu_w + x;
            if (px >= width_) break;
            const int32_t Y = plane[0][y * mcu_w + x];
            const Component& b = comp_[1];
            const Component& r = comp_[2];
            // Chrominance is enlarged by repeating samples: with b.h = 1 and hmax = 2, columns 4
            // and 5 both read sample 2.
            const int32_t cb = plane[1][(y * b.v / vmax) * (b.h * 8) + x * b.h / hmax];
            const int32_t cr = plane[2][(y * r.v / vmax) * (r.h * 8) + x * r.h / hmax];
            // The weights are scaled by 256. Y = 100, cr = 50, cb = 0 gives red 43950 >> 8 = 171,
            // green 57 and blue 94.
            const int32_t red = (256 * Y + 367 * cr + 18 * cb) >> 8;
            const int32_t green = (256 * Y - 220 * cr - 159 * cb) >> 8;
            const int32_t blue = (256 * Y + 411 * cb - 29 * cr) >> 8;
            uint8_t* p = out + static_cast<size_t>(px) * 3;
            p[0] = static_cast<uint8_t>(std::clamp(blue, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(green, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(red, 0, 255));
          }
        }
      }
    }
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint8_t quant_[4][64] = {};
  bool qdef_[4] = {};
  HuffTable huff_[4];
  Component comp_[3];
  int width_ = 0, height_ = 0, ncomp_ = 0;
  bool sof_ = false;
  int restart_ = 0;
  int dc_[3] = {}, ac_[3] = {};
  int32_t pred_[3] = {};
  uint8_t cur_ = 0;
  int bits_ = 0;
};

// Each is 2048 * sqrt(2) * cos(n * pi / 16) rounded, n being the digit in the name, so products
// carry 11 fraction bits.
constexpr int kW1 = 2841, kW2 = 2676, kW3 = 2408, kW5 = 1609, kW6 = 1108, kW7 = 565;

int32_t clamp16(int32_t v) { return std::clamp(v, -32768, 32767); }

// The 181/256 rotation, in 64 bits: sums of extreme coefficients exceed 32 bits there.
int32_t rotate(int64_t v) {
  // Stopping at a quarter of the 32-bit range leaves room for the additions that follow in both
  // passes.
  return static_cast<int32_t>(
      std::clamp<int64_t>((181 * v + 128) >> 8, INT32_MIN / 4, INT32_MAX / 4));
}

void idct_row(int32_t* b) {
  int32_t x1 = b[4] << 11, x2 = b[6], x3 = b[2], x4 = b[1], x5 = b[7], x6 = b[5], x7 = b[3];
  // A row with nothing but its first value is flat, and the shortcut equals the full path: results
  // leave this pass scaled by 8. A lone DC of 80 becomes 640 here, and idct_col makes it (640 +
  // 32) >> 6 = 10.
  if (!(x1 | x2 | x3 | x4 | x5 | x6 | x7)) {
    const int32_t v = clamp16(b[0] << 3);
    for (int i = 0; i < 8; ++i) b[i] = v;
    return;
  }
  // 128 is half of the 256 divided out by the final shifts, so they round to nearest.
  int32_t x0 = (b[0] << 11) + 128;
  // The shared product saves a multiplication: x4 becomes kW1 * x4 + kW7 * x5, and x5 becomes kW7
  // * x4 - kW1 * x5. The same pattern repeats below.
  int32_t x8 = kW7 * (x4 + x5);
  x4 = x8 + (kW1 - kW7) * x4;
  x5 = x8 - (kW1 + kW7) * x5;
  x8 = kW3 * (x6 + x7);
  x6 = x8 - (kW3 - kW5) * x6;
  x7 = x8 - (kW3 + kW5) * x7;
  x8 = x0 + x1;
  x0 -= x1;
  x1 = kW6 * (x3 + x2);
  x2 = x1 - (kW2 + kW6) * x2;
  x3 = x1 + (kW2 - kW6) * x3;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;
  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = rotate(x4 + int64_t{x5});
  x4 = rotate(x4 - int64_t{x5});
  b[0] = clamp16((x7 + x1) >> 8);
  b[1] = clamp16((x3 + x2) >> 8);
  b[2] = clamp16((x0 + x4) >> 8);
  b[3] = clamp16((x8 + x6) >> 8);
  b[4] = clamp16((x8 - x6) >> 8);
  b[5] = clamp16((x0 - x4) >> 8);
  b[6] = clamp16((x3 - x2) >> 8);
  b[7] = clamp16((x7 - x1) >> 8);
}

int32_t clip(int32_t v) { return std::clamp(v, -256, 255); }

void idct_col(int32_t* b) {
  int32_t x1 = b[8 * 4] << 8, x2 = b[8 * 6], x3 = b[8 * 2], x4 = b[8 * 1], x5 = b[8 * 7],
          x6 = b[8 * 5], x7 = b[8 * 3];
  if (!(x1 | x2 | x3 | x4 | x5 | x6 | x7)) {
    const int32_t v = clip((b[0] + 32) >> 6);
    for (int i = 0; i < 8; ++i) b[8 * i] = v;
    return;
  }
  int32_t x0 = (b[0] << 8) + 8192;
  int32_t x8 = kW7 * (x4 + x5) + 4;
  // Dropping 3 of the 11 fraction bits brings the products to the scale of x0 and x1, which were
  // shifted by 8; the added 4 rounds.
  x4 = (x8 + (kW1 - kW7) * x4) >> 3;
  x5 = (x8 - (kW1 + kW7) * x5) >> 3;
  x8 = kW3 * (x6 + x7) + 4;
  x6 = (x8 - (kW3 - kW5) * x6) >> 3;
  x7 = (x8 - (kW3 + kW5) * x7) >> 3;
  x8 = x0 + x1;
  x0 -= x1;
  x1 = kW6 * (x3 + x2) + 4;
  x2 = (x1 - (kW2 + kW6) * x2) >> 3;
  x3 = (x1 + (kW2 - kW6) * x3) >> 3;
  x1 = x4 + x6;
  x4 -= x6;
  x6 = x5 + x7;
  x5 -= x7;
  x7 = x8 + x3;
  x8 -= x3;
  x3 = x0 + x2;
  x0 -= x2;
  x2 = rotate(x4 + int64_t{x5});
  x4 = rotate(x4 - int64_t{x5});
  b[8 * 0] = clip((x7 + x1) >> 14);
  b[8 * 1] = clip((x3 + x2) >> 14);
  b[8 * 2] = clip((x0 + x4) >> 14);
  b[8 * 3] = clip((x8 + x6) >> 14);
  b[8 * 4] = clip((x8 - x6) >> 14);
  b[8 * 5] = clip((x0 - x4) >> 14);
  b[8 * 6] = clip((x3 - x2) >> 14);
  b[8 * 7] = clip((x7 - x1) >> 14);
}

}  // namespace

extern "C" {

void kvo_gui_jpeg_idct(int32_t block[64]) {
  // Bounds the input so that the 32-bit products in the row pass cannot overflow, whatever the
  // caller passes.
  for (int i = 0; i < 64; ++i) block[i] = clamp16(block[i]);
  // Rows must go first: idct_col removes the factor of 8 that idct_row leaves in.
  for (int r = 0; r < 8; ++r) idct_row(block + 8 * r);
  for (int c = 0; c < 8; ++c) idct_col(block + c);
}

int kvo_gui_jpeg_decode(const uint8_t* jpeg, size_t jpeg_size, uint8_t* bmp, size_t bmp_size,
                        int32_t* width, int32_t* height) {
  if (!jpeg) return KVO_JPEG_ERR_FORMAT;
  Decoder d(jpeg, jpeg_size);
  return d.decode(bmp, bmp_size, width, height);
}

// Success returns the first pixel byte inside the caller's buffer, not its start, so the result
// must not be freed on its own.
uint8_t* kvo_gui_jpeg_decode_to_bmp(const uint8_t* jpeg, size_t jpeg_size, uint8_t* bmp,
                                    size_t bmp_size) {
  static const char* const kMessages[] = {"", "Error alloc memory!", "File not found!!",
                                          "File format error!", "File format error!"};
  const int rc = kvo_gui_jpeg_decode(jpeg, jpeg_size, bmp, bmp_size, nullptr, nullptr);
  if (rc != KVO_JPEG_OK) {
    // The return code is the index itself, so the codes that reach this line must stay within 0 to
    // 4.
    std::printf("%s\n", kMessages[rc]);
    return nullptr;
  }
  return bmp + KVO_BMP_HEADER_SIZE;
}

}  // extern "C"
