// The unit before the program has a main form: the host has no parent window yet.
#include <gtest/gtest.h>

#include "TestMainForm.h"
#include "Wendrel.h"

namespace {

TEST(WendrelWithoutMainForm, SwitchingOnFailsAfterTheParseAndLeavesTheWatchOff) {
  ASSERT_EQ(Application->MainForm(), nullptr);
  WendrelUnit unit;
  TempDir dir;
  TWendrel watch(nullptr);
  watch.SetFolder(dir.Path());
  try {
    watch.SetActive(true);
    ADD_FAILURE() << "no exception";
  } catch (const EInvalidOperation& e) {
    EXPECT_EQ(e.Message(), "Control '' has no parent window");
  }
  EXPECT_FALSE(watch.Active());
  // A folder that cannot be parsed fails before the window is asked for.
  watch.SetFolder(dir / "missing");
  EXPECT_THROW(watch.SetActive(true), EOleSysError);
}

TEST(WendrelWithoutMainForm, TheRealShellProvidesBothEntryPoints) {
  WendrelUnit unit;
  EXPECT_NE(Wendrel::RegisterEntryPoint(), nullptr);
  EXPECT_NE(Wendrel::DeregisterEntryPoint(), nullptr);
#if defined(_WIN32)
  // The system's own exports, not copies.
  const HMODULE shell = LoadLibraryA("shell32.dll");
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(Wendrel::RegisterEntryPoint()),
            reinterpret_cast<void*>(GetProcAddress(shell, "SHChangeNotifyRegister")));
  EXPECT_EQ(reinterpret_cast<void*>(Wendrel::DeregisterEntryPoint()),
            reinterpret_cast<void*>(GetProcAddress(shell, "SHChangeNotifyDeregister")));
  FreeLibrary(shell);
#else
  EXPECT_EQ(ModuleReferenceCount("shell32.dll"), 0);
#endif
}

}  // namespace
