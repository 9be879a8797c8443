// Shared by the suites that run the change-notification service stepped on the simulated kernel.
#pragma once

#include <QCoreApplication>

#include "SimKernel.h"
#include "shell/linux/changenotify/Service.h"

namespace cn {

// Steps the service until the kernel has nothing more for it, twice, with the clock moved past a
// lone first half's wait in between, then dispatches what it posted.
inline void SettleStepped(changenotify::Service& svc, sim::SimKernel& k) {
  for (int round = 0; round < 2; ++round) {
    while (svc.step()) {
    }
    k.advance(20000000);
  }
  QCoreApplication::processEvents();
}

}  // namespace cn
