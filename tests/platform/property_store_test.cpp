// Property reads keep the value read last: a value set since (by this process
// or by another one, which replaces the file), a file removed or damaged, and
// a property that appears after it was found missing are all read anew.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kvo_extend_display.h"
#include "platform/platform_root.h"

namespace {

std::string get(const char* name) {
  char value[KVO_PROPERTY_VALUE_MAX] = "";
  property_get(name, value, "default");
  return value;
}

// Another process's write: a new file renamed into place.
void write_elsewhere(const char* name, const std::string& text) {
  const std::string file = kvo::platform::path(std::string("/standin/properties/") + name);
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  std::ofstream(file + ".other") << text;
  std::filesystem::rename(file + ".other", file);
}

TEST(PropertyStore, EachChangeOfTheFileIsReadAnew) {
  const char* name = "persist.sys.kvo.test";
  EXPECT_EQ(get(name), "default");  // missing
  EXPECT_EQ(get(name), "default");
  ASSERT_EQ(prop_set(name, 7), 0);
  EXPECT_EQ(get(name), "7");
  EXPECT_EQ(get(name), "7");
  ASSERT_EQ(prop_set(name, 8), 0);  // same length: a new file all the same
  EXPECT_EQ(get(name), "8");
  write_elsewhere(name, "9\n");
  EXPECT_EQ(get(name), "9");
  write_elsewhere(name, "x9\n");
  EXPECT_EQ(get(name), "default");  // damaged
  std::filesystem::remove(kvo::platform::path(std::string("/standin/properties/") + name));
  EXPECT_EQ(get(name), "default");
  write_elsewhere(name, "-3");
  EXPECT_EQ(get(name), "-3");
}

}  // namespace
