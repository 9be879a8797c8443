// Windowed controls on either back end: the handle made on first request (or refused without a
// parent window), messages dispatched to handlers by number and the rest to the inherited
// handling, posted messages through the loop, and the parent chain.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Loop.h"
#include "RecordingHost.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

namespace {

TEST(WindowHandle, ControlWithoutParentHasNoWindowAndTheErrorNamesIt) {
  // An unnamed control is refused too, with empty quotes in the text: "Control '' has no parent
  // window".
  for (const std::string name : {"", "cmpHost"}) {
    Received received;
    TRecordingHost host(nullptr, &received);
    host.SetName(name);
    try {
      host.Handle();
      FAIL() << "a control without parent got a window";
    } catch (const EInvalidOperation& e) {
      EXPECT_STREQ(e.what(), ("Control '" + name + "' has no parent window").c_str());
    }
    // The refused request must leave no handle behind.
    EXPECT_FALSE(host.HandleAllocated());
  }
}

TEST(WindowHandle, CreatedOnFirstRequestAsChildOfTheParentsWindowAndGoneWithTheControl) {
  auto form = MakeForm();
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  Received received;
  auto* host = new TRecordingHost(form.get(), &received);
  host->SetParent(panel);
  // Being hidden must not keep the control from getting a window when its handle is asked for.
  host->SetVisible(false);
  // Setting a parent makes no window yet; the single Handle() call below has to make the form's,
  // the panel's and the host's.
  EXPECT_FALSE(host->HandleAllocated());
  EXPECT_FALSE(form->HandleAllocated());

  const HWND handle = host->Handle();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(host->Handle(), handle);
  EXPECT_TRUE(IsWindow(handle));
  // The chain of parents got its windows on the way, the form's as a top-level window.
  EXPECT_EQ(GetParent(handle), panel->Handle());
  EXPECT_EQ(GetParent(panel->Handle()), form->Handle());
  EXPECT_EQ(GetParent(form->Handle()), nullptr);

  // The form was given as owner, yet the control may be deleted directly. The form has to forget
  // it then, or destroying the form below would delete it a second time.
  delete host;
  EXPECT_FALSE(IsWindow(handle));
  // The others go with the form's window: the panel's, and a host's in the panel.
  auto* other = new TRecordingHost(form.get(), &received);
  other->SetParent(panel);
  // The handles are copied now because the controls die with the form, after which only these
  // values can still be asked about.
  const HWND otherHandle = other->Handle();
  const HWND panelHandle = panel->Handle();
  const HWND formHandle = form->Handle();
  form.reset();
  EXPECT_FALSE(IsWindow(formHandle));
  EXPECT_FALSE(IsWindow(panelHandle));
  EXPECT_FALSE(IsWindow(otherHandle));
}

// ---------------------------------------------------------------------------------------------

TEST_F(MessageTest, SentMessageGoesToTheHandlerForItsNumberAndTheRestToTheInheritedHandling) {
  // SendMessageA returns after the handler has run, so its result, 42, and the records can be
  // checked without running the loop.
  EXPECT_EQ(SendMessageA(handle, kHandledMsg, 1, 2), 42);
  EXPECT_EQ(SendMessageA(handle, kOtherMsg, 3, 4), 0);
  using Entry = std::tuple<UINT, WPARAM, LPARAM>;
  EXPECT_EQ(received.Handled, (std::vector<Entry>{{kHandledMsg, 1, 2}}));
  EXPECT_EQ(received.Unhandled, (std::vector<UINT>{kOtherMsg}));
}

TEST_F(MessageTest, PostedMessagesArriveThroughTheLoopInOrderAlsoFromAnotherThread) {
  constexpr int kCount = 2000;
  // WPARAM carries the sequence number: 0 is posted here and 1 to 1999 by the other thread, which
  // makes kCount messages.
  ASSERT_TRUE(PostMessageA(handle, kHandledMsg, 0, -1));
  EXPECT_TRUE(received.Handled.empty()) << "a posted message must wait for the loop";
  std::thread producer([this] {
    for (int i = 1; i < kCount; ++i) PostMessageA(handle, kHandledMsg, static_cast<WPARAM>(i), -1);
  });
  // Joining before the loop starts puts the whole batch in the queue at once and fixes 0 as the
  // first message.
  producer.join();
  // An assertion, since the loop below indexes Handled up to kCount - 1.
  ASSERT_TRUE(RunLoopUntil([&] { return received.Handled.size() == kCount; }, 30000))
      << received.Handled.size() << " of " << kCount;
  for (int i = 0; i < kCount; ++i)
    EXPECT_EQ(std::get<1>(received.Handled[static_cast<std::size_t>(i)]), static_cast<WPARAM>(i));
}

TEST_F(MessageTest, MessageQueuedForAControlThatIsThenDestroyedIsDropped) {
  Received otherReceived;
  auto* other = new TRecordingHost(form.get(), &otherReceived);
  other->SetParent(form.get());
  PostMessageA(handle, kHandledMsg, 1, 0);
  // Posted second, this message serves as a marker: once it has arrived, the turn of the one for
  // the deleted control has passed, so empty records mean it was dropped and not merely late.
  PostMessageA(other->Handle(), kHandledMsg, 2, 0);
  delete host;
  ASSERT_TRUE(RunLoopUntil([&] { return !otherReceived.Handled.empty(); }, 30000));
  EXPECT_TRUE(received.Handled.empty());
  EXPECT_TRUE(received.Unhandled.empty());
}

TEST_F(MessageTest, ExceptionOfAPostedMessagesHandlerGoesToOnExceptionAndTheLoopGoesOn) {
  std::vector<std::string> reports;
  Application->OnException = [&](TObject*, const std::exception& e) {
    reports.push_back(e.what());
  };
  // The first message makes the handler throw and the second shows that the loop survived. The
  // wait counts both, so the handler has to record a message before it throws.
  PostMessageA(handle, kHandledMsg, kThrow, 0);
  PostMessageA(handle, kHandledMsg, 5, 0);
  ASSERT_TRUE(RunLoopUntil([&] { return received.Handled.size() == 2; }, 30000));
  EXPECT_EQ(reports, std::vector<std::string>{"handler failed"});
}

TEST(Parent, AControlCannotBeItsOwnAncestor) {
  auto form = MakeForm();
  auto* outer = new TPanel(form.get());
  outer->SetParent(form.get());
  auto* inner = new TPanel(form.get());
  inner->SetParent(outer);
  // The inner panel already sits in the outer one, so accepting this would close a circle, and a
  // walk up the parents would never end.
  EXPECT_THROW(outer->SetParent(inner), EInvalidOperation);
  EXPECT_THROW(outer->SetParent(outer), EInvalidOperation);
  // A refused change leaves the former parent in place.
  EXPECT_EQ(outer->Parent(), form.get());
}

}  // namespace
