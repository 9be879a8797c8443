// wendrel-watch, the component's second host: a command for scripts and terminals that prints one
// record per notification. This folder is written like demo/, in the class library's terms; what
// the operating system alone offers (signals, standard output) is in WatchProcess.
//
// This part: the command line, the records and the holding of records until their file is quiet,
// with nothing that touches the system (local time aside).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "Wendrel.h"

// The kinds a record can name, as bits by TWendrelNotifyKind's ordinals.
constexpr unsigned kAllWatchKinds = (1u << (nkFolderUpdated + 1)) - 1;

// A length of time as a command line gives it: whole seconds and what is left in nanoseconds,
// wide enough for any number of seconds the system's clock counts.
struct TWatchSpan {
  std::int64_t Seconds = 0;
  std::int32_t Nanoseconds = 0;
  bool IsZero() const { return Seconds == 0 && Nanoseconds == 0; }
  bool operator==(const TWatchSpan&) const = default;
};

// One of --exclude and --exclude-from: a pattern, or the name of a file of them ("-" for standard
// input).
struct TWatchExclude {
  bool FromFile = false;
  std::string Text;
};

// One piece of --format: text as it stands, or what a conversion stands for.
enum TWatchFormatField { wfText, wfKind, wfPath, wfNewPath, wfTime };
struct TWatchFormatPiece {
  TWatchFormatField Field = wfText;
  std::string Text;  // wfText only
};

struct TWatchOptions {
  std::vector<std::string> Folders;  // as given, in order
  std::string FromFile;              // --from-file; "-" for standard input; empty: none
  bool Recursive = false;
  bool Json = false;
  bool NulEnded = false;            // -0: records, and the folders of --from-file
  bool Quiet = false;               // -q: no ready line
  int ReadyFd = -1;                 // --ready-fd; -1: the ready line on standard error
  unsigned Kinds = kAllWatchKinds;  // --events
  std::uint64_t Count = 0;          // --count; 0: no limit
  TWatchSpan Timeout;               // --timeout; zero: none
  std::int64_t SettleMs = 0;        // --settle; 0: nothing is held
  bool Formatted = false;           // --format given
  std::vector<TWatchFormatPiece> Format;
  std::string TimeFormat;  // --time-format; empty: ISO 8601 in UTC with microseconds
  // --exclude and --exclude-from in the order given: a later pattern wins over an earlier one.
  std::vector<TWatchExclude> Excludes;
  bool GitIgnore = false;  // --gitignore
  bool Help = false;
  bool Version = false;
};

// Reads the arguments that follow the program's name. False, with `error` saying what is wrong
// (one line, without the program's name), for a usage error. A command line that names no folder
// is one only without --from-file, whose folders the caller reads (ReadFolderList) and adds.
bool ParseWatchOptions(const std::vector<std::string>& Args, TWatchOptions& Options,
                       std::string& Error);
// The folders in the bytes of a --from-file: one a line, or ended by NULs; empty ones left out.
std::vector<std::string> SplitFolderList(const std::string& Bytes, bool NulEnded);

// The patterns that --exclude and --exclude-from give, in their order: each file's lines read
// through `Read` (a file's bytes, or false with the system's reason) and split as git splits a
// .gitignore. False with Error naming the file that could not be read, and why.
using TWatchFileReader =
    std::function<bool(const std::string& Path, std::string& Bytes, std::string& Error)>;
bool WatchExcludePatterns(const std::vector<TWatchExclude>& Excludes, const TWatchFileReader& Read,
                          std::vector<std::string>& Patterns, std::string& Error);

std::string WatchUsage();
std::string WatchVersion();

// "Watching 3 folders."
std::string WatchReadyLine(std::size_t Folders);

// The kind's name in a record and in --events: "created", "folder-renamed", ...
const char* WatchKindName(TWendrelNotifyKind Kind);

// One record, ended as the options say: tab-separated kind, path and (for a rename) new path, a
// JSON object whose strings carry each byte that is not UTF-8 as the escape \udcXX (XX the byte),
// so the exact name can be had back, or what --format makes of it. `MicrosecondsSinceEpoch` is
// the record's time (UTC).
std::string FormatWatchRecord(const TWendrelNotification& Notification,
                              const TWatchOptions& Options, std::int64_t MicrosecondsSinceEpoch);
// Whether a record shows its time, so that it need be taken at all.
bool WatchRecordsShowTime(const TWatchOptions& Options);

// The time as --time-format says (strftime's conversions, in the C locale, in local time), or,
// for an empty format, as ISO 8601 in UTC with microseconds: 2026-12-18T22:45:01.123456Z.
std::string FormatWatchTime(const std::string& TimeFormat, std::int64_t MicrosecondsSinceEpoch);

// A JSON string literal of the 8-bit text, quotes included, with the escape above.
std::string JsonString(const std::string& Text);

// What is left of a timeout `Elapsed` after its start, as one wait no longer than a day (so that
// no clock's arithmetic overflows, whatever the timeout); false once the time is up.
bool WatchTimeLeft(const TWatchSpan& Timeout, std::chrono::nanoseconds Elapsed,
                   std::chrono::nanoseconds& Wait);

// --settle: holds the updated and attributes records of each path until the path has been quiet
// for the given time, then gives them once each; a file renamed onto a path is one more update
// of that path. Any other record of a path, or of a folder above it, first gives what is held for
// it, so that the order of a path's records stays as it was. Holds only paths with a record
// waiting.
class TWatchSettler {
 public:
  using TClock = std::chrono::steady_clock;
  // Takes each record that is given, with its time.
  using TGive = std::function<void(const TWendrelNotification& Notification, std::int64_t Micros)>;

  // Kinds: what the records may show; held kinds outside it are never held at all.
  TWatchSettler(std::chrono::milliseconds Quiet, unsigned Kinds, TGive Give);

  // One notification at `Now` (its record's time `Micros`): held, or given with what it must
  // follow.
  void Take(const TWendrelNotification& Notification, TClock::time_point Now, std::int64_t Micros);
  // Gives what has been quiet for long enough by `Now`.
  void Release(TClock::time_point Now);
  // Gives everything held, oldest first.
  void ReleaseAll();
  // When the next path is due at the earliest, if anything is held.
  bool NextDue(TClock::time_point& Due) const;
  std::size_t Held() const { return FByPath.size(); }

 private:
  struct THeld {
    const std::string* Path;  // its key in FByPath
    unsigned Kinds;           // held kinds, as bits
    bool AttributesFirst;
    LONG Events[2];  // the shell's event values of the last updated and attributes
    std::int64_t Micros;
    TClock::time_point Last;
  };
  using TByTime = std::list<THeld>;

  void Hold(const std::string& Path, TWendrelNotifyKind Kind, LONG Event, TClock::time_point Now,
            std::int64_t Micros);
  void Give(TByTime::iterator Held);
  void GivePath(const std::string& Path);
  void GiveBelow(const std::string& Above);

  TClock::duration FQuiet;
  unsigned FKinds;
  TGive FGive;
  TByTime FByTime;                                   // least recently touched first
  std::map<std::string, TByTime::iterator> FByPath;  // ordered, for the paths below a folder
};
