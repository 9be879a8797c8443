// The Win32 back end's log case, run under Wine: a million lines added in bursts to a read-only
// memo while its window is shown, as the Linux log case does, a burst per turn of the loop. A 16 ms
// timer measures how long the loop is kept from its other work; the case ends once the view holds
// the last line.
//   wendrel-bench-memo.exe [lines=1000000] [burst=1000]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vcl/ComObj.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/win32/LogView.h"

namespace {

constexpr UINT_PTR kFrameTimer = 1;
constexpr UINT kFrameMs = 16;

double NowMs() {
  static const double perMs = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart) / 1000.0;
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / perMs;
}

// A hidden windowed control that adds a burst per posted message, as the program's host adds a
// line per notification, and takes the frame timer's ticks.
class TBurstHost : public TWinControl {
  VCL_DECLARE_CLASS
 public:
  TBurstHost(TComponent* owner, TMemo* memo, long total, long burst)
      : TWinControl(owner), Memo(memo), Total(total), Burst(burst) {}

  TMemo* Memo;
  long Total, Burst, Added = 0;
  double StartMs = 0, AddedMs = 0, ShownMs = 0, LastFrameMs = 0, WorstLateMs = 0;
  long Frames = 0;
  bool Done = false;
  std::vector<std::string> Texts;

  void Start() {
    for (int i = 0; i < 16; ++i)
      Texts.push_back("Content of \"C:\\Users\\user\\projects\\wendrel\\folder-" +
                      std::to_string(i) +
                      "\" was changed at 12.03.2024 14:" + std::to_string(10 + i) + ":07");
    SetTimer(Handle(), kFrameTimer, kFrameMs, nullptr);
    StartMs = LastFrameMs = NowMs();
  }

  // One burst per turn of the loop that finds nothing waiting, so that the view's update, paints
  // and the timer get their turns between bursts, as between the arrivals of notifications.
  void AddBurst() {
    const double t0 = NowMs();
    TStrings* lines = Memo->Lines();
    for (long i = 0; i < Burst && Added < Total; ++i, ++Added)
      lines->Add(Texts[static_cast<std::size_t>(Added) % Texts.size()]);
    if (Added == Total && AddedMs == 0) AddedMs = NowMs();
    AddingMs += NowMs() - t0;
    CheckShown();
  }
  // Time spent adding lines, the rest of the run being the loop's own (updates, paints, timer).
  double AddingMs = 0;

 private:
  void WMTimer(TMessage&) {
    const double now = NowMs();
    const double late = now - LastFrameMs - kFrameMs;
    if (late > WorstLateMs) WorstLateMs = late;
    LastFrameMs = now;
    ++Frames;
    CheckShown();
  }
  void CheckShown() {
    const LogView* view = LogView::Of(Memo->Handle());
    if (Done || Added < Total || !view || view->RowCount() < Total) return;
    ShownMs = NowMs();
    Done = true;
  }
};

const TClassInfo& TBurstHost::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo i;
    i.ClassName = "TBurstHost";
    i.Parent = &TWinControl::StaticClass();
    i.MessageHandlers = {{WM_TIMER, InvokeMessageHandler<TBurstHost, &TBurstHost::WMTimer>}};
    return i;
  }();
  return info;
}

long Arg(int argc, char** argv, const char* name, long fallback) {
  const std::size_t n = std::strlen(name);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=')
      return std::strtol(argv[i] + n + 1, nullptr, 10);
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const long total = Arg(argc, argv, "lines", 1000000);
  const long burst = Arg(argc, argv, "burst", 1000);
  TClassLibraryScope classLibrary(argc, argv);
  Application->Initialize();
  std::string failure;
  Application->OnException = [&failure](TObject*, const std::exception& e) { failure = e.what(); };

  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(56, 200, 504, 323);
  form->SetCaption("Norlith Wendrel Demo");
  auto* memo = new TMemo(form.get());
  memo->SetParent(form.get());
  memo->SetBounds(0, 53, 496, 238);
  memo->SetAlign(alClient);
  memo->SetReadOnly(true);
  memo->SetScrollBars(ssVertical);
  auto* host = new TBurstHost(form.get(), memo, total, burst);
  host->SetParent(form.get());
  host->SetVisible(false);
  form->Show();
  host->Start();

  MSG msg;
  while (!host->Done && failure.empty()) {
    if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) break;
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } else if (host->Added < host->Total) {
      host->AddBurst();
    } else {
      WaitMessage();
    }
  }
  if (!failure.empty()) {
    std::fprintf(stderr, "memo: %s\n", failure.c_str());
    return 1;
  }
  const double shown = host->ShownMs - host->StartMs, added = host->AddedMs - host->StartMs;
  std::printf(
      "{\"case\": \"log\", \"who\": \"ours-win32\", \"lines\": %ld, \"burst\": %ld, \"add_ms\": "
      "%.1f, "
      "\"shown_ms\": %.1f, \"lines_per_s\": %.0f, \"add_lines_per_s\": %.0f, \"view_lines\": %d, "
      "\"adding_ms\": %.1f, \"worst_pause_ms\": %.1f, \"frames\": %ld}\n",
      total, burst, added, shown, total / (shown / 1000.0), total / (added / 1000.0),
      LogView::Of(memo->Handle())->RowCount(), host->AddingMs, host->WorstLateMs, host->Frames);
  return 0;
}
