/*
 * Turns the arguments of a folder-watching command into TWatchOptions, and notifications into
 * output records as tab-separated lines, JSON or a user's format. ParseWatchOptions has to come
 * first, since FormatWatchRecord relies on the pieces and conversions it has checked.
 * TWatchSettler can stand between the two: it holds updated and attributes records by path until
 * that path is quiet, and passes what is due to the FGive callback. Its map FByPath and its list
 * FByTime describe the same held records and must change together. Times reach the formatting as
 * microseconds since 1970, while the settler measures quiet on its own clock.
 */
#include "WatchCommand.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <utility>

#include "ignore/IgnoreRules.h"

namespace {

// Indexed by the value of TWendrelNotifyKind, so the order must follow that enumeration, with
// nkFolderUpdated last. ParseKinds and WatchKindName both rely on it.
const char* const KindNames[] = {"created",        "deleted",        "renamed",
                                 "updated",        "attributes",     "folder-created",
                                 "folder-deleted", "folder-renamed", "folder-updated"};

// A set of kinds is an unsigned with one bit for each: the kind of value 3 is 1 << 3, or 8.
// ParseKinds sets the same bits.
constexpr unsigned Bit(TWendrelNotifyKind Kind) { return 1u << Kind; }

bool IsFolderKind(TWendrelNotifyKind Kind) {
  return Kind == nkFolderCreated || Kind == nkFolderDeleted || Kind == nkFolderRenamed ||
         Kind == nkFolderUpdated;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Adds the kinds named in a comma-separated list to the bits already in Kinds, which is how a
// repeated --events adds up; the caller clears Kinds before the first list. Blanks around a name
// are dropped. On failure, Kinds may already hold the names before the bad one.
bool ParseKinds(const std::string& List, unsigned& Kinds, std::string& Error) {
  std::size_t start = 0;
  for (;;) {
    // Without a further comma, find gives npos, which min turns into the end of the list, so the
    // last name is cut out like the others.
    const std::size_t comma = std::min(List.find(',', start), List.size());
    std::size_t first = start, last = comma;
    while (first < last && IsBlank(List[first])) ++first;
    while (last > first && IsBlank(List[last - 1])) --last;
    const std::string name = List.substr(first, last - first);
    bool found = false;
    for (unsigned k = 0; k <= nkFolderUpdated; ++k)
      if (name == KindNames[k]) {
        Kinds |= 1u << k;
        found = true;
      }
    // An empty list, two commas in a row and a comma at the end all arrive here as an empty name,
    // and get a message of their own.
    if (!found) {
      Error = (name.empty() ? "an empty name in --events '" + List + "'"
                            : "unknown event '" + name + "' in --events") +
              " (known: created, deleted, renamed, updated, attributes, folder-created, "
              "folder-deleted, folder-renamed, folder-updated)";
      return false;
    }
    if (comma == List.size()) return true;
    // After a comma at the very end, start equals List.size(), which substr still accepts; the
    // next round then refuses the empty name.
    start = comma + 1;
  }
}

bool AllDigits(const std::string& Text) {
  return !Text.empty() && Text.find_first_not_of("0123456789") == std::string::npos;
}

// A whole number of at most `Max`; false when it is none or too large.
bool ParseWhole(const std::string& Text, std::uint64_t Max, std::uint64_t& Value) {
  if (!AllDigits(Text)) return false;
  Value = 0;
  for (char c : Text) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so that Value never wraps. With Max 25, the text 26 gives Value 2
    // and digit 6: (25 - 6) / 10 is 1, and 2 > 1 refuses it, while 25 passes because (25 - 5) / 10
    // is 2. Max must be at least 9, or Max - digit would itself wrap.
    if (Value > (Max - digit) / 10) return false;
    Value = Value * 10 + digit;
  }
  return true;
}

bool ParseCount(const std::string& Text, std::uint64_t& Count, std::string& Error) {
  // Zero is refused as well as text that is no number; a number too large for 64 bits gets the
  // same message.
  if (!ParseWhole(Text, std::numeric_limits<std::uint64_t>::max(), Count) || Count == 0) {
    Error = "--count takes a whole number of at least 1, not '" + Text + "'";
    return false;
  }
  return true;
}

// Seconds with an optional fraction, exactly: no signs, exponents, infinities or hexadecimal. A
// fraction finer than a nanosecond counts as one more, so that no time but 0 means none.
bool ParseTimeout(const std::string& Text, TWatchSpan& Span, std::string& Error) {
  // Only the first point splits the text. A second one ends up in the fraction, where AllDigits
  // refuses it, so 1.2.3 is an error.
  const std::size_t point = Text.find('.');
  const std::string whole = Text.substr(0, point);
  const std::string fraction = point == std::string::npos ? std::string() : Text.substr(point + 1);
  std::uint64_t seconds = 0;
  // Either side of the point may be empty, but not both: .5 and 5. are taken, while a lone point
  // and an empty text are not.
  const bool digits = (whole.empty() || AllDigits(whole)) &&
                      (fraction.empty() || AllDigits(fraction)) &&
                      !(whole.empty() && fraction.empty());
  if (!digits) {
    Error =
        "--timeout takes a number of seconds (such as 10 or 0.5; 0 for none), not '" + Text + "'";
    return false;
  }
  if (!whole.empty() &&
      !ParseWhole(whole, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()),
                  seconds)) {
    Error = "--timeout takes at most " + std::to_string(std::numeric_limits<std::int64_t>::max()) +
            " seconds, not '" + Text + "'";
    return false;
  }
  std::int32_t nanos = 0;
  // Reads exactly nine digits, filling up with zeros on the right: the fraction 5 becomes
  // 500000000. The largest result, 999999999, and the one added below both fit in 32 bits.
  for (std::size_t i = 0; i < 9; ++i)
    nanos = nanos * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  // Rounds up when a digit past the ninth is not zero: 0.0000000001 becomes 1 nanosecond instead
  // of 0, which would mean no timeout.
  if (fraction.size() > 9 && fraction.find_first_not_of('0', 9) != std::string::npos) ++nanos;
  // Rounding up can fill a whole second: 1.9999999999 reaches 1000000000 here and becomes 2
  // seconds and 0 nanoseconds, which keeps Nanoseconds below a second as WatchTimeLeft expects.
  if (nanos == 1000000000) {
    nanos = 0;
    // The whole part was within the limit, but carrying one more second would pass it.
    if (seconds == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      Error = "--timeout takes at most " +
              std::to_string(std::numeric_limits<std::int64_t>::max()) + " seconds, not '" + Text +
              "'";
      return false;
    }
    ++seconds;
  }
  Span.Seconds = static_cast<std::int64_t>(seconds);
  Span.Nanoseconds = nanos;
  return true;
}

// As many milliseconds as the steady clock's nanoseconds hold.
constexpr std::uint64_t kMaxSettleMs =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / 1000000;

bool ParseSettle(const std::string& Text, std::int64_t& Ms, std::string& Error) {
  std::uint64_t ms = 0;
  if (!ParseWhole(Text, kMaxSettleMs, ms)) {
    // ParseWhole fails for two reasons; text made of digits alone can only have been too large, so
    // AllDigits picks the message.
    Error = AllDigits(Text) ? "--settle takes at most " + std::to_string(kMaxSettleMs) +
                                  " milliseconds, not '" + Text + "'"
                            : "--settle takes a whole number of milliseconds (such as 100; 0 for "
                              "none), not '" +
                                  Text + "'";
    return false;
  }
  Ms = static_cast<std::int64_t>(ms);
  return true;
}

bool ParseReadyFd(const std::string& Text, int& Fd, std::string& Error) {
  std::uint64_t fd = 0;
  // The limit INT_MAX makes the cast to int below exact. Whether the descriptor is open is not
  // looked at here.
  if (!ParseWhole(Text, INT_MAX, fd)) {
    Error = "--ready-fd takes a file descriptor's number, not '" + Text + "'";
    return false;
  }
  Fd = static_cast<int>(fd);
  return true;
}

// Cuts the format into pieces once, so that FormatWatchRecord only has to walk them for each
// record. The format %k: %p becomes a kind, the text ": " and a path. An empty format gives no
// pieces, and each record is then just its terminator.
bool ParseFormat(const std::string& Text, std::vector<TWatchFormatPiece>& Pieces,
                 std::string& Error) {
  Pieces.clear();
  // Joins neighbouring literal characters into one text piece, escapes included; a new piece
  // starts only at the beginning or after a field.
  auto text = [&](char c) {
    if (Pieces.empty() || Pieces.back().Field != wfText) Pieces.push_back({wfText, {}});
    Pieces.back().Text += c;
  };
  for (std::size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c != '%' && c != '\\') {
      text(c);
      continue;
    }
    // Checked before the next character is read, which keeps Text[++i] inside the string.
    if (i + 1 == Text.size()) {
      Error = std::string("--format ends in a lone '") + c + "'";
      return false;
    }
    const char d = Text[++i];
    if (c == '%' && d == 'k')
      Pieces.push_back({wfKind, {}});
    else if (c == '%' && d == 'p')
      Pieces.push_back({wfPath, {}});
    else if (c == '%' && d == 'n')
      Pieces.push_back({wfNewPath, {}});
    else if (c == '%' && d == 't')
      Pieces.push_back({wfTime, {}});
    else if (c == '%' && d == '%')
      text('%');
    else if (c == '%' && d == '0')
      text('\0');
    else if (c == '\\' && d == 't')
      text('\t');
    else if (c == '\\' && d == 'n')
      text('\n');
    else if (c == '\\' && d == '\\')
      text('\\');
    else {
      Error = std::string("unknown conversion '") + c + d +
              "' in --format (known: %k %p %n %t %% %0 \\t \\n \\\\)";
      return false;
    }
  }
  return true;
}

// --time-format's conversions: C's, POSIX's %s, and the E and O modifiers C allows (which the C
// locale shows as the conversion without them). Anything else is refused here, where one C
// library would print it as it stands and another end the process.
bool CheckTimeFormat(const std::string& Format, std::string& Error) {
  // Every letter here has a case in AppendTime, whose default prints the character itself, which
  // is right for % only. A letter added here needs a case there too.
  static const std::string kPlain = "aAbBcCdDeFgGhHIjmMnprRsStTuUVwWxXyYzZ%";
  for (std::size_t i = 0; i < Format.size(); ++i) {
    if (Format[i] != '%') continue;
    std::string conversion = "%";
    char c = i + 1 < Format.size() ? Format[++i] : '\0';
    bool known = false;
    if (c == 'E' || c == 'O') {
      conversion += c;
      const char m = c;
      c = i + 1 < Format.size() ? Format[++i] : '\0';
      // Each modifier goes with certain letters only: %Ey and %Od pass, %Ed is refused. When the
      // text ends after the modifier, c is NUL and the message names the lone %E or %O.
      known = c && std::string(m == 'E' ? "cCxXyY" : "deHImMSuUVwWy").find(c) != std::string::npos;
    } else {
      known = c && kPlain.find(c) != std::string::npos;
    }
    if (c) conversion += c;
    if (!known) {
      Error = c ? "unknown conversion '" + conversion + "' in --time-format"
                : "--time-format ends in a lone '" + conversion + "'";
      return false;
    }
  }
  return true;
}

// Days since 1970-01-01 to a civil date (the proleptic Gregorian calendar), and back.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Counts from 1 March of year 0, so that the leap day comes last in its year. Day 0 becomes
  // 719468, which is era 4 and day 135080 of it, then year 369 of the era and day 306 of that
  // year, which is 1 January 1970.
  z += 719468;
  // An era is 400 years, or 146097 days. Taking 146096 off a negative count first makes the
  // division round down, so doe stays within 0 to 146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of the day count before dividing by 365; the result runs from 0 to
  // 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0 to February as 11. (153 * mp + 2) / 5 is the number of days
  // before month mp: 0, 31, 61, 92 and so on.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so their civil year is one higher.
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// Undoes CivilFromDays by the same March-based count. For 2000-03-01 the era is 5 and the day in
// it 0, which gives 5 * 146097 - 719468 = 11017.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Division that rounds down instead of towards zero, for a positive b: -1 by 1000000 gives -1, not
// 0. Times before 1970 need this for their remainders to come out positive.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && a < 0); }

// Splits the time with FloorDiv at each step. For -1 the second is -1 with 999999 microseconds
// left, the day is -1 with 86399 seconds left, and the result is 1969-12-31T23:59:59.999999Z.
// Years of 64-bit microseconds have at most six digits and a sign, which fits the buffer.
std::string IsoTime(std::int64_t Micros) {
  const std::int64_t secs = FloorDiv(Micros, 1000000);
  const std::int64_t frac = Micros - secs * 1000000;
  const std::int64_t days = FloorDiv(secs, 86400);
  const std::int64_t rest = secs - days * 86400;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%06dZ", static_cast<long long>(y),
                m, d, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60), static_cast<int>(frac));
  return buf;
}

// The local time of `Seconds` since the epoch, its offset from UTC and its zone's name.
struct TLocalTime {
  std::tm Fields{};
  std::int64_t Offset = 0;
  std::string Zone;
};

// When the system cannot convert the time, the result keeps its defaults: zeroed fields, offset 0
// and no zone name.
TLocalTime LocalTime(std::int64_t Seconds) {
  TLocalTime local;
  const auto t = static_cast<std::time_t>(Seconds);
#if defined(_WIN32)
  // Windows' call takes the result first and returns 0 for success; the POSIX one takes the time
  // first and returns null for failure.
  if (localtime_s(&local.Fields, &t) != 0) return local;
#else
  if (!localtime_r(&t, &local.Fields)) return local;
#endif
  const std::tm& f = local.Fields;
  // Reads the local fields as if they were UTC and subtracts the true time: a clock showing 01:00
  // at second 0 gives 3600. This needs no offset field in std::tm, which not every platform has.
  local.Offset = (DaysFromCivil(f.tm_year + 1900LL, static_cast<unsigned>(f.tm_mon + 1),
                                static_cast<unsigned>(f.tm_mday)) *
                      86400 +
                  f.tm_hour * 3600LL + f.tm_min * 60LL + f.tm_sec) -
                 Seconds;
  // The zone's name is the one conversion every C library has had from the start.
  char zone[128];
  // strftime returns 0 for a name that is empty or does not fit, and leaves the buffer unspecified
  // then, so Zone is set only on success.
  if (std::strftime(zone, sizeof zone, "%Z", &local.Fields)) local.Zone = zone;
  return local;
}

// ISO 8601's week-numbering year and week of a date given as its year, day of the year (0-based)
// and day of the week (0 for Sunday).
void IsoWeek(std::int64_t Year, int YearDay, int WeekDay, std::int64_t& WeekYear, int& Week) {
  // A year has 53 weeks when it ends on a Thursday or begins on one. p gives the weekday of 31
  // December with Sunday as 0, so p(y - 1) == 3 means that 1 January is a Thursday. For 2020, p is
  // 2510 % 7 = 4, hence 53.
  auto weeksIn = [](std::int64_t y) {
    auto p = [](std::int64_t v) {
      return ((v + FloorDiv(v, 4) - FloorDiv(v, 100) + FloorDiv(v, 400)) % 7 + 7) % 7;
    };
    return p(y) == 4 || p(y - 1) == 3 ? 53 : 52;
  };
  const int isoDay = (WeekDay + 6) % 7 + 1;  // Monday 1 ... Sunday 7
  // Gives 0 for days that belong to the last week of the year before. Friday 1 January 2021 is (1
  // - 5 + 10) / 7 = 0, which becomes week 53 of 2020. Monday 31 December 2018 is (365 - 1 + 10) /
  // 7 = 53, more than that year's 52, and becomes week 1 of 2019.
  Week = (YearDay + 1 - isoDay + 10) / 7;
  WeekYear = Year;
  if (Week < 1) {
    WeekYear = Year - 1;
    Week = weeksIn(WeekYear);
  } else if (Week > weeksIn(Year)) {
    WeekYear = Year + 1;
    Week = 1;
  }
}

// Pads on the left up to Width and never cuts, so a Width of 1 means the number as it is.
void AppendNumber(std::string& Out, std::int64_t Value, int Width, char Pad = '0') {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(Value));
  const std::string digits = buf;
  if (static_cast<int>(digits.size()) < Width)
    Out.append(static_cast<std::size_t>(Width) - digits.size(), Pad);
  Out += digits;
}

// Writes the conversions itself, with English names, so the output depends neither on the C
// library nor on its locale. Composite ones such as %c and %T call it again with a format of plain
// conversions, so the recursion ends after one level.
void AppendTime(std::string& Out, const std::string& Format, const TLocalTime& Local,
                std::int64_t Seconds) {
  static const char* const Days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
  static const char* const Months[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};
  const std::tm& f = Local.Fields;
  const std::int64_t year = f.tm_year + 1900LL;
  const int hour12 = f.tm_hour % 12 == 0 ? 12 : f.tm_hour % 12;
  for (std::size_t i = 0; i < Format.size(); ++i) {
    // A % at the very end is copied as it stands, which also keeps Format[++i] in range;
    // CheckTimeFormat has refused such a format before.
    if (Format[i] != '%' || i + 1 == Format.size()) {
      Out += Format[i];
      continue;
    }
    char c = Format[++i];
    // The modifier is skipped, so %Ey and %Oy both print what %y does.
    if ((c == 'E' || c == 'O') && i + 1 < Format.size()) c = Format[++i];
    switch (c) {
      case 'a': Out.append(Days[f.tm_wday], 3); break;
      case 'A': Out += Days[f.tm_wday]; break;
      case 'b':
      case 'h': Out.append(Months[f.tm_mon], 3); break;
      case 'B': Out += Months[f.tm_mon]; break;
      case 'c': AppendTime(Out, "%a %b %e %H:%M:%S %Y", Local, Seconds); break;
      case 'C': AppendNumber(Out, FloorDiv(year, 100), 2); break;
      case 'd': AppendNumber(Out, f.tm_mday, 2); break;
      case 'D':
      case 'x': AppendTime(Out, "%m/%d/%y", Local, Seconds); break;
      case 'e': AppendNumber(Out, f.tm_mday, 2, ' '); break;
      case 'F': AppendTime(Out, "%Y-%m-%d", Local, Seconds); break;
      case 'g':
      case 'G':
      case 'V': {
        std::int64_t weekYear;
        int week;
        IsoWeek(year, f.tm_yday, f.tm_wday, weekYear, week);
        if (c == 'V')
          AppendNumber(Out, week, 2);
        else if (c == 'g')
          AppendNumber(Out, (weekYear % 100 + 100) % 100, 2);
        else
          AppendNumber(Out, weekYear, 1);
        break;
      }
      case 'H': AppendNumber(Out, f.tm_hour, 2); break;
      case 'I': AppendNumber(Out, hour12, 2); break;
      case 'j': AppendNumber(Out, f.tm_yday + 1, 3); break;
      case 'm': AppendNumber(Out, f.tm_mon + 1, 2); break;
      case 'M': AppendNumber(Out, f.tm_min, 2); break;
      case 'n': Out += '\n'; break;
      case 'p': Out += f.tm_hour < 12 ? "AM" : "PM"; break;
      case 'r': AppendTime(Out, "%I:%M:%S %p", Local, Seconds); break;
      case 'R': AppendTime(Out, "%H:%M", Local, Seconds); break;
      // Taken from the time itself and not from the local fields, so the zone plays no part in it.
      case 's': AppendNumber(Out, Seconds, 1); break;
      case 'S': AppendNumber(Out, f.tm_sec, 2); break;
      case 't': Out += '\t'; break;
      case 'T':
      case 'X': AppendTime(Out, "%H:%M:%S", Local, Seconds); break;
      // std::tm has Sunday as 0, while this conversion counts Monday as 1 to Sunday as 7.
      case 'u': AppendNumber(Out, f.tm_wday == 0 ? 7 : f.tm_wday, 1); break;
      // Counts the Sundays up to this day: a 1 January that is a Sunday gives 7 / 7 = 1, one that
      // is a Monday gives 6 / 7 = 0.
      case 'U': AppendNumber(Out, (f.tm_yday + 7 - f.tm_wday) / 7, 2); break;
      case 'w': AppendNumber(Out, f.tm_wday, 1); break;
      // The same count for weeks that begin on Monday, with the weekday turned so that Monday is 0
      // and Sunday 6.
      case 'W': AppendNumber(Out, (f.tm_yday + 7 - (f.tm_wday + 6) % 7) / 7, 2); break;
      case 'y': AppendNumber(Out, (year % 100 + 100) % 100, 2); break;
      case 'Y': AppendNumber(Out, year, 1); break;
      case 'z': {
        // Sign and size are handled apart, so that hours and minutes both come from a positive
        // number: -12600 seconds are 210 minutes, printed as -0330.
        const std::int64_t minutes = (Local.Offset < 0 ? -Local.Offset : Local.Offset) / 60;
        Out += Local.Offset < 0 ? '-' : '+';
        AppendNumber(Out, minutes / 60, 2);
        AppendNumber(Out, minutes % 60, 2);
        break;
      }
      case 'Z': Out += Local.Zone; break;
      default: Out += c; break;  // %%
    }
  }
}

}  // namespace

// A value outside the table falls back to its last name instead of reading past the array.
const char* WatchKindName(TWendrelNotifyKind Kind) {
  return Kind >= nkItemCreated && Kind <= nkFolderUpdated ? KindNames[Kind] : "folder-updated";
}

// Goes through the arguments once and then checks how the options fit together. On false, Error
// says why and Options may be partly filled. Values are only parsed here; no folder or file is
// opened.
bool ParseWatchOptions(const std::vector<std::string>& Args, TWatchOptions& Options,
                       std::string& Error) {
  Options = TWatchOptions();
  bool optionsEnded = false;
  bool eventsGiven = false;
  std::string formatText;
  // The first text each option of one value was given, to name both when a second one differs.
  std::map<std::string, std::string> given;
  for (std::size_t i = 0; i < Args.size(); ++i) {
    const std::string& a = Args[i];
#if defined(_WIN32)
    // Windows' own way of asking a command for help; no folder has that name.
    if (!optionsEnded && a == "/?") {
      Options.Help = true;
      continue;
    }
#endif
    // A lone - and an empty argument count as folders at this point; the empty one is refused
    // after the loop, so that its message is about folders.
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      Options.Folders.push_back(a);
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
        else if (a[k] == 'q')
          Options.Quiet = true;
        else if (a[k] == 'h')
          Options.Help = true;
        else {
          Error = std::string("unknown option '-") + a[k] + "'";
          return false;
        }
      }
      continue;
    }
    // Only the first = separates name and value, so --exclude=a=b passes on a=b.
    const std::size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    // Takes the text after =, even when empty, or else the next argument, moving the outer loop's
    // i past it. That argument is taken even when it begins with a dash.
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
    // An option of one value: parsed into `target`, or, given before, into a copy that must come
    // out the same.
    auto single = [&](auto& target, auto parse) {
      std::string v;
      if (!value(v)) return false;
      const auto first = given.find(name);
      if (first == given.end()) {
        given.emplace(name, v);
        return parse(v, target);
      }
      // Compares parsed values, not texts: --timeout 1 and --timeout 1.0 agree, while --count 5
      // and --count 6 are refused with both texts named.
      auto again = target;
      if (!parse(v, again)) return false;
      if (!(again == target)) {
        Error = name;
        Error += " given twice, as '" + first->second + "' and as '" + v + "'";
        return false;
      }
      return true;
    };
    auto text = [](const std::string& v, std::string& out) {
      out = v;
      return true;
    };
    std::string v;
    bool ok = true;
    if (name == "--recursive") {
      ok = flag(Options.Recursive);
    } else if (name == "--json") {
      ok = flag(Options.Json);
    } else if (name == "--null") {
      ok = flag(Options.NulEnded);
    } else if (name == "--quiet") {
      ok = flag(Options.Quiet);
    } else if (name == "--help") {
      ok = flag(Options.Help);
    } else if (name == "--version") {
      ok = flag(Options.Version);
    } else if (name == "--events") {
      // The first --events replaces the default set; later ones add to it.
      if (!eventsGiven) Options.Kinds = 0;
      eventsGiven = true;
      ok = value(v);
      // A blank after a comma, unquoted, makes the rest of the list words of their own: a list
      // that ends in a comma goes on in the next one (--events created, deleted).
      auto unfinished = [](const std::string& list) {
        // Words are joined only while the list ends in a comma: created, followed by deleted
        // becomes created,deleted. When no argument is left, the open comma stays and ParseKinds
        // refuses it.
        const std::size_t last = list.find_last_not_of(" \t");
        return last != std::string::npos && list[last] == ',';
      };
      while (ok && unfinished(v) && i + 1 < Args.size()) v += Args[++i];
      ok = ok && ParseKinds(v, Options.Kinds, Error);
    } else if (name == "--count") {
      ok = single(Options.Count,
                  [&](const std::string& t, std::uint64_t& n) { return ParseCount(t, n, Error); });
    } else if (name == "--timeout") {
      ok = single(Options.Timeout,
                  [&](const std::string& t, TWatchSpan& s) { return ParseTimeout(t, s, Error); });
    } else if (name == "--settle") {
      ok = single(Options.SettleMs, [&](const std::string& t, std::int64_t& ms) {
        return ParseSettle(t, ms, Error);
      });
    } else if (name == "--ready-fd") {
      ok = single(Options.ReadyFd,
                  [&](const std::string& t, int& fd) { return ParseReadyFd(t, fd, Error); });
    } else if (name == "--from-file") {
      ok = single(Options.FromFile, text);
      // An empty FromFile means that the option was not given, as the check for folders below
      // reads it, so an explicit empty name cannot be let through.
      if (ok && Options.FromFile.empty()) {
        Error = "--from-file needs a file's name, or - for standard input";
        ok = false;
      }
    } else if (name == "--exclude") {
      ok = value(v);
      // Patterns and pattern files share one list in the order given, because a later pattern wins
      // over an earlier one.
      if (ok) Options.Excludes.push_back({false, v});
    } else if (name == "--exclude-from") {
      ok = value(v);
      if (ok && v.empty()) {
        Error = "--exclude-from needs a file's name, or - for standard input";
        ok = false;
      }
      if (ok) Options.Excludes.push_back({true, v});
    } else if (name == "--gitignore") {
      ok = flag(Options.GitIgnore);
    } else if (name == "--format") {
      // Repeats are compared by their text in formatText. ParseFormat clears the pieces first, so
      // a second equal --format does not double them.
      ok = single(formatText, text) && ParseFormat(formatText, Options.Format, Error);
      // Kept as a flag of its own because an empty format is allowed and leaves Options.Format
      // empty.
      Options.Formatted = true;
    } else if (name == "--time-format") {
      ok = single(Options.TimeFormat, text) && CheckTimeFormat(Options.TimeFormat, Error);
      // FormatWatchTime reads an empty format as ISO 8601, and the check below reads it as not
      // given, so an explicit empty one is an error.
      if (ok && Options.TimeFormat.empty()) {
        Error = "--time-format is empty";
        ok = false;
      }
    } else {
      Error = "unknown option '" + name + "'";
      ok = false;
    }
    if (!ok) return false;
  }
  // Help and version need no folder and skip the checks below. An argument that failed in the loop
  // has already ended the call, even with --help beside it.
  if (Options.Help || Options.Version) return true;
  if (Options.Json && Options.Formatted) {
    Error = "--json and --format cannot be used together";
    return false;
  }
  if (!Options.TimeFormat.empty() && !Options.Formatted) {
    Error = "--time-format is for the %t of --format, which is not given";
    return false;
  }
  if (Options.Folders.empty() && Options.FromFile.empty()) {
    Error = "no folder given";
    return false;
  }
  // Standard input can be read once.
  const auto fromInput = [](const TWatchExclude& e) { return e.FromFile && e.Text == "-"; };
  const auto inputs = std::count_if(Options.Excludes.begin(), Options.Excludes.end(), fromInput);
  // The comparison adds 1 when the folder list is read from standard input too. Two --exclude-from
  // - alone are also one too many.
  if (inputs + (Options.FromFile == "-") > 1) {
    Error = "standard input can be read for one of --from-file and --exclude-from only";
    return false;
  }
  for (const std::string& folder : Options.Folders)
    if (folder.empty()) {
      Error = "a folder's name is empty";
      return false;
    }
  return true;
}

// Skips empty entries and takes a last one that has no terminator: a, an empty line and b give two
// folders.
std::vector<std::string> SplitFolderList(const std::string& Bytes, bool NulEnded) {
  std::vector<std::string> folders;
  const char end = NulEnded ? '\0' : '\n';
  std::size_t start = 0;
  while (start < Bytes.size()) {
    const std::size_t stop = std::min(Bytes.find(end, start), Bytes.size());
    std::string folder = Bytes.substr(start, stop - start);
#if defined(_WIN32)
    // A file written on this system ends its lines so.
    if (!NulEnded && !folder.empty() && folder.back() == '\r') folder.pop_back();
#endif
    if (!folder.empty()) folders.push_back(std::move(folder));
    // With no terminator left, stop is the size, so start goes one past it and ends the loop.
    start = stop + 1;
  }
  return folders;
}

// Flattens patterns and pattern files into one list, each file's lines standing where its option
// stood. Reading is left to the callback, which also gets - for standard input. After a failure,
// Patterns holds what came before it.
bool WatchExcludePatterns(const std::vector<TWatchExclude>& Excludes, const TWatchFileReader& Read,
                          std::vector<std::string>& Patterns, std::string& Error) {
  Patterns.clear();
  for (const TWatchExclude& e : Excludes) {
    if (!e.FromFile) {
      Patterns.push_back(e.Text);
      continue;
    }
    std::string bytes, why;
    if (!Read(e.Text, bytes, why)) {
      Error = (e.Text == "-" ? std::string("standard input") : e.Text) + ": " + why;
      return false;
    }
    for (std::string& line : TIgnoreRules::SplitLines(bytes)) Patterns.push_back(std::move(line));
  }
  return true;
}

// One string built from adjacent literals, with the platform's parts chosen by #if. The options
// and kinds are written out by hand, so a change to ParseWatchOptions or KindNames needs one here
// as well.
std::string WatchUsage() {
  return "Usage: wendrel-watch [OPTION]... FOLDER...\n"
         "Print one line for every change in each FOLDER: the kind, the path and, for a\n"
         "rename, the new path, separated by tabs.\n"
         "\n"
         "  -r, --recursive        changes in all subfolders count too\n"
         "      --from-file FILE   watch the folders FILE names too, one a line; - reads\n"
         "                         them from standard input\n"
         "      --exclude PATTERN  leave out what PATTERN names, in the syntax of\n"
         "                         .gitignore: node_modules/ every folder of that name,\n"
         "                         *.log, !keep.log; given again, the patterns add up\n"
         "                         and a later one wins; on Linux a folder left out is\n"
         "                         not watched at all\n"
         "      --exclude-from FILE\n"
         "                         the patterns in FILE too, one a line; - reads them\n"
         "                         from standard input\n"
         "      --gitignore        leave out what the .gitignore files of the tree and\n"
         "                         its .git/info/exclude leave out, as git does\n"
         "      --events LIST      only these kinds, separated by commas: created,\n"
         "                         deleted, renamed, updated, attributes, folder-created,\n"
         "                         folder-deleted, folder-renamed, folder-updated;\n"
         "                         blanks may follow the commas; given again, it adds\n"
         "                         to the list\n"
         "      --settle MS        hold updated and attributes records of a path until it\n"
         "                         has been quiet for MS milliseconds, then give each\n"
         "                         once; a file renamed onto a path updates it once\n"
         "      --count N          stop after N records\n"
         "      --timeout SECS     stop after SECS seconds (0: never)\n"
         "      --format FORMAT    each record as FORMAT says: %k kind, %p path, %n new\n"
         "                         path (empty but for renames), %t time, %% a %,\n"
         "                         %0 a NUL, \\t a tab, \\n a newline, \\\\ a backslash;\n"
         "                         a newline (with -0 a NUL) ends it\n"
         "      --time-format FMT  %t as strftime(3) shows FMT, in local time; without\n"
         "                         it ISO 8601 in UTC with microseconds\n"
         "      --json             one JSON object a record: kind, path, new_path, time\n"
         "  -0, --null             end each record with a NUL instead of a newline, and\n"
         "                         read the folders of --from-file so\n"
         "  -q, --quiet            say nothing when the watch is in place\n"
#if defined(_WIN32)
         "      --ready-fd N       when the watch is in place, write a newline to the\n"
         "                         inherited handle N and close it, instead of saying so\n"
#else
         "      --ready-fd N       when the watch is in place, write a newline to file\n"
         "                         descriptor N and close it, instead of saying so\n"
#endif
#if defined(_WIN32)
         "  -h, --help, /?         show this help and stop\n"
#else
         "  -h, --help             show this help and stop\n"
#endif
         "      --version          show the version and stop\n"
         "\n"
         "Once every folder is watched, 'Watching N folders.' goes to standard error;\n"
         "a change made before that may not be reported. An option of one value given\n"
         "twice must have the same value both times.\n"
         "\n"
#if defined(_WIN32)
         "Examples:\n"
         "  wendrel-watch -r C:\\src D:\\docs               watch two trees\n"
         "  wendrel-watch -r --settle 200 --events updated C:\\src\n"
         "                                                one record for each save\n"
         "  wendrel-watch --format \"%t %k %p\" --time-format %H:%M:%S C:\\inbox\n"
         "                                                records with the local time\n"
         "  wendrel-watch --from-file folders.txt         the folders a file lists\n"
         "  wendrel-watch -r --exclude node_modules/ --exclude .git/ C:\\src\n"
         "                                                a tree without those folders\n"
         "  wendrel-watch -r --gitignore C:\\src           what git does not ignore\n"
         "  wendrel-watch -q --count 1 C:\\inbox           wait for one change\n"
         "  wendrel-watch \\\\server\\share                  a shared folder\n"
         "\n"
         "Records are UTF-8, in files and pipes alike; README.txt beside the program\n"
         "says how PowerShell and cmd read them.\n"
         "\n"
         "Exit status: 0 after --count or --timeout, on Ctrl+C or Ctrl+Break, or when\n"
         "the reader of standard output goes away; 1 when a FOLDER cannot be watched\n"
         "or the FILE of --from-file or --exclude-from read; 2 for a usage error. See\n"
         "README.txt beside the program for more.\n";
#else
         "Examples:\n"
         "  wendrel-watch -r ~/src ~/docs                 watch two trees\n"
         "  wendrel-watch -r --settle 200 --events updated ~/src\n"
         "                                                one record for each save\n"
         "  wendrel-watch --format '%t %k %p' --time-format '%H:%M:%S' ~/inbox\n"
         "                                                records with the local time\n"
         "  wendrel-watch --from-file folders.txt         the folders a file lists\n"
         "  wendrel-watch -r --exclude node_modules/ --exclude .git/ ~/src\n"
         "                                                a tree without those folders\n"
         "  wendrel-watch -r --gitignore ~/src            what git does not ignore\n"
         "  wendrel-watch -q --count 1 ~/inbox            wait for one change\n"
         "\n"
         "Exit status: 0 after --count or --timeout, on SIGINT or SIGTERM, or when\n"
         "standard output is closed; 1 when a FOLDER cannot be watched or the FILE of\n"
         "--from-file or --exclude-from read; 2 for a usage error. See wendrel-watch(1)\n"
         "for the formats.\n";
#endif
}

std::string WatchVersion() { return std::string("wendrel-watch ") + WENDREL_VERSION + "\n"; }

std::string WatchReadyLine(std::size_t Folders) {
  return "Watching " + std::to_string(Folders) + (Folders == 1 ? " folder.\n" : " folders.\n");
}

std::string JsonString(const std::string& Text) {
  std::string out = "\"";
  const std::u16string units = Utf8ToUtf16(Text);
  // An escape is six characters and its terminating NUL, so eight are enough.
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
      // Puts a surrogate pair together: D83D and DCC1 give 0x10000 + (0x3D << 10) + 0xC1 =
      // 0x1F4C1. It counts on a high surrogate from Utf8ToUtf16 being followed by its low half.
      AppendUtf8(out,
                 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else {
      AppendUtf8(out, c);
    }
  }
  return out + "\"";
}

std::string FormatWatchTime(const std::string& TimeFormat, std::int64_t MicrosecondsSinceEpoch) {
  if (TimeFormat.empty()) return IsoTime(MicrosecondsSinceEpoch);
  // Rounds down, so a time just before 1970 falls in second -1. The fraction is dropped, as no
  // conversion shows it.
  const std::int64_t seconds = FloorDiv(MicrosecondsSinceEpoch, 1000000);
  std::string out;
  AppendTime(out, TimeFormat, LocalTime(seconds), seconds);
  return out;
}

// True when a record carries a time at all: JSON does, tab-separated lines do not, and a format
// does only with %t in it.
bool WatchRecordsShowTime(const TWatchOptions& Options) {
  if (Options.Json) return true;
  return std::any_of(Options.Format.begin(), Options.Format.end(),
                     [](const TWatchFormatPiece& p) { return p.Field == wfTime; });
}

std::string FormatWatchRecord(const TWendrelNotification& Notification,
                              const TWatchOptions& Options, std::int64_t MicrosecondsSinceEpoch) {
  const bool renamed = Notification.Kind == nkItemRenamed || Notification.Kind == nkFolderRenamed;
  std::string out;
  if (Options.Formatted) {
    // An explicit format comes before JSON; ParseWatchOptions refuses the two together.
    for (const TWatchFormatPiece& piece : Options.Format) {
      switch (piece.Field) {
        case wfText: out += piece.Text; break;
        case wfKind: out += WatchKindName(Notification.Kind); break;
        case wfPath: out += Notification.Path; break;
        case wfNewPath:
          if (renamed) out += Notification.NewPath;
          break;
        case wfTime: out += FormatWatchTime(Options.TimeFormat, MicrosecondsSinceEpoch); break;
      }
    }
  } else if (Options.Json) {
    out = "{\"kind\":\"";
    // The kinds' names are lower-case letters and hyphens, so they need no JsonString; paths do.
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
  // Ends the record in all three forms, with a NUL for paths that may contain newlines.
  out += Options.NulEnded ? '\0' : '\n';
  return out;
}

// Gives the time still to wait, or false once it is up. A wait is at most one day, so a longer
// timeout takes repeated calls with the new Elapsed. A Timeout of 0 also returns false, so its
// meaning of no limit has to be handled before the call.
bool WatchTimeLeft(const TWatchSpan& Timeout, std::chrono::nanoseconds Elapsed,
                   std::chrono::nanoseconds& Wait) {
  constexpr std::int64_t kNs = 1000000000;
  const std::int64_t elapsed = std::max<std::int64_t>(Elapsed.count(), 0);
  std::int64_t seconds = Timeout.Seconds - elapsed / kNs;
  std::int64_t nanos = Timeout.Nanoseconds - elapsed % kNs;
  // Borrows a second: 2 s less 0.3 s is first 2 s and -300000000 ns, then 1 s and 700000000 ns.
  if (nanos < 0) {
    nanos += kNs;
    --seconds;
  }
  if (seconds < 0 || (seconds == 0 && nanos == 0)) return false;
  constexpr std::int64_t kDay = 86400;
  // The cap also keeps the product in range, since the largest timeout in seconds would overflow
  // 64-bit nanoseconds.
  Wait = seconds >= kDay ? std::chrono::nanoseconds(kDay * kNs)
                         : std::chrono::nanoseconds(seconds * kNs + nanos);
  return true;
}

// ---------------------------------------------------------------------------------------------

TWatchSettler::TWatchSettler(std::chrono::milliseconds Quiet, unsigned Kinds, TGive Give)
    : FQuiet(Quiet), FKinds(Kinds), FGive(std::move(Give)) {}

// Holds updated and attributes records and passes the other kinds on at once. Before that, what is
// held for the paths concerned is given, so a file's update still comes before its deletion or
// rename. This happens even when the new kind itself is not wanted.
void TWatchSettler::Take(const TWendrelNotification& Notification, TClock::time_point Now,
                         std::int64_t Micros) {
  const TWendrelNotifyKind kind = Notification.Kind;
  if (kind == nkItemUpdated || kind == nkAttributesChanged) {
    if (FKinds & Bit(kind)) Hold(Notification.Path, kind, Notification.Event, Now, Micros);
    return;
  }
  if (!FByPath.empty()) {
    GivePath(Notification.Path);
    // A change to a folder also concerns the paths inside it, so their held records go out first.
    if (IsFolderKind(kind)) GiveBelow(Notification.Path);
    if (kind == nkItemRenamed || kind == nkFolderRenamed) {
      // The new name may have records of its own from a file that was there before; they belong
      // before the rename.
      GivePath(Notification.NewPath);
      if (kind == nkFolderRenamed) GiveBelow(Notification.NewPath);
    }
  }
  if (FKinds & Bit(kind)) FGive(Notification, Micros);
  // What a rename brings to a path is new content there, as far as a reader of the path can tell:
  // the way editors save.
  if (kind == nkItemRenamed && (FKinds & Bit(nkItemUpdated)))
    Hold(Notification.NewPath, nkItemUpdated, SHCNE_UPDATEITEM, Now, Micros);
}

// Adds a kind to the path's held record and starts its quiet time again. A path has one record for
// both kinds, so ten updates in a row come out as one.
void TWatchSettler::Hold(const std::string& Path, TWendrelNotifyKind Kind, LONG Event,
                         TClock::time_point Now, std::int64_t Micros) {
  const unsigned bit = Kind == nkItemUpdated ? 1u : 2u;
  auto [at, fresh] = FByPath.try_emplace(Path);
  if (fresh) {
    // The entry points at the map's own key instead of copying the path, so it must not outlive
    // the map's entry.
    FByTime.push_back(THeld{&at->first, 0, bit == 2u, {0, 0}, 0, Now});
    at->second = std::prev(FByTime.end());
  } else if (at->second != std::prev(FByTime.end())) {
    // Moving the record to the end keeps FByTime ordered by Last, which Release and NextDue rely
    // on. splice moves the node itself, so the iterator stored in FByPath stays valid.
    FByTime.splice(FByTime.end(), FByTime, at->second);
  }
  THeld& held = *at->second;
  held.Kinds |= bit;
  held.Events[bit - 1] = Event;
  // One time serves both kinds: that of the latest change, not of the first.
  held.Micros = Micros;
  held.Last = Now;
}

void TWatchSettler::Give(TByTime::iterator Held) {
  // Copied, and removed from both containers before FGive is called, so the callback finds the
  // settler in a consistent state.
  const THeld held = *Held;
  TWendrelNotification n;
  // The path has to be copied before the erase, since held.Path points at the key that goes away
  // with it.
  n.Path = *held.Path;
  FByPath.erase(n.Path);
  FByTime.erase(Held);
  // The kind that was held first is given first; the other follows if it was held too.
  const int order[2][2] = {{1, 2}, {2, 1}};
  for (int bit : order[held.AttributesFirst ? 1 : 0]) {
    if (!(held.Kinds & static_cast<unsigned>(bit))) continue;
    n.Kind = bit == 1 ? nkItemUpdated : nkAttributesChanged;
    n.Event = held.Events[bit - 1];
    FGive(n, held.Micros);
  }
}

void TWatchSettler::GivePath(const std::string& Path) {
  const auto at = FByPath.find(Path);
  if (at != FByPath.end()) Give(at->second);
}

void TWatchSettler::GiveBelow(const std::string& Above) {
#if defined(_WIN32)
  const char separators[] = {'\\', '/'};
#else
  const char separators[] = {'/'};
#endif
  for (char separator : separators) {
    // The separator at the end keeps siblings out: /a/ matches /a/b but not /ab.
    const std::string prefix = Above + separator;
    // Given oldest first, as they would have been.
    std::vector<TByTime::iterator> below;
    // Paths with the same prefix stand together in the sorted map, so the walk stops at the first
    // that differs. They are collected first because Give erases entries, which would break this
    // loop.
    for (auto at = FByPath.lower_bound(prefix);
         at != FByPath.end() && at->first.compare(0, prefix.size(), prefix) == 0; ++at)
      below.push_back(at->second);
    std::sort(below.begin(), below.end(),
              [](TByTime::iterator a, TByTime::iterator b) { return a->Last < b->Last; });
    for (TByTime::iterator held : below) Give(held);
  }
}

// Stops at the first record that is not yet quiet, as all behind it are younger. With a quiet time
// of 100 ms and changes at 1000 and 1040, a call at 1100 gives only the first.
void TWatchSettler::Release(TClock::time_point Now) {
  while (!FByTime.empty() && Now - FByTime.front().Last >= FQuiet) Give(FByTime.begin());
}

// Gives what is left, oldest first, without waiting for quiet, so that held records are not lost
// when the watch ends.
void TWatchSettler::ReleaseAll() {
  while (!FByTime.empty()) Give(FByTime.begin());
}

// Tells when Release next has something to give: the oldest record's last change plus the quiet
// time. False means that nothing is held, and Due is left alone.
bool TWatchSettler::NextDue(TClock::time_point& Due) const {
  if (FByTime.empty()) return false;
  const TClock::time_point last = FByTime.front().Last;
  // Compares by subtraction, as last + FQuiet could overflow with a very long --settle; the due
  // time is then the clock's largest.
  Due = TClock::time_point::max() - last < FQuiet ? TClock::time_point::max() : last + FQuiet;
  return true;
}
