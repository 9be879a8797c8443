// Suites that use the class library start it as the program does: the class library's scope,
// then Application->Initialize; on Qt on the offscreen platform unless a display is asked for.
#include <cstdlib>

#include <gtest/gtest.h>

#include "vcl/ComObj.h"
#include "vcl/Forms.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifndef _WIN32
  // Before any thread is started.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
  TClassLibraryScope classLibrary(argc, argv);
  Application->Initialize();
  return RUN_ALL_TESTS();
}
