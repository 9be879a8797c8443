// The posted-message queue's wake-up on Qt's loop. The queue (win/linux/PostedMessages.cpp) owns
// the messages, their dispatch and an eventfd; here the GUI thread watches that descriptor with a
// socket notifier, so a wake-up costs the queue one write, and a whole batch is dispatched for it.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSocketNotifier>
#include <QThread>

#include <chrono>
#include <mutex>

#include "win/linux/PostedMessageLoopPrivate.h"

// Makes the linker take this unit, and so its installation below, into every program that links
// the class library, whether or not it names anything here (see CMakeLists.txt).
extern "C" const int wendrel_qt_posted_message_loop = 0;

namespace {

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// A bounded slice per turn of the loop, so painting and input go on during a long burst.
constexpr std::chrono::milliseconds kSlice{8};

// Lives on the GUI thread, a child of the application object, and goes with it. It is made at the
// first wake-up by a posted event, and then listens on the queue's eventfd, which every later one
// writes.
class Dispatcher : public QObject {
 public:
  ~Dispatcher() override;
  bool event(QEvent* e) override {
    if (e->type() != kWakeEvent) return QObject::event(e);
    listen();
    run();
    return true;
  }

 private:
  void listen();
  void run() {
    if (DispatchPostedMessagesFor(kSlice)) {
      QCoreApplication::postEvent(this, new QEvent(kWakeEvent), Qt::LowEventPriority);
    }
  }
  QSocketNotifier* notifier_ = nullptr;
};

std::mutex dispatcherMutex;
Dispatcher* dispatcher = nullptr;  // under dispatcherMutex

Dispatcher::~Dispatcher() {
  {
    std::lock_guard lock(dispatcherMutex);
    if (dispatcher != this) return;
    dispatcher = nullptr;
  }
  SetPostedMessageLoopListening(false);
}

void Dispatcher::listen() {
  {
    // It may have been made on another thread: what that thread wrote is seen after its lock.
    std::lock_guard lock(dispatcherMutex);
    if (notifier_) return;
  }
  if (parent() == nullptr && QCoreApplication::instance()) setParent(QCoreApplication::instance());
  const int fd = PostedMessageWakeFd();
  if (fd < 0) return;  // no descriptor to be had: every wake-up stays a posted event
  notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] {
    // Taken before draining: a message posted from here on writes again.
    TakePostedMessageWakeUps();
    run();
  });
  bool current = false;
  {
    std::lock_guard lock(dispatcherMutex);
    current = dispatcher == this;
  }
  if (current) SetPostedMessageLoopListening(true);
}

class QtPostedMessageLoop final : public PostedMessageLoop {
 public:
  bool Exists() const override { return QCoreApplication::instance() != nullptr; }
  void Wake() override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;  // gone since Exists: DispatchPostedMessages will find the messages
    std::lock_guard lock(dispatcherMutex);
    if (!dispatcher) {
      dispatcher = new Dispatcher;
      if (dispatcher->thread() != app->thread()) dispatcher->moveToThread(app->thread());
    }
    QCoreApplication::postEvent(dispatcher, new QEvent(kWakeEvent), Qt::LowEventPriority);
  }
};

QtPostedMessageLoop qtLoop;
// Before main, so that the loop wakes for messages whoever starts the application object.
const bool installed = [] {
  SetPostedMessageLoop(&qtLoop);
  return true;
}();

}  // namespace
