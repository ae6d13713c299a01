// kvo-capdump --es-text on hand-made caption data: the management data names
// each language on a line of its own, and alphanumeric characters (full width
// in Japan) are written in their half-width forms under middle size.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/captions/parser/pes_builder.h"
#include "tests/support/platform_root.h"
#include "tests/support/run_command.h"

using namespace captest;

namespace {

std::string es_text(const Bytes& es, const char* type = "3") {
  const std::string path = kvo::test::root() + "/capdump.es";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(es.data()), static_cast<std::streamsize>(es.size()));
  int status = -1;
  const std::string out =
      kvo::test::run_command(std::string(KVO_BINARY_DIR) + "/tools/kvo-capdump --type " + type +
                                 " --es-text " + path + " 2>&1",
                             &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

TEST(CapdumpText, ManagementDataOfTwoLanguagesOneLineEach) {
  const Bytes es = pes({group(0x20, management({language("jpn"), language("eng", 8, 0, 1)}))});
  EXPECT_EQ(es_text(es),
            "<Closed caption management data for language: jpn>\n"
            "<Closed caption management data for language: eng>\n");
}

TEST(CapdumpText, AlphanumericsAreHalfWidthUnderMiddleSize) {
  // ESC ) J makes G1 the alphanumeric set, LS1 puts it into GL; MSZ
  // "A(!?<>\" then NSZ "A(".
  const Bytes body = {0x1B, 0x29, 0x4A, 0x0E, 0x89, 'A', '(', '!',
                      '?',  '<',  '>',  0x5C, 0x8A, 'A', '('};
  const Bytes es =
      pes({group(0x20, management({language("jpn")})), group(0x21, statement(unit(0x20, body)))});
  EXPECT_EQ(es_text(es, "3"),
            "<Closed caption management data for language: jpn>\n"
            "<Medium Text>A(!?<>\u00A5<Normal Text>\uFF21\uFF08\n");
  // In Brazil the set is half width at every size.
  EXPECT_EQ(es_text(es, "4"),
            "<Closed caption management data for language: jpn>\n"
            "<Medium Text>A(!?<>\\<Normal Text>A(\n");
}

}  // namespace
