// Waiting for the component's reports without a quiet period: a change made after the others,
// whose report proves that everything made before it has been reported too.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "Loop.h"
#include "Wendrel.h"
#if defined(_WIN32)
#include "shell/ShlObj.h"
#endif

// A second component on a folder of its own. The shell hands every registration's notifications
// to the GUI thread through one queue in the order the changes were made, so once the fence's
// change has been raised, whatever the watched component had coming has been raised before it.
// Waiting a fixed while instead passes falsely on a machine slow enough that a late report comes
// after the wait.
class ComponentFence {
 public:
  // `folder` is the fence's own, outside every folder a test watches, and lives as long as this.
  explicit ComponentFence(const std::string& folder)
      : FFolder(folder), FWatch(new TWendrel(nullptr)) {
    FWatch->SetFolder(FFolder);
    FWatch->SetOnChange(TNotifyEvent([this](TObject*) { ++FRaised; }));
    FWatch->SetActive(true);
  }

  // Makes the fence's change and runs the loop until the fence has been raised for it; false if it
  // never was.
  [[nodiscard]] bool Pass(int timeoutMs = 20000) {
    const int before = FRaised;
    const std::string name = FFolder + "/fence-" + std::to_string(++FPassed);
    // Made empty: one notification, its creation. A write as well would give a second one that can
    // come after this pass is over and pass the next fence before what that one waits for.
    { std::ofstream fence(name); }
#if defined(_WIN32)
    // The system's shell learns of a change from whoever made it, and tells a watch of the folder
    // alone about the folder itself everywhere (Wine not about the entries in it).
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHA | SHCNF_FLUSH, FFolder.c_str(), nullptr);
#endif
    return RunLoopUntil([&] { return FRaised > before; }, timeoutMs);
  }

 private:
  std::string FFolder;
  std::unique_ptr<TWendrel> FWatch;
  int FRaised = 0;
  int FPassed = 0;
};
