// Exceptions and date/time text of the class library.
#pragma once

#include <exception>
#include <string>

#include "win/Windows.h"

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// A failing result code of the shell or COM; the message is the platform's text for the code.
class EOleSysError : public Exception {
 public:
  explicit EOleSysError(HRESULT errorCode);
  EOleSysError(const std::string& message, HRESULT errorCode)
      : Exception(message), FErrorCode(errorCode) {}
  HRESULT ErrorCode() const { return FErrorCode; }

 private:
  HRESULT FErrorCode;
};

class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

class EInvalidCast : public Exception {
 public:
  EInvalidCast() : Exception("Invalid class typecast") {}
  using Exception::Exception;
};

// A stored layout that cannot be read: the message names the line and what was wrong.
class EReadError : public Exception {
 public:
  using Exception::Exception;
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// The separator of a path's folders on this platform.
#if defined(_WIN32)
constexpr char PathDelim = '\\';
#else
constexpr char PathDelim = '/';
#endif

// Raises EOleSysError for a failing result code; passes success codes through.
HRESULT OleCheck(HRESULT result);

// ---------------------------------------------------------------------------------------------
// Date and time: days since 1899-12-30, the fraction being the time of day, in local time.
using TDateTime = double;

TDateTime Now();
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);

// The user's short date format from the locale, then a blank and the long time format; the blank
// and the time are left out when the time shows 00:00:00, anywhere in the first second after
// midnight.
std::string DateTimeToStr(TDateTime value);
std::string DateToStr(TDateTime value);
std::string TimeToStr(TDateTime value);
