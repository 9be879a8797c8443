// The command's one form, never shown: the watch component on it, and what turns each
// notification into a record on the output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "WatchCommand.h"
#include "Wendrel.h"
#include "vcl/Classes.h"
#include "vcl/Forms.h"

// What became of a write to the output.
enum TWatchWriteResult { wwWritten, wwClosed, wwFailed };
// Writes all of the bytes, or says why not (with the system's text in Error for wwFailed).
using TWatchWriter = std::function<TWatchWriteResult(const std::string& Bytes, std::string& Error)>;

// Messages the form's window takes, posted from any thread.
constexpr UINT WM_WATCHFLUSH = WM_USER + 1;   // write what has been gathered
constexpr UINT WM_WATCHSTOP = WM_USER + 2;    // end the loop: the time is up, a signal, no reader
constexpr UINT WM_WATCHSETTLE = WM_USER + 3;  // --settle: a held path may have become quiet

class TWatchAlarm;

class TfrmWendrelWatch : public TForm {
  VCL_DECLARE_CLASS
 public:  // published: set by the stored layout
  TWendrel* cmpWendrel = nullptr;

  // One record per notification that the options let through, gathered while more notifications
  // are already waiting and written as soon as none is, so nothing waits for a later change.
  void cmpWendrelNotify(TObject* Sender, const TWendrelNotification& Notification);

 public:
  explicit TfrmWendrelWatch(TComponent* AOwner);
  ~TfrmWendrelWatch() override;

  // What the records look like and how many are wanted; Writer takes them, and Finished hears
  // once, when the watch ends, the exit status and what went wrong (empty when nothing did).
  // MoreWaiting, where the platform can tell, says whether messages wait to be handled: when none
  // does, a record goes out at once instead of after one more turn of the loop.
  using TFinishedEvent = std::function<void(int ExitCode, const std::string& Message)>;
  void Configure(const TWatchOptions& Options, TWatchWriter Writer, TFinishedEvent Finished,
                 std::function<bool()> MoreWaiting = nullptr);
  // Writes what is gathered, switches every watch of the form off and ends the loop, with `Code`
  // unless writing failed.
  void Finish(int Code, const std::string& Message = std::string());

 private:
  void WMWatchFlush(TMessage& Message);
  void WMWatchStop(TMessage& Message);
  void WMWatchSettle(TMessage& Message);
  // One record that goes out.
  void Emit(const TWendrelNotification& Notification, std::int64_t Micros);
  // Writes what is gathered now, or once the notifications already waiting are handled.
  void FlushSoon();
  // False once the output is gone.
  bool Flush();
  // Has the alarm wake the form when the oldest held path is due, unless it will already.
  void ArmAlarm();

  TWatchOptions FOptions;
  bool FShowTime = false;
  std::unique_ptr<TWatchSettler> FSettler;
  std::unique_ptr<TWatchAlarm> FAlarm;
  bool FAlarmArmed = false;
  TWatchWriter FWriter;
  TFinishedEvent FFinished;
  std::function<bool()> FMoreWaiting;
  std::string FPending;
  bool FFlushPosted = false;
  bool FDone = false;
  std::uint64_t FWritten = 0;
  int FExitCode = 0;
  std::string FFinishMessage;
};

extern TfrmWendrelWatch* frmWendrelWatch;
