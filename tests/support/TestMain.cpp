// Every suite runs with a real QApplication on the offscreen platform (unless a display is asked
// for), so widgets, timers and the loop behave as they do in the program. On Windows the system
// itself is the platform: nothing to start.
#if !defined(_WIN32)
#include <QApplication>
#endif

#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#if defined(_WIN32)
  return RUN_ALL_TESTS();
#else
  // Listing the tests (as the build does, to register them) runs none: the toolkit is not
  // started for it, nor heard from.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // Before any thread is started.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
#endif
}
