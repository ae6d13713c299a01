// Real broadcast strings (service, event, network and logo texts of a
// Japanese multiplex) against the reference decode beside them.
#include <cstdint>
#include <fstream>
#include <map>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "captions/text/ccpars_conv.h"
#include "captions/text/arib_addsym_reference.h"
#include "tests/support/platform_root.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes one to three bytes and has no four-byte form, which is enough because the values passed
// in are 16-bit. For example U+3042 gives E3, then 0x80 | 1 = 81, then 0x80 | 2 = 82.
void append_utf8(std::string& s, unsigned cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Our conversion, with private-use symbols written as the reference decoder
// writes the same cells.
std::string convert(const Bytes& raw) {
  // The converter is given no length, so it depends on the terminator that c_str() supplies.
  std::string text(raw.begin(), raw.end());
  std::uint16_t out[256];
  // The buffer holds 256 elements, the most a conversion yields. Country 8 selects the Japanese
  // initial sets.
  const int n = subtitle_conv_string(text.c_str(), out, 8);
  std::string s;
  for (int i = 0; i < n; ++i) {
    const std::uint16_t c = out[i];
    bool done = false;
    // Private-use values are looked up in the reference table. A value with no entry there is
    // written as its own UTF-8, so a gap in the table shows up as a failed comparison and not as
    // lost text.
    if (c >= 0xE000 && c < 0xF900) {
      for (const auto& r : kAribAddsymReference) {
        if (r.private_use == c) {
          s += r.utf8;
          done = true;
          break;
        }
      }
    }
    if (!done) append_utf8(s, c);
  }
  return s;
}

// Every text field of the descriptors that carry broadcast strings.
class StringCollector {
 public:
  // Sections lie back to back, each with a 3-byte header whose last 12 bits count the bytes after
  // it: F0 1C means 28 more, 31 in all. The walk ends at table id 0xFF, which is stuffing, or at a
  // section that runs past the data.
  explicit StringCollector(const Bytes& bin) {
    std::size_t pos = 0;
    while (pos + 3 <= bin.size()) {
      const std::uint8_t tid = bin[pos];
      const std::size_t len = ((bin[pos + 1] & 0x0F) << 8) | bin[pos + 2];
      if (tid == 0xFF || pos + 3 + len > bin.size()) break;
      section(Bytes(bin.begin() + static_cast<long>(pos),
                    bin.begin() + static_cast<long>(pos + 3 + len)));
      pos += 3 + len;
    }
  }
  std::vector<Bytes> strings;

 private:
  // Offsets here count from the table id, since the section is passed with its header and CRC.
  void section(const Bytes& s) {
    const std::uint8_t tid = s[0];
    const std::size_t end = s.size() - 4;  // CRC
    if (tid == 0x40 || tid == 0x41) {      // NIT
      // The network's own descriptors come first, with their length at offset 8. The two bytes
      // after them hold the length of the transport stream loop. They are skipped because the loop
      // below runs up to the CRC anyway.
      std::size_t p = 8;
      const std::size_t nl = ((s[p] & 0x0F) << 8) | s[p + 1];
      descriptors(s, p + 2, p + 2 + nl);
      p += 2 + nl;
      p += 2;
      while (p + 6 <= end) {
        const std::size_t dl = ((s[p + 4] & 0x0F) << 8) | s[p + 5];
        descriptors(s, p + 6, p + 6 + dl);
        p += 6 + dl;
      }
    } else if (tid == 0x42 || tid == 0x46) {  // SDT
      // Services start after 11 fixed bytes, and each has a 5-byte head that ends in the 12-bit
      // length of its descriptors.
      std::size_t p = 11;
      while (p + 5 <= end) {
        const std::size_t dl = ((s[p + 3] & 0x0F) << 8) | s[p + 4];
        descriptors(s, p + 5, p + 5 + dl);
        p += 5 + dl;
      }
    } else if (tid >= 0x4E && tid <= 0x6F) {  // EIT
      // Events start after 14 fixed bytes, and each has a 12-byte head that ends in the descriptor
      // length.
      std::size_t p = 14;
      while (p + 12 <= end) {
        const std::size_t dl = ((s[p + 10] & 0x0F) << 8) | s[p + 11];
        descriptors(s, p + 12, p + 12 + dl);
        p += 12 + dl;
      }
    }
  }

  // Makes a copy, because the section it reads from is a temporary that is gone once the
  // constructor moves on.
  void take(const Bytes& s, std::size_t from, std::size_t n) {
    strings.emplace_back(s.begin() + static_cast<long>(from),
                         s.begin() + static_cast<long>(from + n));
  }

  // A loop length that reaches beyond the section yields nothing, as the bound is part of the loop
  // condition. Each step advances by the descriptor's own length, whatever its case has read.
  void descriptors(const Bytes& s, std::size_t p, std::size_t end) {
    while (p + 2 <= end && end <= s.size()) {
      const std::uint8_t tag = s[p];
      const std::size_t len = s[p + 1];
      const std::size_t d = p + 2;
      if (d + len > end) break;
      switch (tag) {
        case 0x40:  // network name
          take(s, d, len);
          break;
        // The name's length byte follows the provider text. With a provider of 3 bytes, the text
        // is at d+2 to d+4, the name length at d+5 and the name from d+6.
        case 0x48: {  // service: provider, name
          const std::size_t pl = s[d + 1];
          take(s, d + 2, pl);
          take(s, d + 3 + pl, s[d + 2 + pl]);
          break;
        }
        case 0x4D: {  // short event: name, text
          // Three bytes of language code come before the name length.
          const std::size_t nl = s[d + 3];
          take(s, d + 4, nl);
          take(s, d + 5 + nl, s[d + 4 + nl]);
          break;
        }
        case 0x4E: {  // extended event: items, text
          // Items are pairs of length-prefixed strings, description then text. When the loop ends,
          // q stands on the length byte of the closing text, which the last take relies on.
          std::size_t q = d + 5;
          const std::size_t items_end = q + s[d + 4];
          while (q < items_end) {
            take(s, q + 1, s[q]);
            q += 1 + s[q];
            take(s, q + 1, s[q]);
            q += 1 + s[q];
          }
          take(s, q + 1, s[q]);
          break;
        }
        case 0x50:  // component: text after 6 bytes
          // The test also keeps len - 6 from wrapping around, as it is unsigned.
          if (len > 6) take(s, d + 6, len - 6);
          break;
        case 0xC4: {  // audio component
          // The top bit of the sixth byte announces a second 3-byte language code, so the text
          // starts at d+12 with it and at d+9 without.
          const std::size_t q = d + 6 + ((s[d + 5] & 0x80) ? 6 : 3);
          if (d + len > q) take(s, q, d + len - q);
          break;
        }
        case 0xCD: {  // TS information: name
          // The name length is the upper six bits of the second byte: 0x2A gives 10.
          take(s, d + 2, s[d + 1] >> 2);
          break;
        }
        case 0xCF:  // logo transmission, type 3: logo characters
          if (s[d] == 3) take(s, d + 1, len - 1);
          break;
        default: break;
      }
      p = d + len;
    }
  }
};

// A file that can't be opened gives an empty result, which the test below treats as absent data.
Bytes read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// An empty root stays empty, so that the test skips and doesn't look for /si/japan-062/ at the top
// of the file system.
std::string dir() {
  const std::string td = kvo::test::testdata_dir();
  return td.empty() ? td : td + "/si/japan-062/";
}

// The check runs one way: each reference text must be among our strings, but extra strings of ours
// don't fail it.
TEST(BroadcastStrings, MatchTheReferenceDecode) {
  if (dir().empty()) GTEST_SKIP() << "shared test data absent";
  const Bytes bin = read_all(dir() + "test-062.tstables.bin");
  std::ifstream txt(dir() + "test-062.tstables.text.txt");
  if (bin.empty() || !txt) GTEST_SKIP() << "japan-062 absent";
  std::set<std::string> ours;
  // The loop binds to a member of the temporary collector, which keeps the whole collector alive
  // until the loop ends.
  for (const Bytes& raw : StringCollector(bin).strings) {
    // The reference decode writes nothing for a new line, and U+FF0D where
    // the JIS mapping we follow gives U+2212 (cell 0x215D).
    std::string s;
    for (char c : convert(raw))
      if (c != '\n') s += c;
    for (std::size_t at; (at = s.find("\xE2\x88\x92")) != std::string::npos;)
      s.replace(at, 3, "\xEF\xBC\x8D");
    ours.insert(s);
  }
  // Quoted values after these labels, and both sides of item lines
  // ("description" : "text").
  static const char* const kLabels[] = {"Event name: \"", "Description: \"",    "Service: \"",
                                        "Provider: \"",   "Name: \"",           "TS name: \"",
                                        "Text: \"",       "Logo characters: \""};
  std::vector<std::string> expected;
  std::string line;
  while (std::getline(txt, line)) {
    const std::size_t first = line.find_first_not_of(' ');
    // The separator is five characters, from the closing quote of the description to the opening
    // quote of the text. In "ab" : "cd" it is found at 3, so the description is the two characters
    // from 1 and the text starts at 8.
    const std::size_t sep = line.find("\" : \"");
    if (first != std::string::npos && line[first] == '"' && sep != std::string::npos) {
      expected.push_back(line.substr(first + 1, sep - first - 1));
      const std::size_t v = sep + 5;
      // Searching from the right allows for quotes inside the text.
      expected.push_back(line.substr(v, line.rfind('"') - v));
      continue;
    }
    for (const char* label : kLabels) {
      for (std::size_t at = line.find(label); at != std::string::npos;
           at = line.find(label, at + 1)) {
        if (at > 0 && line[at - 1] != ' ') continue;  // "Name" inside "TS name" and alike
        const std::size_t v = at + std::strlen(label);
        const std::size_t end = line.find('"', v);
        if (end != std::string::npos) expected.push_back(line.substr(v, end - v));
      }
    }
  }
  int checked = 0;
  for (const std::string& e : expected) {
    if (e.empty()) continue;
    EXPECT_TRUE(ours.count(e)) << "not produced: " << e;
    ++checked;
  }
  // Without a minimum, a reference file in another layout would give no expected strings and the
  // test would pass having compared nothing.
  EXPECT_GE(checked, 20);
  // Names with additional symbols and full-width letters are among them.
  EXPECT_TRUE(ours.count("NHKニュース7\U0001F214\U0001F211"));
  EXPECT_TRUE(ours.count("ＮＨＫ総合・秋田"));
  EXPECT_TRUE(ours.count("NHK総合1・秋田"));
}

// Designations by final byte: each set with its byte width.
TEST(BroadcastStrings, DesignationsSelectTheSetOfTheirFinalByte) {
  struct Case {
    const char* what;
    Bytes in;
    std::string want;
  };
  // The geta mark, U+3013, expected for each character that has a cell but no text, so the number
  // of marks shows how many bytes the set takes per character.
  const std::string geta = "\xE3\x80\x93";
  // Byte 28 after the escape designates into G0 and 29 into G1; 24 announces a two-byte set and 20
  // comes before the final byte of a DRCS or macro set. 0e then switches to G1, alphanumeric by
  // default, and 0f back to G0. Sets without text are followed by 0e 41 to show that reading is
  // still in step.
  const Case cases[] = {
      {"proportional alphanumeric", {0x1b, 0x28, 0x36, 0x41, 0x42, 0x43}, "ABC"},
      {"proportional hiragana", {0x1b, 0x28, 0x37, 0x22, 0x24}, "\xE3\x81\x82\xE3\x81\x84"},
      {"proportional katakana", {0x1b, 0x28, 0x38, 0x22, 0x24}, "\xE3\x82\xA2\xE3\x82\xA4"},
      {"JIS X 0201 katakana", {0x1b, 0x28, 0x49, 0x31, 0x32}, "\xEF\xBD\xB1\xEF\xBD\xB2"},
      {"mosaic has no text", {0x1b, 0x28, 0x32, 0x21, 0x22, 0x0e, 0x41}, "A"},
      {"DRCS-1 one byte each", {0x1b, 0x28, 0x20, 0x41, 0x21, 0x22}, geta + geta},
      {"DRCS-10 in G1",
       {0x1b, 0x29, 0x20, 0x4a, 0x0e, 0x21, 0x22, 0x0f, 0x30, 0x21},
       geta + geta + "\xE4\xBA\x9C"},
      {"DRCS-0 two bytes each",
       {0x1b, 0x24, 0x28, 0x20, 0x40, 0x21, 0x21, 0x21, 0x22},
       geta + geta},
      {"macro set has no text", {0x1b, 0x28, 0x20, 0x70, 0x21, 0x0e, 0x41}, "A"},
      {"JIS compatible plane 1", {0x1b, 0x24, 0x39, 0x30, 0x21}, "\xE4\xBA\x9C"},
      {"JIS compatible plane 2", {0x1b, 0x24, 0x3a, 0x21, 0x21, 0x0e, 0x41}, geta + "A"},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.in), c.want) << c.what;
}

}  // namespace
