// The Win32 back end's twin of wendrel-bench-log-paint, run under Wine: a read-only memo the size
// of the program's log gets a line per posted message from a second thread at a steady pace, as a
// single writer's changes reach the window. Measured: the GUI thread's CPU time over the burst
// divided by its lines, and the log's paints. Prints one JSON line.
//   wendrel-bench-log-paint.exe [lines=5000] [gap_us=200] [width=496] [long=0]
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "LogPaintSupport.h"
#include "vcl/ComObj.h"

namespace {

constexpr UINT kAddLine = WM_USER + 1;
constexpr UINT_PTR kLookTimer = 1;

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double ThreadCpuMs() {
  FILETIME created, exited, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user);
  auto ms = [](FILETIME t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                               t.dwLowDateTime) /
           1e4;
  };
  return ms(kernel) + ms(user);
}

// A hidden windowed control that adds a line per posted message, as the program's window does
// per notification.
class TLineHost : public TWinControl {
  VCL_DECLARE_CLASS
 public:
  TLineHost(TComponent* owner, TMemo* memo, std::string text)
      : TWinControl(owner), Memo(memo), Text(std::move(text)) {}
  TMemo* Memo;
  std::string Text;
  std::atomic<long> Added{0};

 private:
  void AddLine(TMessage&) {
    Memo->Lines()->Add(Text);
    ++Added;
  }
  void Look(TMessage&) {}
};

const TClassInfo& TLineHost::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo i;
    i.ClassName = "TLineHost";
    i.Parent = &TWinControl::StaticClass();
    i.MessageHandlers = {{kAddLine, InvokeMessageHandler<TLineHost, &TLineHost::AddLine>},
                         {WM_TIMER, InvokeMessageHandler<TLineHost, &TLineHost::Look>}};
    return i;
  }();
  return info;
}

}  // namespace

int main(int argc, char** argv) {
  const log_paint::Options options = log_paint::ReadOptions(argc, argv);
  TClassLibraryScope classLibrary(argc, argv);
  Application->Initialize();

  TMemo* memo = nullptr;
  const std::unique_ptr<TForm> form = log_paint::MakeLogForm(options, memo);
  auto* host =
      new TLineHost(form.get(), memo,
                    log_paint::LineText(options, "C:\\Users\\user\\projects\\wendrel",
                                        "\\build\\win32\\tests\\component\\fixtures\\deep"));
  host->SetParent(form.get());
  host->SetVisible(false);
  form->Show();
  const HWND log = memo->Handle();
  const HWND target = host->Handle();
  SetTimer(target, kLookTimer, 5, nullptr);

  long paints = 0;
  double lastPaint = NowMs();
  // The loop until `done`, paints of the log counted as they are taken from the queue.
  auto runUntil = [&](auto done) {
    MSG msg;
    while (!done() && GetMessageA(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == WM_PAINT && msg.hwnd == log) {
        ++paints;
        lastPaint = NowMs();
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  };
  const double settle = NowMs();
  runUntil([&] { return NowMs() - settle > 300; });

  const long paintsBefore = paints;
  const double cpuStart = ThreadCpuMs();
  const double wallStart = NowMs();
  std::thread writer =
      log_paint::StartWriter(options, [target] { PostMessageA(target, kAddLine, 0, 0); });
  // Until the last line is in and the log has been quiet for a while: what the burst left to
  // paint is counted too.
  runUntil([&] { return host->Added.load() == options.Lines && NowMs() - lastPaint > 100; });
  const double cpuMs = ThreadCpuMs() - cpuStart;
  const double wallMs = NowMs() - wallStart;
  writer.join();
  log_paint::Print(options, "ours-win32", cpuMs, wallMs, paints - paintsBefore, "");
  return 0;
}
