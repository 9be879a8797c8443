// Date/time values spelt out, for the suites of date and time.
#pragma once

#include <cstdio>
#include <string>

#include "vcl/SysUtils.h"

// A date and time as plain numbers, converted to and from TDateTime and printed for failure
// messages.
struct Moment {
  int y, mo, d, h, mi, s, ms;
};

// Days are the whole part and the time of day the fraction, so adding joins them.
inline TDateTime Encode(const Moment& m) {
  return EncodeDate(m.y, m.mo, m.d) + EncodeTime(m.h, m.mi, m.s, m.ms);
}

inline Moment Decode(TDateTime value) {
  Moment m{};
  DecodeDate(value, m.y, m.mo, m.d);
  DecodeTime(value, m.h, m.mi, m.s, m.ms);
  return m;
}

inline std::string Show(const Moment& m) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", m.y, m.mo, m.d, m.h, m.mi,
                m.s, m.ms);
  return text;
}
