#include "FuzzDriver.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FuzzTarget.h"

namespace {

int failures = 0;
constexpr int kMaxReportedFailures = 10;

unsigned EnvNumber(const char* name, unsigned fallback) {
  if (const char* s = std::getenv(name); s && *s)
    return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
  return fallback;
}

class Mutator {
 public:
  Mutator(unsigned seed, const std::vector<std::string>& corpus, std::size_t maxSize)
      : FRng(seed), FCorpus(corpus), FMaxSize(maxSize) {}

  std::string Mutate(std::string s) {
    const int steps = 1 + Below(4);
    // Half the time only changes that keep the lines whole, so that more inputs get past the
    // syntax to what is built from them.
    const bool whole = Below(2) == 0;
    for (int i = 0; i < steps; ++i)
      Step(s, whole ? kFirstWholeLineStep + Below(kSteps - kFirstWholeLineStep) : Below(kSteps));
    if (s.size() > FMaxSize) s.resize(FMaxSize);
    return s;
  }

  const std::string& AnySeed() { return FCorpus[Below(FCorpus.size())]; }
  std::size_t Below(std::size_t n) { return n ? static_cast<std::size_t>(FRng() % n) : 0; }

 private:
  int Below(int n) { return static_cast<int>(Below(static_cast<std::size_t>(n))); }
  std::size_t Pos(const std::string& s) { return Below(s.size() + 1); }

  const std::string& Token() {
    const auto& dict = FuzzDictionary();
    static const std::string none;
    return dict.empty() ? none : dict[Below(dict.size())];
  }

  static constexpr int kSteps = 14;
  static constexpr int kFirstWholeLineStep = 11;

  void Step(std::string& s, int step) {
    static const char kInteresting[] = {
        0, '\n', '\r', '\'', '#', '=', ' ', 0x7F, static_cast<char>(0x80), static_cast<char>(0xFF)};
    switch (step) {
      case 0:  // flip a bit
        if (!s.empty()) s[Below(s.size())] ^= static_cast<char>(1u << Below(8));
        break;
      case 1:  // a byte that matters to parsers
        if (!s.empty()) s[Below(s.size())] = kInteresting[Below(sizeof kInteresting)];
        break;
      case 2: {  // a few random bytes
        std::string bytes(1 + Below(std::size_t{4}), '\0');
        for (char& c : bytes) c = static_cast<char>(FRng());
        s.insert(Pos(s), bytes);
        break;
      }
      case 3:  // a cut
        if (!s.empty()) {
          const std::size_t at = Below(s.size());
          s.erase(at, 1 + Below(std::min<std::size_t>(64, s.size() - at)));
        }
        break;
      case 4:
      case 5:  // a token inserted or put in place of what was there
        if (Below(2) && !s.empty()) {
          const std::size_t at = Below(s.size());
          s.replace(at, 1 + Below(std::min<std::size_t>(8, s.size() - at)), Token());
        } else {
          s.insert(Pos(s), Token());
        }
        break;
      case 6: {  // a piece of the input copied elsewhere in it
        if (s.empty()) break;
        const std::size_t at = Below(s.size());
        const std::string piece =
            s.substr(at, 1 + Below(std::min<std::size_t>(256, s.size() - at)));
        s.insert(Pos(s), piece);
        break;
      }
      case 7: {  // the front of this one with the back of another seed
        const std::string& other = AnySeed();
        s = s.substr(0, Pos(s)) + other.substr(Below(other.size() + 1));
        break;
      }
      case 8:  // cut short
        s.resize(Pos(s));
        break;
      case 9: {  // a piece repeated many times: deep nesting, long names, huge lengths
        if (s.empty()) break;
        const std::size_t at = Below(s.size());
        const std::string piece = s.substr(at, 1 + Below(std::min<std::size_t>(32, s.size() - at)));
        const std::size_t times = 2 + Below(std::size_t{FMaxSize / 2 / piece.size() + 1});
        std::string repeated;
        for (std::size_t i = 0; i < times && repeated.size() < FMaxSize; ++i) repeated += piece;
        s.insert(at, repeated);
        break;
      }
      case 10:  // a run of the same byte
        s.insert(Pos(s), 1 + Below(std::size_t{512}), kInteresting[Below(sizeof kInteresting)]);
        break;
      // Line-sized changes mostly keep a text format well-formed, so they reach past its parser.
      case 11: {  // a line dropped, or repeated
        const auto [begin, end] = Line(s);
        if (Below(2))
          s.erase(begin, end - begin);
        else
          s.insert(begin, s.substr(begin, end - begin));
        break;
      }
      case 12: {  // a line moved elsewhere
        const auto [begin, end] = Line(s);
        const std::string line = s.substr(begin, end - begin);
        s.erase(begin, end - begin);
        s.insert(Line(s).first, line);
        break;
      }
      case 13: {  // what follows an '=' replaced by a token
        const std::size_t eq = s.find('=', Pos(s));
        if (eq == std::string::npos) break;
        const std::size_t eol = s.find('\n', eq);
        s.replace(eq + 1, (eol == std::string::npos ? s.size() : eol) - eq - 1, " " + Token());
        break;
      }
    }
  }

  // The bounds of a random line, its line break included.
  std::pair<std::size_t, std::size_t> Line(const std::string& s) {
    const std::size_t at = Pos(s);
    const std::size_t begin = at == 0 ? 0 : s.rfind('\n', at - 1) + 1;  // npos + 1 is 0
    const std::size_t eol = s.find('\n', at);
    return {begin, eol == std::string::npos ? s.size() : eol + 1};
  }

  std::mt19937_64 FRng;
  const std::vector<std::string>& FCorpus;
  std::size_t FMaxSize;
};

// A crash takes the test down before any report: the input in hand is written out first, so the
// failure can be replayed.
const std::string* current = nullptr;

void WriteAll(const char* s, std::size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(STDERR_FILENO, s, n);
    if (done <= 0) return;
    s += done;
    n -= static_cast<std::size_t>(done);
  }
}

void DumpCurrentInput() {
  if (!current) return;
  static const char kHeader[] = "\nfuzz input in hand when the process died (C-escaped):\n\"";
  WriteAll(kHeader, sizeof kHeader - 1);
  static const char kHex[] = "0123456789ABCDEF";
  for (const char ch : *current) {
    const auto c = static_cast<unsigned char>(ch);
    char buf[4] = {ch};
    std::size_t n = 1;
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      buf[0] = '\\';
      buf[1] = 'x';
      buf[2] = kHex[c >> 4];
      buf[3] = kHex[c & 15];
      n = 4;
    }
    WriteAll(buf, n);
  }
  WriteAll("\"\n", 2);
}

// A sanitizer's report ends the process without a signal, through the death callback of the
// runtime that made it; with gcc, AddressSanitizer and UndefinedBehaviorSanitizer are separate
// libraries with a callback each, so every loaded object that offers one is told.
void OnSanitizerDeath() { DumpCurrentInput(); }

void SetSanitizerDeathCallbacks() {
  using Setter = void (*)(void (*)());
  if (auto set = reinterpret_cast<Setter>(dlsym(RTLD_DEFAULT, "__sanitizer_set_death_callback")))
    set(OnSanitizerDeath);
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void*) {
        if (!info->dlpi_name || !*info->dlpi_name) return 0;
        if (void* lib = dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD)) {
          if (auto set = reinterpret_cast<Setter>(dlsym(lib, "__sanitizer_set_death_callback")))
            set(OnSanitizerDeath);
          dlclose(lib);
        }
        return 0;
      },
      nullptr);
}

extern "C" void OnFatalSignal(int sig) {
  DumpCurrentInput();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void Run(const std::string& input) {
  current = &input;
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  current = nullptr;
}

}  // namespace

void FuzzFailure(const std::string& what, const std::uint8_t* data, std::size_t size) {
  if (++failures > kMaxReportedFailures) return;
  ADD_FAILURE() << what << "\ninput (" << size << " bytes): \"" << EscapedInput(data, size) << "\"";
}

void RunFuzzCampaign(const FuzzCampaign& campaign) {
  std::vector<std::string> corpus;
  std::vector<std::filesystem::path> files;
  // WENDREL_FUZZ_INPUT replays one input (a reported failure) and nothing else.
  const char* replay = std::getenv("WENDREL_FUZZ_INPUT");
  if (replay && *replay) {
    files.push_back(replay);
  } else {
    for (const auto& entry : std::filesystem::directory_iterator(campaign.CorpusFolder))
      if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());  // the same run every time, whatever the directory order
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(corpus.empty()) << "no seeds in " << campaign.CorpusFolder;

  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, OnFatalSignal);
  SetSanitizerDeathCallbacks();

  for (const std::string& seed : corpus) Run(seed);

  const unsigned mutations =
      replay && *replay ? 0
                        : EnvNumber("WENDREL_FUZZ_RUNS", static_cast<unsigned>(campaign.Mutations));
  Mutator mutator(EnvNumber("WENDREL_FUZZ_SEED", campaign.Seed), corpus, campaign.MaxSize);
  std::string last;
  for (unsigned i = 0; i < mutations && failures <= kMaxReportedFailures; ++i) {
    // Now and then the last mutant again, so that changes pile up.
    last = mutator.Mutate(i % 4 == 3 ? last : mutator.AnySeed());
    Run(last);
  }
  ::testing::Test::RecordProperty("inputs", std::to_string(corpus.size() + mutations));
}
