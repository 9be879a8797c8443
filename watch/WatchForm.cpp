#include "WatchForm.h"

#include <chrono>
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
}

void TfrmWendrelWatch::cmpWendrelNotify(TObject* /*Sender*/,
                                        const TWendrelNotification& Notification) {
  if (FDone) return;
  if (FOptions.Kinds & (1u << Notification.Kind)) Emit(Notification, FShowTime ? WallMicros() : 0);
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

void TfrmWendrelWatch::WMWatchStop(TMessage& /*Message*/) { Finish(0); }
