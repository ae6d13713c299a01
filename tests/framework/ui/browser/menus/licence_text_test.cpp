// The licence text reader: pieces of 99 bytes never cut a character, invalid
// bytes alone are left out, the missing-file text.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <string_view>

#include "framework/ui/browser/licence_text.h"
#include "tests/support/platform_root.h"

namespace {

// Checks the licence text on its way from file to view: first the reader, which hands out pieces
// and drops invalid UTF-8, then the joining of lines wrapped for a wider page. The small reader
// cases write a file under the test root, gather the pieces into one string and compare it with
// the expected text, capturing stdout where the log matters. The joining cases pass in their own
// test of whether a line fits, so they need no widget. The project's own licence goes through both
// steps. Each written file replaces the one before, so it has to be read back before the next is
// written.
std::string write_file(const std::string& content) {
  const std::string path = kvo::test::root() + "/gpl.txt";
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// Pieces are appended by their given length, in the order they arrive, so text lost, repeated or
// out of order shows up in the comparison. The reader's result is passed on only when the caller
// gives a place for it.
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
    // The leading letters shift the characters against the 99-byte pieces. With 3-byte characters,
    // offset 0 fits exactly 33 of them in the first piece; offset 1 leaves room for 32 and two
    // bytes of the next, which must not be split. An offset equal to the width lines the
    // characters up as at 0 again.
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
      // A split character would be reported as invalid bytes, so the log has to stay empty too.
      EXPECT_EQ(log, "");
    }
  }
}

TEST(LicenceText, InvalidBytesAloneAreLeftOutWithALogLine) {
  // Some literals are broken after a hex escape because the escape takes in every hex digit that
  // follows: \xFFcd would be read as one escape, not as a byte and two letters.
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

// The reader adds no newline of its own, and an empty file gives no text. A last line delivered
// twice would show here, since the pieces are appended.
TEST(LicenceText, FinalNewlineShowsItsLineOnce) {
  EXPECT_EQ(read_back(write_file("first\nlast\n")), "first\nlast\n");
  EXPECT_EQ(read_back(write_file("no newline")), "no newline");
  EXPECT_EQ(read_back(write_file("")), "");
}

TEST(LicenceText, MissingFile) {
  // Starts as true so that the false below can only come from the reader.
  bool ok = true;
  EXPECT_EQ(read_back(kvo::test::root() + "/absent.txt", &ok), "");
  EXPECT_FALSE(ok);
  const std::string text = kvo::ui::missing_licence_text();
  // The message is repeated with a running number from 0 to 29, and the text begins with number 0.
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
  // A file that could not be opened gives an empty string here, which would match an equally empty
  // result of the reader and let the case pass without testing anything.
  ASSERT_FALSE(file.empty());
  // Each piece is normalised (kana with voiced marks come out decomposed).
  gchar* norm =
      g_utf8_normalize(file.data(), static_cast<gssize>(file.size()), G_NORMALIZE_DEFAULT);
  ASSERT_NE(norm, nullptr) << "not UTF-8";
  // This text is normalised in one go, the reader's piece by piece. Both agree as long as no piece
  // boundary separates combining marks that normalisation would reorder.
  const std::string expected = norm;
  g_free(norm);
  testing::internal::CaptureStdout();
  const std::string got = read_back(path);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(got, expected);
}

}  // namespace

namespace {

// Columns of a line as a fixed-pitch view shows it: wide characters take two.
size_t columns(std::string_view line) {
  // The line must hold whole, valid UTF-8 characters, because the GLib calls do not check them.
  // The loop stops by length, as a view need not end in a NUL.
  size_t n = 0;
  for (const char* p = line.data(); p < line.data() + line.size(); p = g_utf8_next_char(p))
    n += g_unichar_iswide(g_utf8_get_char(p)) ? 2 : 1;
  return n;
}

// The line breaks of paragraphs wrapped for a wider page go; those of lines
// that fit the view, of blank lines, indented lines and list items stay.
TEST(LicenceText, JoinWrappedLines) {
  // What counts is the width of each line as it stands in the input, not of the joined result. "a
  // line longer than twenty" has 25 columns, so its break goes; "goes on here" has 12, so the
  // break after it stays although the joined line is 38 wide. The 13 wide characters further down
  // count as 26 columns and join as well.
  const auto fits20 = [](std::string_view line) { return columns(line) <= 20; };
  const struct {
    const char* what;
    std::string in, out;
  } rows[] = {
      {"lines that fit stay", "short line\nanother\n", "short line\nanother\n"},
      {"a paragraph wrapped wider is one line",
       "a line longer than twenty\ngoes on here\nand ends.\n",
       "a line longer than twenty goes on here\nand ends.\n"},
      {"every long line of a paragraph joins",
       "first line of a long paragraph\nsecond line that is long too\nlast\n",
       "first line of a long paragraph second line that is long too last\n"},
      {"a blank line ends the paragraph", "a long paragraph's only line\n\nnext paragraph\n",
       "a long paragraph's only line\n\nnext paragraph\n"},
      {"an indented line starts its own line",
       "a long line with spaces at its end   \n   and indented\n",
       "a long line with spaces at its end   \n   and indented\n"},
      {"trailing spaces dropped", "a long line with trailing spaces   \nnext\n",
       "a long line with trailing spaces next\n"},
      {"list items start their own line",
       "the list that follows here:\n- one item\n* another item\n1. numbered item\n(2) in brackets\n",
       "the list that follows here:\n- one item\n* another item\n1. numbered item\n(2) in brackets\n"},
      {"so does one after a long list item",
       "- an item whose text is long\n  indented rest\n- next\n",
       "- an item whose text is long\n  indented rest\n- next\n"},
      {"wide characters join without a space",
       "\xE3\x81\x93\xE3\x81\xAE\xE5\x8F\x97\xE4\xBF\xA1\xE6\xA9\x9F\xE3\x81\xAE\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88\xE3\x82\xA6\xE3\x82\xA7\xE3\x82\xA2\xE3\x81\xAF\n"
       "\xE3\x83\x95\xE3\x83\xAA\xE3\x83\xBC\xE3\x81\xA7\xE3\x81\x99\n",
       "\xE3\x81\x93\xE3\x81\xAE\xE5\x8F\x97\xE4\xBF\xA1\xE6\xA9\x9F\xE3\x81\xAE\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88\xE3\x82\xA6\xE3\x82\xA7\xE3\x82\xA2\xE3\x81\xAF"
       "\xE3\x83\x95\xE3\x83\xAA\xE3\x83\xBC\xE3\x81\xA7\xE3\x81\x99\n"},
      {"a wide and a narrow character join with a space",
       "\xE3\x81\x93\xE3\x81\xAE\xE5\x8F\x97\xE4\xBF\xA1\xE6\xA9\x9F\xE3\x81\xAE\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88\xE3\x82\xA6\xE3\x82\xA7\xE3\x82\xA2\xE3\x81\xAF\nGTK 2\n",
       "\xE3\x81\x93\xE3\x81\xAE\xE5\x8F\x97\xE4\xBF\xA1\xE6\xA9\x9F\xE3\x81\xAE\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88\xE3\x82\xA6\xE3\x82\xA7\xE3\x82\xA2\xE3\x81\xAF GTK 2\n"},
      {"CR LF lines", "a line longer than twenty\r\nends here\r\n",
       "a line longer than twenty ends here\n"},
      {"the last line without a newline", "a line longer than twenty", "a line longer than twenty"},
      {"a long last line keeps its newline", "a line longer than twenty\n",
       "a line longer than twenty\n"},
      {"empty text", "", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(kvo::ui::join_wrapped_lines(r.in, fits20), r.out) << r.what;
}

// The project's licence: in a view 55 columns wide no line of a paragraph is
// left as a stub, and the text is the file's, line breaks aside.
TEST(LicenceText, ProjectLicenceJoinedForANarrowView) {
  const std::string path = std::string(KVO_SOURCE_DIR) + "/framework/ui/licence.txt";
  std::string file;
  // Joining works on the reader's output, so the comparison below is with the normalised text and
  // not with the raw bytes of the file.
  ASSERT_TRUE(
      kvo::ui::read_licence_text(path, [&](const char* t, size_t n) { file.append(t, n); }));
  const std::string joined =
      kvo::ui::join_wrapped_lines(file, [](std::string_view l) { return columns(l) <= 55; });
  // Joining turns a break into a space or into nothing and drops trailing spaces, so the texts are
  // compared without spaces and newlines.
  auto words = [](const std::string& s) {
    std::string w;
    for (char c : s)
      if (c != ' ' && c != '\n') w += c;
    return w;
  };
  EXPECT_EQ(words(joined), words(file));
  // The comparison above would also hold if nothing had been joined; fewer newlines show that
  // something was.
  EXPECT_LT(std::count(joined.begin(), joined.end(), '\n'),
            std::count(file.begin(), file.end(), '\n'));
  // The file's lines of a paragraph are one line now.
  EXPECT_NE(joined.find("change it and pass it on"), std::string::npos);
  EXPECT_NE(joined.find("you pass on carries this text"), std::string::npos);
  // The heading is 35 columns wide and fits, and the blank line after it stays, so the first
  // paragraph is not drawn into it.
  EXPECT_NE(joined.find("Licence of this receiver's software\n\nThe receiver"), std::string::npos);
}

}  // namespace
