// wendrel-watch, the component's second host: a command for scripts and terminals that prints one
// record per notification. This folder is written like demo/, in the class library's terms; what
// the operating system alone offers (signals, standard output) is in WatchProcess.
//
// This part: the command line and the records, with nothing that touches the system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Wendrel.h"

// The kinds a record can name, as bits by TWendrelNotifyKind's ordinals.
constexpr unsigned kAllWatchKinds = (1u << (nkFolderUpdated + 1)) - 1;

struct TWatchOptions {
  std::string Folder;
  bool Recursive = false;
  bool Json = false;
  bool NulEnded = false;            // -0
  unsigned Kinds = kAllWatchKinds;  // --events
  std::uint64_t Count = 0;          // --count; 0: no limit
  double Timeout = -1;              // --timeout in seconds; negative: none
  bool Help = false;
  bool Version = false;
};

// Reads the arguments that follow the program's name. False, with `error` saying what is wrong
// (one line, without the program's name), for a usage error.
bool ParseWatchOptions(const std::vector<std::string>& Args, TWatchOptions& Options,
                       std::string& Error);

std::string WatchUsage();
std::string WatchVersion();

// The kind's name in a record and in --events: "created", "folder-renamed", ...
const char* WatchKindName(TWendrelNotifyKind Kind);

// One record, ended as the options say: tab-separated kind, path and (for a rename) new path, or
// a JSON object whose strings carry each byte that is not UTF-8 as the escape \udcXX (XX the byte),
// so the exact name can be had back. `MicrosecondsSinceEpoch` is the record's time (UTC).
std::string FormatWatchRecord(const TWendrelNotification& Notification,
                              const TWatchOptions& Options, std::int64_t MicrosecondsSinceEpoch);

// A JSON string literal of the 8-bit text, quotes included, with the escape above.
std::string JsonString(const std::string& Text);
