// A host that shows no window, started where there is no display at all: the class library comes
// up without looking for one, a message posted from another thread arrives through the loop, and
// a form can be made and shown without a display appearing anywhere.
//
//   HeadlessHost    exit 0 passed, else failed (what went wrong on standard error)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "vcl/ComObj.h"
#include "vcl/Forms.h"
#include "vcl/SysUtils.h"
#include "win/Windows.h"

namespace {

int Fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  return 1;
}

class TCounter final : public WindowProcedure {
 public:
  LRESULT WindowProc(HWND, UINT msg, WPARAM wParam, LPARAM) override {
    if (msg == WM_USER) Received += static_cast<int>(wParam);
    return 0;
  }
  int Received = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM"))
    return Fail("run it with neither DISPLAY, WAYLAND_DISPLAY nor QT_QPA_PLATFORM set");
  TClassLibraryScope classLibrary(argc, argv);
  Application->InitializeWithoutDisplay();
  if (Application->ShowsWindows()) return Fail("a host without a display shows windows");

  TCounter counter;
  HWND window = CreateWindowHandle(&counter, nullptr);
  std::thread poster([window] { PostMessageA(window, WM_USER, 7, 0); });
  poster.join();
  for (int i = 0; i < 100000 && counter.Received == 0; ++i) Application->ProcessMessages();
  DestroyWindow(window);
  if (counter.Received != 7) return Fail("the posted message did not arrive through the loop");

  // A console host's form holds its components; showing it shows nothing anywhere.
  auto* form = new TForm(Application);
  form->Show();
  if (Application->ShowsWindows()) return Fail("a form of a host without a display was shown");
  std::printf("passed\n");
  return 0;
}
