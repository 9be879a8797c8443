// What one notification costs the GUI thread, step by step, so that a case that misses its target
// can be traced to the step that spends the time: the posted message and its dispatch, the clock,
// the date text, the log line's text, and Lines.Add.
#include <benchmark/benchmark.h>

#include <string>

#include "vcl/Classes.h"
#include "vcl/SysUtils.h"
#include "win/Windows.h"

namespace {

void BM_Now(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Now());
}
BENCHMARK(BM_Now);

void BM_DateTimeToStr(benchmark::State& state) {
  const TDateTime now = Now();
  for (auto _ : state) benchmark::DoNotOptimize(DateTimeToStr(now));
}
BENCHMARK(BM_DateTimeToStr);

// The line the program's handler writes, as it builds it.
void BM_LogLineText(benchmark::State& state) {
  const std::string folder = "/home/user/projects/wendrel";
  for (auto _ : state)
    benchmark::DoNotOptimize("Content of \"" + folder + "\" was changed at " +
                             DateTimeToStr(Now()));
}
BENCHMARK(BM_LogLineText);

void BM_StringsAdd(benchmark::State& state) {
  const std::string line =
      "Content of \"/home/user/projects/wendrel\" was changed at 12.03.2024 14:10:07";
  TStringList lines;
  for (auto _ : state) benchmark::DoNotOptimize(lines.Add(line));
}
BENCHMARK(BM_StringsAdd);

class CountingWindow final : public WindowProcedure {
 public:
  LRESULT WindowProc(HWND, UINT, WPARAM, LPARAM) override { return ++Calls; }
  long Calls = 0;
};

// A batch of posted messages, as the reader thread posts them during a burst, then dispatched.
void BM_PostAndDispatch(benchmark::State& state) {
  CountingWindow proc;
  HWND hwnd = CreateWindowHandle(&proc, nullptr);
  const int batch = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) PostMessageA(hwnd, WM_USER, 0, 0);
    DispatchPostedMessages();
  }
  DestroyWindow(hwnd);
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostAndDispatch)->Arg(1)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
