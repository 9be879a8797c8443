// What the log costs the GUI thread while notifications arrive one at a time: a read-only memo
// the size of the program's log, shown on the offscreen platform, gets a line per posted event
// from a second thread at a steady pace, as a single writer's changes reach the window. Measured:
// the GUI thread's own CPU time over the burst divided by its lines, the paints of the log, and
// how long a single line after a quiet while takes to be painted. Prints one JSON line.
//   wendrel-bench-log-paint [lines=5000] [gap_us=200] [width=496] [long=0]
// `long=1` gives lines that wrap at the default width (a deep folder, as a real one may be).
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "LogPaintSupport.h"
#include "vcl/ComObj.h"
#include "vcl/qt/QtSupport.h"

namespace {

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Counts the paints of the log's rows, and notes when the last one came.
class PaintCounter final : public QObject {
 public:
  long Paints = 0;
  QElapsedTimer SinceLast;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      ++Paints;
      SinceLast.start();
    }
    return QObject::eventFilter(watched, e);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const log_paint::Options options = log_paint::ReadOptions(argc, argv);
  // Before any thread is started.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);  // NOLINT(concurrency-mt-unsafe)
  int qtArgc = 1;
  TClassLibraryScope classLibrary(qtArgc, argv);
  Application->Initialize();

  TMemo* memo = nullptr;
  const std::unique_ptr<TForm> form = log_paint::MakeLogForm(options, memo);
  form->Show();
  auto* edit = static_cast<QPlainTextEdit*>(ControlWidget(memo));
  QWidget* log = edit->findChild<QWidget*>("log");
  QWidget* rows = log ? log->findChild<QWidget*>("qt_scrollarea_viewport") : nullptr;
  if (!rows) {
    std::fprintf(stderr, "log-paint: the memo has no log view\n");
    return 1;
  }
  PaintCounter counter;
  rows->installEventFilter(&counter);

  const std::string text =
      log_paint::LineText(options, "/home/user/projects/wendrel",
                          "/build/default/tests/component/fixtures/deep/folder");
  std::atomic<long> added{0};
  auto addLine = [&] {
    memo->Lines()->Add(text);
    ++added;
  };

  // The loop runs until `done`, looked at every few milliseconds (a timer, not a spin: the loop's
  // own time is what is measured).
  auto runUntil = [](const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (done()) loop.quit();
    });
    poll.start(2);
    loop.exec();
  };
  QElapsedTimer clock;
  clock.start();
  // Settle: the window painted once, then a quiet while.
  runUntil([&] { return clock.elapsed() > 300; });

  // A single line after a quiet while: how long until its row is painted.
  auto singleLine = [&] {
    const long before = counter.Paints;
    counter.SinceLast.invalidate();
    QElapsedTimer single;
    single.start();
    addLine();
    runUntil([&] { return counter.Paints > before || single.elapsed() > 2000; });
    return counter.Paints > before
               ? static_cast<double>(single.nsecsElapsed() - counter.SinceLast.nsecsElapsed()) / 1e6
               : -1.0;
  };
  const double firstMs = singleLine();
  runUntil([&] { return clock.elapsed() > 600; });

  // The burst: one line per posted event, from another thread at a steady pace.
  const long paintsBefore = counter.Paints;
  const double cpuStart = ThreadCpuMs();
  QElapsedTimer wall;
  wall.start();
  std::thread writer = log_paint::StartWriter(
      options, [&] { QMetaObject::invokeMethod(qApp, addLine, Qt::QueuedConnection); });
  // Until the last line is in and the log has been quiet for a while: what the burst left to
  // paint is counted too.
  runUntil([&] { return added.load() == options.Lines + 1 && counter.SinceLast.elapsed() > 100; });
  const double cpuMs = ThreadCpuMs() - cpuStart;
  const double wallMs = static_cast<double>(wall.nsecsElapsed()) / 1e6;
  writer.join();
  const long paints = counter.Paints - paintsBefore;
  // And once more after the burst, with the font and the rows about the end already laid out.
  clock.restart();
  runUntil([&] { return clock.elapsed() > 200; });
  const double afterMs = singleLine();
  log_paint::Print(options, "ours", cpuMs, wallMs, paints,
                   ", \"first_line_paint_ms\": " + std::to_string(firstMs) +
                       ", \"single_line_paint_ms\": " + std::to_string(afterMs));
  return 0;
}
