// What the watch component and the program take from the shell, the same on both platforms: the
// entry points' types with the system's calling convention, the desktop folder parsing a folder's
// name from a buffer it may write to, and the path of the list it gives back.
#include <filesystem>
#include <random>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "shell/ShlObj.h"

namespace {

// Through a pointer of the wrong calling convention each call would leave the stack off.
static_assert(std::is_same_v<PFN_SHChangeNotifyRegister, decltype(&SHChangeNotifyRegister)>);
static_assert(std::is_same_v<PFN_SHChangeNotifyDeregister, decltype(&SHChangeNotifyDeregister)>);
static_assert(sizeof(WCHAR) == 2, "a UTF-16 unit on both platforms");

class ShellInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device random;
    for (int attempt = 0; folder.empty() && attempt < 100; ++attempt) {
      const std::filesystem::path candidate = base / ("wendrel-shell-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) folder = candidate.string();
    }
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(SHGetDesktopFolder(desktop.ReleaseAndGetAddressOf()), S_OK);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // Parses `name` as the component does: from a UTF-16 copy of its own.
  HRESULT Parse(const std::string& name, ItemIdListPtr& list) {
    std::basic_string<WCHAR> text = StringToWide(name);
    ULONG eaten = 0, attributes = 0;
    PIDLIST_RELATIVE pidl = nullptr;
    const HRESULT hr =
        desktop->ParseDisplayName(nullptr, nullptr, text.data(), &eaten, &pidl, &attributes);
    list.reset(pidl);
    return hr;
  }

  std::string folder;
  ComPtr<IShellFolder> desktop;
};

TEST_F(ShellInterface, AFolderParsesToAListWhosePathIsThatFolder) {
  ItemIdListPtr list;
  ASSERT_EQ(Parse(folder, list), S_OK);
  ASSERT_TRUE(list);
  // The buffer the program gives the shell: MAX_PATH characters and the terminating zero.
  char path[MAX_PATH + 1];
  ASSERT_TRUE(SHGetPathFromIDListA(list.get(), path));
  EXPECT_EQ(std::filesystem::path(path), std::filesystem::path(folder));
}

TEST_F(ShellInterface, AFolderThatDoesNotExistFailsWithATextAndNoList) {
  ItemIdListPtr list;
  const HRESULT hr = Parse((std::filesystem::path(folder) / "missing").string(), list);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_FALSE(list);
  EXPECT_FALSE(HResultText(hr).empty());
}

TEST_F(ShellInterface, BothEntryPointsAreExportedByNameFromTheShellsLibrary) {
  const HMODULE shell = LoadLibraryA("shell32.dll");
  ASSERT_NE(shell, nullptr);
  EXPECT_NE(GetProcAddress(shell, "SHChangeNotifyRegister"), nullptr);
  EXPECT_NE(GetProcAddress(shell, "SHChangeNotifyDeregister"), nullptr);
  EXPECT_TRUE(FreeLibrary(shell));
}

}  // namespace
