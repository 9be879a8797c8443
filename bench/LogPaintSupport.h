// What the two log-paint programs share (wendrel-bench-log-paint on Linux, its twin under Wine):
// their arguments, the memo they drive, the line it gets, the writer that paces the lines, and the
// figures they print.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace log_paint {

struct Options {
  long Lines = 5000;
  long GapUs = 200;
  int Width = 496;
  bool Long = false;
};

inline long Arg(int argc, char** argv, const char* name, long fallback) {
  const std::size_t n = std::strlen(name);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], name, n) == 0 && argv[i][n] == '=')
      return std::strtol(argv[i] + n + 1, nullptr, 10);
  return fallback;
}

inline Options ReadOptions(int argc, char** argv) {
  Options o;
  o.Lines = Arg(argc, argv, "lines", o.Lines);
  o.GapUs = Arg(argc, argv, "gap_us", o.GapUs);
  o.Width = static_cast<int>(Arg(argc, argv, "width", o.Width));
  o.Long = Arg(argc, argv, "long", 0) != 0;
  return o;
}

// A shown form with a read-only memo that fills it, as the program's log does, `Width` wide.
inline std::unique_ptr<TForm> MakeLogForm(const Options& o, TMemo*& memo) {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetBounds(56, 200, o.Width + 8, 323);
  memo = new TMemo(form.get());
  memo->SetParent(form.get());
  memo->SetAlign(alClient);
  memo->SetReadOnly(true);
  memo->SetScrollBars(ssVertical);
  return form;
}

// The program's line for a change in `folder`, which with `Long` is deep enough to wrap.
inline std::string LineText(const Options& o, const std::string& folder,
                            const std::string& deeper) {
  return "Content of \"" + (o.Long ? folder + deeper : folder) +
         "\" was changed at 18.12.2026 22:22:48";
}

// A second thread that calls `post` once for each line, `GapUs` apart, as a single writer's
// changes come.
inline std::thread StartWriter(const Options& o, std::function<void()> post) {
  return std::thread([o, post = std::move(post)] {
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < o.Lines; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(i * o.GapUs));
      post();
    }
  });
}

inline void Print(const Options& o, const char* who, double cpuMs, double wallMs, long paints,
                  const std::string& more) {
  std::printf(
      "{\"case\": \"log-paint\", \"who\": \"%s\", \"lines\": %ld, \"gap_us\": %ld, \"width\": %d, "
      "\"long\": %d, "
      "\"gui_cpu_ms\": %.1f, \"wall_ms\": %.1f, \"gui_us_per_line\": %.2f, \"paints\": %ld%s}\n",
      who, o.Lines, o.GapUs, o.Width, o.Long ? 1 : 0, cpuMs, wallMs,
      cpuMs * 1000.0 / static_cast<double>(o.Lines), paints, more.c_str());
}

}  // namespace log_paint
