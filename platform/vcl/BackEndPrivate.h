// What each back end (qt/ on Linux, win32/ on Windows) gives the units that are the same on both;
// not for use above the platform.
#pragma once

#include <string>

namespace vcl_backend {

// The stored layout built into the program under `name`; false when there is none.
bool FindLayoutResource(const std::string& name, std::string* text);
// What was looked for when there is no such layout, and how a program gets one: for the error.
std::string MissingLayoutAdvice(const std::string& name);

// The local date and time, to the millisecond.
struct LocalTime {
  int Year, Month, Day, Hour, Minute, Second, Millisecond;
};
LocalTime LocalTimeNow();

// The user's formats: a key that changes whenever the formats below would, then the short date
// and the long time (clock time only, no time zone) in them.
std::string DateTimeFormatsKey();
std::string ShortDateText(int year, int month, int day);
std::string LongTimeText(int hour, int minute, int second, int millisecond);

// COM for the calling thread: each initialisation is undone by one uninitialisation.
void ComInitialize();
void ComUninitialize();

}  // namespace vcl_backend
