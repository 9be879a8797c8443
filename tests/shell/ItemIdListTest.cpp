/*
 * Builds item id lists from paths and by hand, then checks the path, size and bytes they read back
 * as. A list is a run of records, each a two-byte length that counts itself and then a name, and a
 * zero length ends it. Whatever a test creates, clones or allocates it hands to ILFree.
 */
#include "shell/ShlObj.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(ItemIdList, PathsRoundTripWithAnyBytesInTheirNames) {
  struct Case {
    std::string path, back;
    // "//a///bc/" needs 3 bytes for "a", 4 for "bc" and 2 for the end: 9.
    UINT size;  // ending record included
  } cases[] = {
      {"/", "/", 2},
      {"/a", "/a", 2 + 3},
      {"//a///bc/", "/a/bc", 2 + 3 + 4},
      {"/line\nbreak/\xFF\xFEnot-utf8", "/line\nbreak/\xFF\xFEnot-utf8", 2 + 12 + 12},
      {"/" + std::string(0xFFFF - 2, 'n'), "/" + std::string(0xFFFF - 2, 'n'), 2 + 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    PIDLIST_ABSOLUTE pidl = ILCreateFromPathA(c.path.c_str());
    ASSERT_NE(pidl, nullptr);
    EXPECT_EQ(ILPathOf(pidl), c.back);
    EXPECT_EQ(ILGetSize(pidl), c.size);
    PIDLIST_ABSOLUTE copy = ILClone(pidl);
    // Freed before the copy is read, so the copy has to own its bytes.
    ILFree(pidl);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ILPathOf(copy), c.back);
    ILFree(copy);
  }
}

TEST(ItemIdList, RefusesWhatNoListCanHold) {
  EXPECT_EQ(ILCreateFromPathA(nullptr), nullptr);
  EXPECT_EQ(ILCreateFromPathA(""), nullptr);
  EXPECT_EQ(ILCreateFromPathA("relative/a"), nullptr);
  // With its length field this record would take 0x10000 bytes, one more than 16 bits can express.
  EXPECT_EQ(ILCreateFromPathA(("/" + std::string(0xFFFF - 1, 'n')).c_str()), nullptr);
  EXPECT_EQ(ILClone(nullptr), nullptr);
  EXPECT_EQ(ILGetSize(nullptr), 0u);
  EXPECT_EQ(ILPathOf(nullptr), "");
  ILFree(nullptr);
}

TEST(ItemIdList, AListBuiltByHandReadsAsItsRecords) {
  // Two records, "ab" and "c", then the ending record: the layout every holder of a list relies on.
  const BYTE raw[] = {4, 0, 'a', 'b', 3, 0, 'c', 0, 0};
  auto* pidl = static_cast<PIDLIST_ABSOLUTE>(CoTaskMemAlloc(sizeof raw));
  std::memcpy(pidl, raw, sizeof raw);
  EXPECT_EQ(ILPathOf(pidl), "/ab/c");
  EXPECT_EQ(ILGetSize(pidl), sizeof raw);
  PIDLIST_ABSOLUTE made = ILCreateFromPathA("/ab/c");
  EXPECT_EQ(std::memcmp(made, raw, sizeof raw), 0);
  ILFree(made);
  ILFree(pidl);
}

}  // namespace
