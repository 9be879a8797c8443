// The posted-message queue's side towards the GUI toolkit. The queue keeps the messages, their
// order and their dispatch, and an eventfd that it writes to wake the loop; the toolkit's back end
// (the class library's, in vcl/qt) watches that descriptor on the GUI thread's loop and has the
// queue dispatch. So the window services hold no toolkit of their own. Not for use above the
// platform.
#pragma once

#include <chrono>

#include "win/Windows.h"

// The GUI thread's loop as the queue sees it.
class PostedMessageLoop {
 public:
  // Whether there is a loop to wake (the toolkit's application object exists): asked from any
  // thread before each wake-up, so it must be cheap.
  virtual bool Exists() const = 0;
  // Messages wait and the loop does not watch the descriptor yet: has the GUI thread start
  // watching it (SetPostedMessageLoopListening) and call DispatchPostedMessagesFor soon, or does
  // nothing when the loop has gone meanwhile. From any thread, with the queue's wake-up lock held,
  // so never twice at once.
  virtual void Wake() = 0;

 protected:
  ~PostedMessageLoop() = default;
};

// Installs the back end's loop, once, before any message is posted (at its static
// initialisation); nullptr takes it out.
void SetPostedMessageLoop(PostedMessageLoop* loop);

// For the loop, on the GUI thread. The descriptor a wake-up writes to; -1 when the process could
// not have one, and every wake-up then goes through Wake.
int PostedMessageWakeFd();
// Takes the wake-ups written to the descriptor so far; a message posted from here on writes again.
void TakePostedMessageWakeUps();
// Whether the loop watches the descriptor: while it does, a wake-up is a write to it. When it
// stops (its application object has gone), the wake-up it was to deliver goes with it, and the
// next message posted wakes the next loop through Wake.
void SetPostedMessageLoopListening(bool listening);
// Dispatches queued messages until the queue is empty or `budget` has passed; true when messages
// are left over, for the next turn of the loop. A window procedure may run a loop of its own
// inside, which goes on with the same messages in the same order.
bool DispatchPostedMessagesFor(std::chrono::steady_clock::duration budget);
