#include "WatchForm.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

TfrmWendrelWatch* frmWendrelWatch = nullptr;

namespace {

// Records are gathered up to this much before they go out even while more notifications wait.
constexpr std::size_t kGatherLimit = std::size_t{64} * 1024;

std::int64_t WallMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Posts WM_WATCHSETTLE to the form's window once the time it was set for has come, from a thread
// of its own that sleeps until then (the loop has no timers of its own). Set from the GUI thread.
class TWatchAlarm {
 public:
  using TClock = std::chrono::steady_clock;
  explicit TWatchAlarm(HWND Window) : FWindow(Window), FThread([this] { Run(); }) {}
  ~TWatchAlarm() {
    {
      std::lock_guard lock(FMutex);
      FEnding = true;
    }
    FWake.notify_one();
    FThread.join();
  }
  TWatchAlarm(const TWatchAlarm&) = delete;
  TWatchAlarm& operator=(const TWatchAlarm&) = delete;

  void Set(TClock::time_point Due) {
    {
      std::lock_guard lock(FMutex);
      FDue = Due;
      FSet = true;
    }
    FWake.notify_one();
  }

 private:
  void Run() {
    std::unique_lock lock(FMutex);
    while (!FEnding) {
      if (!FSet) {
        FWake.wait(lock);
        continue;
      }
      const TClock::time_point now = TClock::now();
      if (now >= FDue) {
        FSet = false;
        PostMessageA(FWindow, WM_WATCHSETTLE, 0, 0);
        continue;
      }
      // A day at most at a time, so that no far time overflows the wait's own arithmetic.
      FWake.wait_for(lock, std::min<TClock::duration>(FDue - now, std::chrono::hours(24)));
    }
  }

  HWND FWindow;
  std::mutex FMutex;
  std::condition_variable FWake;
  TClock::time_point FDue;
  bool FSet = false;
  bool FEnding = false;
  std::thread FThread;  // last: it starts with everything above in place
};

TfrmWendrelWatch::TfrmWendrelWatch(TComponent* AOwner) : TForm(AOwner) {}

TfrmWendrelWatch::~TfrmWendrelWatch() = default;

const TClassInfo& TfrmWendrelWatch::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo c = MakeClassInfo(
        "TfrmWendrelWatch", TForm::StaticClass(), &ConstructComponent<TfrmWendrelWatch>, {},
        {PublishedField<TfrmWendrelWatch, TWendrel, &TfrmWendrelWatch::cmpWendrel>("cmpWendrel")},
        {PublishedNotifyMethod<TfrmWendrelWatch, &TfrmWendrelWatch::cmpWendrelNotify>(
            "cmpWendrelNotify")});
    c.MessageHandlers = {
        {WM_WATCHFLUSH, &InvokeMessageHandler<TfrmWendrelWatch, &TfrmWendrelWatch::WMWatchFlush>},
        {WM_WATCHSTOP, &InvokeMessageHandler<TfrmWendrelWatch, &TfrmWendrelWatch::WMWatchStop>},
        {WM_WATCHSETTLE, &InvokeMessageHandler<TfrmWendrelWatch, &TfrmWendrelWatch::WMWatchSettle>},
    };
    return c;
  }();
  return info;
}

void TfrmWendrelWatch::Configure(const TWatchOptions& Options, TWatchWriter Writer,
                                 TFinishedEvent Finished, std::function<bool()> MoreWaiting) {
  FMoreWaiting = std::move(MoreWaiting);
  FOptions = Options;
  FShowTime = WatchRecordsShowTime(Options);
  FWriter = std::move(Writer);
  FFinished = std::move(Finished);
  FPending.clear();
  FDone = false;
  FWritten = 0;
  FExitCode = 0;
  FFinishMessage.clear();
  FAlarm.reset();
  FAlarmArmed = false;
  FSettler.reset();
  if (Options.SettleMs > 0) {
    FSettler = std::make_unique<TWatchSettler>(
        std::chrono::milliseconds(Options.SettleMs), Options.Kinds,
        [this](const TWendrelNotification& Notification, std::int64_t Micros) {
          Emit(Notification, Micros);
        });
    FAlarm = std::make_unique<TWatchAlarm>(Handle());
  }
}

void TfrmWendrelWatch::cmpWendrelNotify(TObject* /*Sender*/,
                                        const TWendrelNotification& Notification) {
  if (FDone) return;
  if (FSettler) {
    FSettler->Take(Notification, std::chrono::steady_clock::now(), FShowTime ? WallMicros() : 0);
    ArmAlarm();
  } else if (FOptions.Kinds & (1u << Notification.Kind)) {
    Emit(Notification, FShowTime ? WallMicros() : 0);
  }
  FlushSoon();
}

void TfrmWendrelWatch::Emit(const TWendrelNotification& Notification, std::int64_t Micros) {
  if (FDone) return;
  FPending += FormatWatchRecord(Notification, FOptions, Micros);
  ++FWritten;
  if (FOptions.Count && FWritten >= FOptions.Count) Finish(0);
}

void TfrmWendrelWatch::FlushSoon() {
  if (FDone || FPending.empty()) return;
  if (FPending.size() >= kGatherLimit || (!FFlushPosted && FMoreWaiting && !FMoreWaiting())) {
    Flush();
  } else if (!FFlushPosted) {
    // Posted behind the notifications already waiting, so it comes once they are handled.
    FFlushPosted = PostMessageA(Handle(), WM_WATCHFLUSH, 0, 0) != FALSE;
    if (!FFlushPosted) Flush();
  }
}

void TfrmWendrelWatch::ArmAlarm() {
  std::chrono::steady_clock::time_point due;
  // Armed for the oldest path, the alarm is never late: what is touched again or comes later is
  // due later still. When it finds the oldest touched again, it is set anew.
  if (FAlarmArmed || FDone || !FSettler->NextDue(due)) return;
  FAlarm->Set(due);
  FAlarmArmed = true;
}

bool TfrmWendrelWatch::Flush() {
  if (FPending.empty() || !FWriter) return true;
  std::string error;
  const TWatchWriteResult result = FWriter(FPending, error);
  FPending.clear();
  if (result == wwWritten) return true;
  // A reader that went away ends the watch as it wants; anything else is a failure.
  if (result == wwFailed && FFinishMessage.empty()) {
    FExitCode = 1;
    FFinishMessage = "standard output: " + error;
  }
  // Dropped before Finish, whose own Flush then returns at once instead of trying the lost output
  // again. If Finish made this call, FDone turns the inner Finish into a no-op and the outer one
  // carries on.
  FWriter = nullptr;
  Finish(FExitCode);
  return false;
}

void TfrmWendrelWatch::Finish(int Code, const std::string& Message) {
  if (FDone) return;
  FDone = true;
  if (FExitCode == 0) FExitCode = Code;
  if (!Message.empty()) FFinishMessage = Message;
  Flush();
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* watch = dynamic_cast<TCustomWendrel*>(Components(i))) watch->SetActive(false);
  if (FFinished) FFinished(FExitCode, FFinishMessage);
  if (Application) Application->Terminate();
}

void TfrmWendrelWatch::WMWatchFlush(TMessage& /*Message*/) {
  FFlushPosted = false;
  Flush();
}

void TfrmWendrelWatch::WMWatchStop(TMessage& /*Message*/) {
  // What is held has happened: it goes out before the watch ends.
  if (FSettler && !FDone) FSettler->ReleaseAll();
  Finish(0);
}

void TfrmWendrelWatch::WMWatchSettle(TMessage& /*Message*/) {
  FAlarmArmed = false;
  if (FDone || !FSettler) return;
  FSettler->Release(std::chrono::steady_clock::now());
  ArmAlarm();
  FlushSoon();
}
