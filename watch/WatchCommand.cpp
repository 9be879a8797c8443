/*
 * Turns the arguments of wendrel-watch into options and a notification into one output record,
 * without reading or writing anything itself. ParseWatchOptions walks the arguments once, hands
 * the values of --events, --count and --timeout to small parsers that refuse bad text with a
 * message, and checks the folder last. FormatWatchRecord takes the same options to choose between
 * tab-separated text and JSON, for which JsonString escapes the paths and IsoTime writes the time
 * in UTC. Both directions share one table of kind names.
 */
#include "WatchCommand.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// The index is the kind's value and also its bit in Kinds: "renamed" is entry 2, so mask 4. The
// error text in ParseKinds and the usage text repeat these names and must change with them.
const char* const KindNames[] = {"created",        "deleted",        "renamed",
                                 "updated",        "attributes",     "folder-created",
                                 "folder-deleted", "folder-renamed", "folder-updated"};

// The mask starts empty, so a later --events replaces an earlier one. "created,renamed" gives 1 |
// 4 = 5, and a repeated name changes nothing.
bool ParseKinds(const std::string& List, unsigned& Kinds, std::string& Error) {
  Kinds = 0;
  std::size_t start = 0;
  // With <= the empty piece after a last comma is still looked up: for "created," start becomes 8,
  // the size, and the empty name is refused.
  while (start <= List.size()) {
    const std::size_t comma = List.find(',', start);
    const std::string name =
        List.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    bool found = false;
    for (unsigned k = 0; k <= nkFolderUpdated; ++k)
      if (name == KindNames[k]) {
        Kinds |= 1u << k;
        found = true;
      }
    if (!found) {
      Error = "unknown event '" + name +
              "' in --events (known: created, deleted, renamed, updated, " +
              "attributes, folder-created, folder-deleted, folder-renamed, folder-updated)";
      return false;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

bool ParseCount(const std::string& Text, std::uint64_t& Count, std::string& Error) {
  char* end = nullptr;
  // strtoull sets errno on overflow but never clears it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  const unsigned long long n = std::strtoull(Text.c_str(), &end, 10);
  // strtoull alone would skip spaces and wrap "-1" to a huge number, hence the test for a leading
  // digit; *end refuses "5x".
  if (Text.empty() || Text[0] < '0' || Text[0] > '9' || *end || errno == ERANGE || n == 0) {
    Error = "--count takes a whole number of at least 1, not '" + Text + "'";
    return false;
  }
  Count = n;
  return true;
}

bool ParseTimeout(const std::string& Text, double& Seconds, std::string& Error) {
  char* end = nullptr;
  const double s = std::strtod(Text.c_str(), &end);
  // Digits and a point only: no signs, exponents, infinities or hexadecimal.
  const bool plain = !Text.empty() && Text.find_first_not_of("0123456789.") == std::string::npos;
  // *end catches what the character test lets through: "1.2.3" stops at the second point, and "."
  // converts nothing. Zero is accepted.
  if (!plain || *end || !(s >= 0) || s > 1e9) {
    Error = "--timeout takes a number of seconds (such as 10 or 0.5), not '" + Text + "'";
    return false;
  }
  Seconds = s;
  return true;
}

// Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar).
void CivilFromDays(std::int64_t z, int& y, unsigned& m, unsigned& d) {
  // Counting from 0000-03-01 puts a leap day at the end of its year. Day 0 becomes 719468: era 4,
  // doe 135080, yoe 369, doy 306, mp 10, which gives 1970-01-01.
  z += 719468;
  // Division rounds toward zero, so a negative z is moved down first: -1 gives era -1 and doe
  // 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// Negative remainders borrow from the next larger unit: -1 becomes second -1 with frac 999999,
// then day -1 with rest 86399, written 1969-12-31T23:59:59.999999Z.
std::string IsoTime(std::int64_t Micros) {
  std::int64_t secs = Micros / 1000000;
  std::int64_t frac = Micros % 1000000;
  if (frac < 0) {
    frac += 1000000;
    --secs;
  }
  std::int64_t days = secs / 86400;
  std::int64_t rest = secs % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%06dZ", y, m, d,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60), static_cast<int>(frac));
  return buf;
}

}  // namespace

const char* WatchKindName(TWendrelNotifyKind Kind) {
  // A value outside the table gets the last name instead of an index past its end.
  return Kind >= nkItemCreated && Kind <= nkFolderUpdated ? KindNames[Kind] : "folder-updated";
}

bool ParseWatchOptions(const std::vector<std::string>& Args, TWatchOptions& Options,
                       std::string& Error) {
  Options = TWatchOptions();
  std::vector<std::string> folders;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < Args.size(); ++i) {
    const std::string& a = Args[i];
    // A lone "-" and an empty argument count as folders. A folder whose name starts with '-' needs
    // "--" before it.
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      folders.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a[1] != '-') {
      // Short options, which may stand together: -r0.
      for (std::size_t k = 1; k < a.size(); ++k) {
        if (a[k] == 'r')
          Options.Recursive = true;
        else if (a[k] == '0')
          Options.NulEnded = true;
        else if (a[k] == 'h')
          Options.Help = true;
        else {
          Error = std::string("unknown option '-") + a[k] + "'";
          return false;
        }
      }
      continue;
    }
    const std::size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    // Accepts --count=5 and --count 5. The second form advances i, so the loop does not read the
    // value again as a folder.
    auto value = [&](std::string& out) {
      if (eq != std::string::npos) {
        out = a.substr(eq + 1);
        return true;
      }
      if (i + 1 >= Args.size()) {
        Error = "option '" + name + "' needs a value";
        return false;
      }
      out = Args[++i];
      return true;
    };
    auto flag = [&](bool& out) {
      if (eq != std::string::npos) {
        Error = "option '" + name + "' takes no value";
        return false;
      }
      out = true;
      return true;
    };
    std::string v;
    if (name == "--recursive") {
      if (!flag(Options.Recursive)) return false;
    } else if (name == "--json") {
      if (!flag(Options.Json)) return false;
    } else if (name == "--null") {
      if (!flag(Options.NulEnded)) return false;
    } else if (name == "--help") {
      if (!flag(Options.Help)) return false;
    } else if (name == "--version") {
      if (!flag(Options.Version)) return false;
    } else if (name == "--events") {
      if (!value(v) || !ParseKinds(v, Options.Kinds, Error)) return false;
    } else if (name == "--count") {
      if (!value(v) || !ParseCount(v, Options.Count, Error)) return false;
    } else if (name == "--timeout") {
      if (!value(v) || !ParseTimeout(v, Options.Timeout, Error)) return false;
    } else {
      Error = "unknown option '" + name + "'";
      return false;
    }
  }
  // Help and version need no folder, but a bad option anywhere on the line has already been
  // refused.
  if (Options.Help || Options.Version) return true;
  if (folders.size() != 1) {
    Error = folders.empty() ? "no folder given"
                            : "one folder only, not " + std::to_string(folders.size());
    return false;
  }
  Options.Folder = folders.front();
  if (Options.Folder.empty()) {
    Error = "the folder is empty";
    return false;
  }
  return true;
}

std::string WatchUsage() {
  return "Usage: wendrel-watch [OPTION]... FOLDER\n"
         "Print one line for every change in FOLDER: the kind, the path and, for a rename,\n"
         "the new path, separated by tabs.\n"
         "\n"
         "  -r, --recursive      changes in all subfolders count too\n"
         "      --events LIST    only these kinds, separated by commas: created, deleted,\n"
         "                       renamed, updated, attributes, folder-created,\n"
         "                       folder-deleted, folder-renamed, folder-updated\n"
         "      --count N        stop after N records\n"
         "      --timeout SECS   stop after SECS seconds\n"
         "      --json           one JSON object a record: kind, path, new_path, time\n"
         "  -0, --null           end each record with a NUL instead of a newline\n"
         "  -h, --help           show this help and stop\n"
         "      --version        show the version and stop\n"
         "\n"
         "Exit status: 0 after --count or --timeout, on SIGINT or SIGTERM, or when standard\n"
         "output is closed; 1 when FOLDER cannot be watched; 2 for a usage error.\n"
         "See wendrel-watch(1) for the record formats.\n";
}

std::string WatchVersion() { return std::string("wendrel-watch ") + WENDREL_VERSION + "\n"; }

std::string JsonString(const std::string& Text) {
  std::string out = "\"";
  const std::u16string units = Utf8ToUtf16(Text);
  char buf[8];
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t c = units[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F || (c >= 0xDC00 && c <= 0xDCFF)) {
      // Control characters, and the platform's stand-ins for bytes that are not UTF-8 (and NUL).
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) {
      // U+1F4C1 arrives as D83D DCC1: 0x10000 + (0x3D << 10) + 0xC1 = 0x1F4C1.
      AppendUtf8(out,
                 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else {
      AppendUtf8(out, c);
    }
  }
  return out + "\"";
}

// Only the JSON form escapes the paths and carries the time; the text form writes the paths as
// they are.
std::string FormatWatchRecord(const TWendrelNotification& Notification,
                              const TWatchOptions& Options, std::int64_t MicrosecondsSinceEpoch) {
  const bool renamed = Notification.Kind == nkItemRenamed || Notification.Kind == nkFolderRenamed;
  std::string out;
  if (Options.Json) {
    out = "{\"kind\":\"";
    out += WatchKindName(Notification.Kind);
    out += "\",\"path\":" + JsonString(Notification.Path);
    if (renamed) out += ",\"new_path\":" + JsonString(Notification.NewPath);
    out += ",\"time\":\"" + IsoTime(MicrosecondsSinceEpoch) + "\"}";
  } else {
    out = WatchKindName(Notification.Kind);
    out += '\t';
    out += Notification.Path;
    if (renamed) {
      out += '\t';
      out += Notification.NewPath;
    }
  }
  // The NUL is part of the string, so its length must come from size(), not from a search for the
  // first NUL.
  out += Options.NulEnded ? '\0' : '\n';
  return out;
}
