// A watch component on the real shell, as a host program has one: the unit started, the main
// form made, and every change the component raises counted.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "ComponentFence.h"
#include "Loop.h"
#include "TestMainForm.h"
#include "Wendrel.h"

class WatchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    unit = std::make_unique<WendrelUnit>();
    TestMainForm();
    fence = std::make_unique<ComponentFence>(fenceDir.Path());
    watch.reset(new TWendrel(nullptr));
    watch->SetOnChange(TNotifyEvent([this](TObject* sender) {
      EXPECT_EQ(sender, watch.get());
      ++changes;
    }));
  }
  void TearDown() override {
    watch.reset();
    // Whatever the shell still had queued for the host goes by before the unit ends.
    EXPECT_TRUE(fence->Pass()) << "the fence was never raised";
    fence.reset();
    unit.reset();
  }

  // Runs the loop until `n` changes have arrived, then past the fence to see that no more come.
  void ExpectChanges(int n) {
    EXPECT_TRUE(RunLoopUntil([&] { return changes >= n; }, 20000)) << "got " << changes;
    ASSERT_TRUE(fence->Pass()) << "the fence was never raised";
    EXPECT_EQ(changes, n);
    changes = 0;
  }

  TempDir dir;
  TempDir fenceDir;
  std::unique_ptr<WendrelUnit> unit;
  std::unique_ptr<ComponentFence> fence;
  std::unique_ptr<TWendrel> watch;
  int changes = 0;
};
