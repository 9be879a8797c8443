// The command's side that only the operating system offers: signals or console events, standard
// output and error, and a thread that waits for whatever ends the watch from outside. The one
// place in this folder with code for each system.
#pragma once

#include <functional>
#include <string>

#include "WatchForm.h"

// First thing in main, before any thread starts: the signals that end the watch are kept for the
// stopper's thread, and a closed standard output becomes an error to handle, not a signal.
void PrepareWatchProcess();

// When the process has fewer descriptors left than `Needed`, the text that says so, with the
// limit and how to raise it; else empty (always on Windows, whose handles have no such limit).
std::string DescriptorShortage(unsigned Needed);
// The limit and how to raise it, for a folder refused because too many files are open.
std::string DescriptorLimitHint();

// The folder as the component takes it: an absolute path, and one name for one folder, so that a
// folder named twice is seen to be one. A command is given folders relative to where it runs, as
// any other. On Windows by the system's own rules (GetFullPathNameW: drives, UNC shares, forward
// slashes, a trailing blank or dot dropped as every call drops it), with \\?\ names, which
// no rule touches, as given; on Linux "~" is left to the component, which knows it.
std::string AbsoluteWatchFolder(const std::string& Named);

#if defined(_WIN32)
// Whether the system's code from a write to standard output says that its reader has gone away.
bool WatchReaderGone(DWORD Error);
#endif

// Writes all of the bytes to standard output at once (no buffer of its own).
TWatchWriteResult WriteStandardOutput(const std::string& Bytes, std::string& Error);
void WriteStandardError(const std::string& Text);

// Whether messages wait for the GUI thread's loop.
bool WatchMessagesWaiting();

// All the bytes of a file, or of standard input for "-"; false with the system's text in Error.
bool ReadWholeFile(const std::string& Path, std::string& Bytes, std::string& Error);

// --ready-fd: whether N is open to be written to (on Windows N is the value of a handle the
// command inherited), and the newline written to it, after which it is closed.
bool ReadyFdUsable(int Fd, std::string& Error);
void SignalReady(int Fd);

// Waits on a thread of its own for what ends the watch from outside: SIGINT, SIGTERM or SIGHUP
// (on Windows Ctrl+C, Ctrl+Break or the console closing), the reader of standard output going
// away, or the time limit (zero: none). Calls Stop once, on that thread. Wakes for nothing
// else.
class TWatchStopper {
 public:
  TWatchStopper(const TWatchSpan& Timeout, std::function<void()> Stop);
  ~TWatchStopper();
  TWatchStopper(const TWatchStopper&) = delete;
  TWatchStopper& operator=(const TWatchStopper&) = delete;

 private:
  struct TState;
  TState* FState;
};
