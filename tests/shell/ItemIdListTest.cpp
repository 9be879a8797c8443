#include "shell/ShlObj.h"

#include <cstring>
#include <string>
#include <vector>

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

// A notification's path, read without the trip through UTF-16, is what the shell's wide name gives
// back through WideToString, byte for byte, whatever the bytes: UTF-8 or not, outside the BMP or
// not, and what only looks like the stand-ins the wide name uses for bytes.
TEST(ItemIdList, ANotificationsPathIsTheBytesItsWideNameGivesBack) {
  const std::string names[] = {
      "plain",
      "caf\xC3\xA9",       // U+00E9
      "\xF0\x9F\x98\x80",  // U+1F600, outside the BMP
      "\xF4\x8F\xBF\xBF",  // U+10FFFF, the last there is
      "\xEF\xBF\xBD",      // U+FFFD itself
      "caf\xE9",           // Latin-1
      "\xFF\xFE",          // bytes no UTF-8 has
      "\x80",              // a continuation alone
      "\xC3",              // a lead byte alone
      "\xE2\x82",          // cut short
      "\xF0\x9F\x98",      // a character outside the BMP cut short
      "\xC0\xAF",          // an overlong '/'
      "\xED\xA0\x80",      // an encoded high surrogate
      "\xED\xB2\x80",      // an encoded U+DC80, the stand-in for the byte 0x80
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xC3\xA9\xC3\x28",  // a character, then a lead byte before ASCII
      "\x01\x7F\t\n",      // control characters
  };
  std::string longPath;
  for (int i = 0; i < 300; ++i) longPath += "/\xF0\x9F\x98\x80-\xFF-" + std::to_string(i);
  std::vector<std::string> paths = {"/", longPath};
  for (const std::string& name : names) {
    paths.push_back("/" + name);
    paths.push_back("/tmp/" + name);
    paths.back().append("/").append(name).append(".txt");
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path.substr(0, 40));
    PIDLIST_ABSOLUTE pidl = ILCreateFromPathA(path.c_str());
    ASSERT_NE(pidl, nullptr);
    PWSTR wide = nullptr;
    ASSERT_EQ(SHGetNameFromIDList(pidl, SIGDN_FILESYSPATH, &wide), S_OK);
    std::string throughWide;
    EXPECT_TRUE(WideToString(wide, throughWide));
    CoTaskMemFree(wide);
    EXPECT_EQ(ItemPathOf(pidl), path);
    EXPECT_EQ(ItemPathOf(pidl), throughWide);
    ILFree(pidl);
  }
  EXPECT_EQ(ItemPathOf(nullptr), "");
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
