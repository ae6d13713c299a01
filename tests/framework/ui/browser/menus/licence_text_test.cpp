// The licence text reader: pieces of 99 bytes never cut a character, invalid
// bytes alone are left out, the missing-file text.
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "framework/ui/browser/licence_text.h"
#include "tests/support/platform_root.h"

namespace {

std::string write_file(const std::string& content) {
  const std::string path = kvo::test::root() + "/gpl.txt";
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::string read_back(const std::string& path, bool* ok = nullptr) {
  std::string out;
  const bool r =
      kvo::ui::read_licence_text(path, [&](const char* text, size_t n) { out.append(text, n); });
  if (ok) *ok = r;
  return out;
}

// Characters that normalisation leaves as they are: 2, 3 and 4 bytes long.
TEST(LicenceText, LongLinesOfMultiByteCharactersAtEveryOffset) {
  const char* chars[] = {"\xD0\xB6", "\xE6\x97\xA5", "\xF0\x9F\x98\x80"};
  for (const char* ch : chars) {
    const size_t width = std::char_traits<char>::length(ch);
    for (size_t offset = 0; offset < width + 1; ++offset) {
      std::string content;
      for (int line = 0; line < 3; ++line) {
        content += std::string(offset, 'a');
        while (content.size() % 400 < 300) content += ch;
        content += "\n";
      }
      const std::string path = write_file(content);
      testing::internal::CaptureStdout();
      const std::string got = read_back(path);
      const std::string log = testing::internal::GetCapturedStdout();
      EXPECT_EQ(got, content) << width << "-byte characters after " << offset << " bytes";
      EXPECT_EQ(log, "");
    }
  }
}

TEST(LicenceText, InvalidBytesAloneAreLeftOutWithALogLine) {
  const struct {
    std::string in, out;
  } rows[] = {
      {"ab\xFF"
       "cd\n",
       "abcd\n"},
      {"x\xE6\x97"
       "y\n",
       "xy\n"},                              // a cut character inside a line
      {"ok\n\x80\x80tail\n", "ok\ntail\n"},  // stray continuation bytes
      {"end\xE6\x97", "end"},                // the file ends inside a character
  };
  for (const auto& r : rows) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_back(write_file(r.in)), r.out);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("not UTF-8"), std::string::npos) << log;
  }
}

TEST(LicenceText, FinalNewlineShowsItsLineOnce) {
  EXPECT_EQ(read_back(write_file("first\nlast\n")), "first\nlast\n");
  EXPECT_EQ(read_back(write_file("no newline")), "no newline");
  EXPECT_EQ(read_back(write_file("")), "");
}

TEST(LicenceText, MissingFile) {
  bool ok = true;
  EXPECT_EQ(read_back(kvo::test::root() + "/absent.txt", &ok), "");
  EXPECT_FALSE(ok);
  const std::string text = kvo::ui::missing_licence_text();
  EXPECT_EQ(text.find("(0) There isn't a license file in this directory \n"), 0u);
  EXPECT_NE(text.find("(29) There isn't a license file in this directory \n"), std::string::npos);
  EXPECT_EQ(text.find("(30)"), std::string::npos);
}

}  // namespace

namespace {

// The licence text the main job lays out reads back whole.
TEST(LicenceText, ProjectLicenceReadsWhole) {
  const std::string path = std::string(KVO_SOURCE_DIR) + "/framework/ui/licence.txt";
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(file.empty());
  // Each piece is normalised (kana with voiced marks come out decomposed).
  gchar* norm =
      g_utf8_normalize(file.data(), static_cast<gssize>(file.size()), G_NORMALIZE_DEFAULT);
  ASSERT_NE(norm, nullptr) << "not UTF-8";
  const std::string expected = norm;
  g_free(norm);
  testing::internal::CaptureStdout();
  const std::string got = read_back(path);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(got, expected);
}

}  // namespace
