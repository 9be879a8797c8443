/*
 * Gives the soak suites one lasting main form, snapshots of the descriptors and inotify watches
 * the process holds, read from /proc/self so that two can be compared, and the run's cycle count.
 */
#include "SoakSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

const TClassInfo& TSoakMainForm::StaticClass() {
  static const TClassInfo info =
      MakeClassInfo("TSoakMainForm", TForm::StaticClass(), &ConstructComponent<TSoakMainForm>);
  return info;
}

TSoakMainForm* SoakMainForm() {
  static TSoakMainForm* form = nullptr;
  // CreateForm fills in the static pointer, so later calls return the same form.
  if (!form) Application->CreateForm(form);
  return form;
}

KernelResources CurrentKernelResources() {
  KernelResources r;
  // The listing's own descriptor is counted every time, so comparisons are unaffected.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++r.Descriptors;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    for (std::string line; std::getline(info, line);)
      if (line.starts_with("inotify wd:")) ++r.InotifyWatches;
  }
  return r;
}

std::string ToString(const KernelResources& r) {
  return std::to_string(r.Descriptors) + " descriptors, " + std::to_string(r.InotifyWatches) +
         " inotify watches";
}

int SoakCycles(int quick) {
  if (const char* s = std::getenv("WENDREL_SOAK_CYCLES")) {
    // atoi yields 0 for text that is no number, so "abc", "0" and "-5" all fall back to quick.
    const int n = std::atoi(s);
    if (n > 0) return n;
  }
  return quick;
}
