// The section store: the sequence kept in input order with its repeats, each
// distinct section (PID and bytes) held once.
#include "tools/kvo-si-db/section_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using kvo::tools::SectionStore;
using kvo::tools::StoredSection;
using Bytes = std::vector<uint8_t>;

struct Seen {
  uint16_t pid;
  Bytes bytes;
  const uint8_t* data;
};

std::vector<Seen> sequence(const SectionStore& store) {
  std::vector<Seen> out;
  store.for_each([&](const StoredSection& s) { out.push_back({s.pid, s.bytes, s.bytes.data()}); });
  return out;
}

TEST(SectionStore, KeepsTheOrderAndHoldsEachDistinctSectionOnce) {
  const Bytes pat{0x00, 0xB0, 0x0D, 0x7E, 0xD0, 0xC1, 0x00, 0x00};
  const Bytes nit{0x40, 0xF0, 0x10, 0x7F, 0xE1, 0xC3, 0x00, 0x00};
  SectionStore store;
  EXPECT_TRUE(store.empty());
  for (int round = 0; round < 1000; ++round) {
    store.add(0x0000, pat);
    store.add(0x0010, nit);
  }
  EXPECT_EQ(store.size(), 2000u);
  EXPECT_EQ(store.distinct(), 2u);
  const std::vector<Seen> seen = sequence(store);
  ASSERT_EQ(seen.size(), 2000u);
  for (size_t k = 0; k < seen.size(); ++k) {
    EXPECT_EQ(seen[k].pid, k % 2 == 0 ? 0x0000 : 0x0010) << k;
    EXPECT_EQ(seen[k].bytes, k % 2 == 0 ? pat : nit) << k;
  }
  // The repeats are the one held copy.
  EXPECT_EQ(seen[0].data, seen[1998].data);
}

// What tells sections apart: the PID and every byte. The same table, extension,
// version and number with other bytes (a time table, a multiplexer that
// changed a table without a new version) is a section of its own; so is the
// same section on another PID, or one that is a prefix of another.
TEST(SectionStore, TellsSectionsApartByPidAndEveryByte) {
  const Bytes tot{0x73, 0x70, 0x07, 0xE6, 0x5A, 0x12, 0x00, 0x00};
  const Bytes tot_later{0x73, 0x70, 0x07, 0xE6, 0x5A, 0x12, 0x00, 0x05};
  const Bytes shorter{0x73, 0x70, 0x07, 0xE6, 0x5A, 0x12, 0x00};
  struct Case {
    const char* what;
    uint16_t pid;
    Bytes bytes;
    size_t distinct_after;
  };
  const Case cases[] = {
      {"first", 0x14, tot, 1},
      {"the same again", 0x14, tot, 1},
      {"one byte differs", 0x14, tot_later, 2},
      {"another PID", 0x15, tot, 3},
      {"a prefix of the first", 0x14, shorter, 4},
      {"the first once more", 0x14, tot, 4},
  };
  SectionStore store;
  for (const Case& c : cases) {
    store.add(c.pid, c.bytes);
    EXPECT_EQ(store.distinct(), c.distinct_after) << c.what;
  }
  const std::vector<Seen> seen = sequence(store);
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t k = 0; k < seen.size(); ++k) {
    EXPECT_EQ(seen[k].pid, cases[k].pid) << cases[k].what;
    EXPECT_EQ(seen[k].bytes, cases[k].bytes) << cases[k].what;
  }
}

}  // namespace
