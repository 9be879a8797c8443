// Forms and the application on Qt: a form is a top-level widget, and the loop is Qt's.
#include "vcl/Forms.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QSpacerItem>
#include <QStyle>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vcl/ComObj.h"
#include "vcl/ControlsPrivate.h"
#include "vcl/qt/QtSupport.h"

// The window of a form: its size is the form's client area, and what the user does to it (resize,
// move, close) goes back to the form.
class TFormWidget final : public QWidget {
 public:
  explicit TFormWidget(TForm* form) : FForm(form) {}
  // The form is going: nothing more reaches it.
  void Detach() { FForm = nullptr; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // The current size, not the event's: a late event must not undo a later resize.
    if (FForm) CallGuarded(FForm, [this] { FForm->WidgetResized(width(), height()); });
  }
  void moveEvent(QMoveEvent* event) override {
    QWidget::moveEvent(event);
    if (FForm && isVisible()) CallGuarded(FForm, [this] { FForm->WidgetMoved(x(), y()); });
  }
  void closeEvent(QCloseEvent* event) override {
    // The form decides: Close hides the window and, for the main form, ends the loop.
    event->ignore();
    if (FForm) CallGuarded(FForm, [this] { FForm->Close(); });
  }

 private:
  TForm* FForm;
};

namespace {

class FormPeer final : public TQtPeer, public TFormPeer {
 public:
  explicit FormPeer(TForm* form) : TQtPeer(form, new TFormWidget(form)) {
    Widget->setAttribute(Qt::WA_DeleteOnClose, false);
    if (QFile::exists(QStringLiteral(":/icons/application.ico")))
      Widget->setWindowIcon(QIcon(QStringLiteral(":/icons/application.ico")));
    ApplyFont(Widget, *form->Font());
  }
  void CaptionChanged() override { Widget->setWindowTitle(ToQString(Form()->Caption())); }
  void PlaceWindow() override {
    Widget->move(Form()->Left(), Form()->Top());
    Widget->resize(std::max(0, Form()->ClientWidth()), std::max(0, Form()->ClientHeight()));
  }
  void Show() override {
    TForm* form = Form();
    if (!Widget->isVisible()) {
      TForm* mainForm = Application ? Application->MainForm() : nullptr;
      QRect area;
      const TPosition position = form->Position();
      if (position == poScreenCenter || position == poDesktopCenter) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
      } else if ((position == poMainFormCenter || position == poOwnerFormCenter) && mainForm &&
                 mainForm != form) {
        area = QRect(mainForm->Left(), mainForm->Top(), mainForm->Width(), mainForm->Height());
      }
      if (area.isValid())
        form->SetBounds(area.x() + (area.width() - form->Width()) / 2,
                        area.y() + (area.height() - form->Height()) / 2, form->Width(),
                        form->Height());
    }
    form->SetVisible(true);
    Widget->show();
    Widget->activateWindow();
  }
  void Hide() override { Widget->hide(); }
  bool Showing() const override { return Widget->isVisible(); }
  void Destroying() override {
    static_cast<TFormWidget*>(Widget)->Detach();
    Widget->hide();
  }

 private:
  TForm* Form() const { return static_cast<TForm*>(Control); }
};

}  // namespace

TControlPeer* vcl_backend::NewFormPeer(TForm* form) {
  // A window needs the toolkit's windows, which Application->Initialize brings up.
  if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
    throw EInvalidOperation("Cannot create a form before Application->Initialize");
  return new FormPeer(form);
}

// ---------------------------------------------------------------------------------------------
namespace {

// The toolkit, when the application brought it up itself.
std::unique_ptr<QCoreApplication> ownedToolkit;

QPointer<QEventLoop> runLoop;

// The application's own window: messages to it go to the application object's dispatch.
class ApplicationWindow final : public WindowProcedure {
 public:
  LRESULT WindowProc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) override {
    TMessage message{msg, wParam, lParam, 0};
    if (Application) Application->Dispatch(message);
    return message.Result;
  }
};
ApplicationWindow applicationWindow;

}  // namespace

void vcl_backend::ApplicationEnded(bool wasCurrent) {
  if (wasCurrent) SetPostedMessageExceptionHandler(nullptr);
  ownedToolkit.reset();
}

namespace {

// Whether the toolkit would need a display server: the platform plug-ins asked for by
// QT_QPA_PLATFORM (a list tried in order, each with options after a colon) are all ones that show
// windows on one, or none is asked for and the desktop's own is taken.
bool NeedsDisplay() {
  const QByteArray plugins = qgetenv("QT_QPA_PLATFORM");
  static const QByteArrayList withoutDisplay = {"offscreen", "minimal", "minimalegl",  "eglfs",
                                                "linuxfb",   "vnc",     "vkkhrdisplay"};
  for (const QByteArray& entry : plugins.split(';')) {
    const qsizetype colon = entry.indexOf(':');
    if (withoutDisplay.contains((colon < 0 ? entry : entry.left(colon)).trimmed())) return false;
  }
  return true;
}

// The command as the user can type it again.
std::string ShellWord(const std::string& word) {
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789/._-+=:,@%") == std::string::npos)
    return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What every "no usable display" says after its reason: where the program can run, and how to run
// it where no one sees its window.
std::string NoDisplayMessage(const std::string& reason) {
  std::string command = "xvfb-run -a";
  for (int i = 0; i < ClassLibraryArgc(); ++i) command += " " + ShellWord(ClassLibraryArgv()[i]);
  return "No display found: " + reason +
         ". Start it on a desktop; to run it where nobody sees its window (for tests or scripts), "
         "start it under a virtual display (package xvfb) with: " +
         command;
}

struct xcb_connection_t;

// A connection to the X server that DISPLAY names, made as the toolkit will make its own (same
// library, same authority file), and kept until the toolkit has its own. An X server started
// without -noreset resets when its last client leaves, and a reset drops every client still
// setting up its connection: had the check left before the toolkit was through, the toolkit's
// connection could be the one dropped. While this one is open the server has a client and does
// not reset.
class XServerCheck {
 public:
  // Connects; Accepted() says whether the server let this user in. When that cannot be told here
  // (no X library), it counts as accepted, and the toolkit then finds out itself. The library is
  // opened at run time: on a desktop without X there is none.
  explicit XServerCheck(const char* display) {
    library_ = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library_) return;
    using Connect = xcb_connection_t* (*)(const char*, int*);
    using HasError = int (*)(xcb_connection_t*);
    const auto connect = reinterpret_cast<Connect>(dlsym(library_, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(dlsym(library_, "xcb_connection_has_error"));
    disconnect_ = reinterpret_cast<Disconnect>(dlsym(library_, "xcb_disconnect"));
    if (!connect || !hasError || !disconnect_) return;
    // The server may be resetting as this program starts, its last client having just left: a
    // reset drops a connection caught setting up, and the next one waits until the server is
    // back. Only the last client's leaving resets it, so a few tries outlast any one reset.
    for (int attempt = 0; attempt < 3; ++attempt) {
      connection_ = connect(display, nullptr);
      if (connection_ && hasError(connection_) == 0) return;
      Close();
    }
    accepted_ = false;
  }
  ~XServerCheck() {
    Close();
    if (library_) dlclose(library_);
  }
  XServerCheck(const XServerCheck&) = delete;
  XServerCheck& operator=(const XServerCheck&) = delete;

  bool Accepted() const { return accepted_; }

 private:
  using Disconnect = void (*)(xcb_connection_t*);
  void Close() {
    if (connection_) disconnect_(connection_);
    connection_ = nullptr;
  }

  void* library_ = nullptr;
  Disconnect disconnect_ = nullptr;
  xcb_connection_t* connection_ = nullptr;
  bool accepted_ = true;
};

// Why the toolkit could not show a window on the display it would take; empty when it can.
// `check` receives the connection made to find out, to be held until the toolkit has its own.
std::string WhyNoDisplay(std::unique_ptr<XServerCheck>& check) {
  const QByteArray x = qgetenv("DISPLAY"), wayland = qgetenv("WAYLAND_DISPLAY");
  if (x.isEmpty() && wayland.isEmpty()) return "neither DISPLAY nor WAYLAND_DISPLAY is set";
  // A Wayland session is the toolkit's to judge; X alone is asked here, before the toolkit would
  // abort the process over it.
  if (!wayland.isEmpty()) return {};
  check = std::make_unique<XServerCheck>(x.constData());
  if (!check->Accepted())
    return "the display " + x.toStdString() +
           " that DISPLAY names cannot be opened (no X server runs there, or it does not let this "
           "user in)";
  return {};
}

// While the toolkit starts: what it says is held back, and said as usual once it is up. Should it
// fail to start on the display (an abort of its own, with advice that does not fit here), the
// program ends as it does without a display, with what the toolkit said as the reason.
struct HeldMessage {
  QtMsgType Type;
  QByteArray Category;
  QString Text;
};
std::vector<HeldMessage> heldMessages;
void HoldToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type != QtFatalMsg) {
    heldMessages.push_back({type, context.category, text});
    return;
  }
  QStringList said;
  for (const HeldMessage& held : heldMessages) said << held.Text;
  if (said.isEmpty()) said << text.section(QLatin1Char('\n'), 0, 0);
  const std::string reason = "the toolkit could not open a window on it (" +
                             said.join(QStringLiteral("; ")).toStdString() + ")";
  std::fprintf(stderr, "%s: %s\n", ClassLibraryProgramName().c_str(),
               NoDisplayMessage(reason).c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

void ReportSeriousOnly(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtCriticalMsg || type == QtFatalMsg)
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// With no runtime folder of its own (root in a shell without a login session, say) the toolkit
// warns at every start and makes one in the temporary folder: make that same folder quietly, for
// this user only, and name it in XDG_RUNTIME_DIR.
void GiveToolkitARuntimeFolder() {
  if (!qgetenv("XDG_RUNTIME_DIR").isEmpty()) return;
  const uid_t uid = geteuid();
  std::string user = std::to_string(uid);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    user = found->pw_name;
  const QByteArray tmp = qgetenv("TMPDIR");
  std::string folder =
      (tmp.isEmpty() ? std::string("/tmp") : tmp.toStdString()) + "/runtime-" + user;
  mkdir(folder.c_str(), 0700);
  struct stat st {};
  // Only a folder that is this user's alone: one that someone else made in its place is not.
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
      (st.st_mode & 0077)) {
    folder += "-XXXXXX";
    if (!mkdtemp(folder.data())) return;
  }
  qputenv("XDG_RUNTIME_DIR", QByteArray(folder.c_str()));
}

}  // namespace

bool vcl_backend::InitializeToolkit(bool withoutDisplay) {
  if (!QCoreApplication::instance()) {
    GiveToolkitARuntimeFolder();
    if (withoutDisplay) {
      // The toolkit's platform that draws into memory only, whatever display the session has: the
      // forms of a console host exist, and can never appear anywhere. Its notes about the session
      // (no runtime folder, no fonts configured) are not for a command's users; what stops the
      // toolkit still is.
      qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
      qInstallMessageHandler(&ReportSeriousOnly);
      ownedToolkit = std::make_unique<QApplication>(ToolkitArgc(), ToolkitArgv());
    } else {
      // Without a usable display the toolkit aborts the process with advice that does not fit
      // here; say what is missing and how to run the program without a desktop, before any
      // window is tried.
      std::unique_ptr<XServerCheck> check;
      if (NeedsDisplay()) {
        if (const std::string why = WhyNoDisplay(check); !why.empty())
          throw Exception(NoDisplayMessage(why));
      }
      heldMessages.clear();
      const QtMessageHandler previous = qInstallMessageHandler(&HoldToolkitMessage);
      ownedToolkit = std::make_unique<QApplication>(ToolkitArgc(), ToolkitArgv());
      qInstallMessageHandler(previous);
      check.reset();
      for (const HeldMessage& held : std::exchange(heldMessages, {}))
        qt_message_output(held.Type,
                          QMessageLogContext(nullptr, 0, nullptr, held.Category.constData()),
                          held.Text);
    }
  }
  // Run ends when the main form closes, not when the toolkit thinks the last window went.
  bool showsWindows = false;
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const QString platform = QGuiApplication::platformName();
    showsWindows = platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
  }
  SetPostedMessageExceptionHandler([](const std::exception_ptr& e) {
    if (Application)
      Application->HandleException(Application, e);
    else
      ReportToStandardError(e);
  });
  return showsWindows;
}

HWND vcl_backend::CreateApplicationWindow(const std::string&) {
  return CreateWindowHandle(&applicationWindow, nullptr);
}

void vcl_backend::RunLoop(const bool& terminated) {
  if (terminated) return;
  QEventLoop loop;
  runLoop = &loop;
  loop.exec();
  runLoop = nullptr;
}

void vcl_backend::WakeLoop() {
  if (runLoop) runLoop->quit();
}

bool vcl_backend::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return true;
}

void vcl_backend::ShowException(const std::string& appTitle, TForm* mainForm,
                                const std::exception& e) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    std::fprintf(stderr, "%s: %s\n", appTitle.c_str(), e.what());
    return;
  }
  const QString title =
      appTitle.empty() ? QCoreApplication::applicationName() : ToQString(appTitle);
  const QString text = QString::fromUtf8(e.what());
  // Owned by the window the user was working in, as the system's error box is: it stays above that
  // window and has no task bar entry of its own.
  QWidget* owner = QApplication::activeWindow();
  if (!owner && mainForm && mainForm->Showing()) owner = ControlWidget(mainForm);
  QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, owner);
  // A dialog box: a title and a close button, nothing to minimise or maximise, the error icon in
  // its frame as in its body.
  box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                     Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                     Qt::MSWindowsFixedSizeDialogHint);
  box.setWindowIcon(box.style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, &box));
  // Ctrl+C copies what the box says, laid out as the system's own box copies it.
  auto* copy = new QShortcut(QKeySequence::Copy, &box);
  QObject::connect(copy, &QShortcut::activated, &box, [&box, title, text] {
    const QString rule = QStringLiteral("---------------------------\n");
    QStringList buttons;
    for (QAbstractButton* button : box.buttons())
      buttons << button->text().remove(QLatin1Char('&'));
    QGuiApplication::clipboard()->setText(
        rule + title + QLatin1Char('\n') + rule + text + QLatin1Char('\n') + rule +
        buttons.join(QStringLiteral("   ")) + QLatin1Char('\n') + rule);
  });
  // The window manager draws the title in a font of its own, often bold, beside an icon and up to
  // three buttons; the box's own allowance for that is small, and a short message left the title
  // cut. A spacer keeps the box wide enough, within the screen.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const QFontMetrics metrics(titleFont);
    int width = metrics.horizontalAdvance(title) + 6 * metrics.height();
    if (const QScreen* screen = box.screen())
      width = qMin(width, screen->availableGeometry().width() * 9 / 10);
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.exec();
}
