// A windowed control that records the messages it receives, for the suites of windows and
// their messages on either back end.
#pragma once

#include <memory>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ConformanceSupport.h"
#include "vcl/Controls.h"
#include "vcl/Forms.h"
#include "win/Windows.h"

inline constexpr UINT kHandledMsg = WM_USER + 7;
inline constexpr UINT kOtherMsg = WM_USER + 8;
inline constexpr WPARAM kThrow = 0xBAD;

// What reached a host, kept outside it so that a test can look after the host is gone.
struct Received {
  std::vector<std::tuple<UINT, WPARAM, LPARAM>> Handled;
  std::vector<UINT> Unhandled;
};

// A windowed control with no appearance and a message table of one entry, as a notification host
// has.
class TRecordingHost : public TWinControl {
  VCL_DECLARE_CLASS
 public:
  TRecordingHost(TComponent* owner, Received* received) : TWinControl(owner), FReceived(received) {}

  // The program's own messages that no handler took; the system's own go by unrecorded.
  void DefaultHandler(TMessage& message) override {
    if (message.Msg >= WM_USER) FReceived->Unhandled.push_back(message.Msg);
    TWinControl::DefaultHandler(message);
  }

 private:
  void WMHandled(TMessage& message) {
    FReceived->Handled.emplace_back(message.Msg, message.WParam, message.LParam);
    if (message.WParam == kThrow) throw Exception("handler failed");
    message.Result = 42;
  }
  Received* FReceived;
};

inline const TClassInfo& TRecordingHost::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo i;
    i.ClassName = "TRecordingHost";
    i.Parent = &TWinControl::StaticClass();
    i.MessageHandlers = {
        {kHandledMsg, InvokeMessageHandler<TRecordingHost, &TRecordingHost::WMHandled>}};
    return i;
  }();
  return info;
}

// A form with a recording host in it, its window made.
class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    form = MakeForm();
    host = new TRecordingHost(form.get(), &received);
    host->SetParent(form.get());
    handle = host->Handle();
  }
  void TearDown() override { Application->OnException = nullptr; }

  std::unique_ptr<TForm> form;
  Received received;
  TRecordingHost* host = nullptr;
  HWND handle = nullptr;
};
