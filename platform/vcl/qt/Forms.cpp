// Forms and the application on Qt: a form is a top-level widget, and the loop is Qt's.
#include "vcl/Forms.h"

#include <QApplication>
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
#include <QSpacerItem>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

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

TForm::TForm(TComponent* AOwner) : TWinControl(AOwner) {
  // A window has a font of its own, which its controls take on.
  SetParentFont(false);
  auto* widget = new TFormWidget(this);
  widget->setAttribute(Qt::WA_DeleteOnClose, false);
  if (QFile::exists(QStringLiteral(":/icons/application.ico")))
    widget->setWindowIcon(QIcon(QStringLiteral(":/icons/application.ico")));
  SetPeer(new TControlPeer(this, widget));
  ApplyFont(widget, *Font());
  BoundsChanged();
}

TForm::~TForm() {
  if (auto* widget = static_cast<TFormWidget*>(Widget())) {
    widget->Detach();
    widget->hide();
  }
  if (Application && Application->FMainForm == this) Application->FMainForm = nullptr;
}

void TForm::TextChanged() {
  if (Widget()) Widget()->setWindowTitle(ToQString(Caption()));
}

void TForm::BoundsChanged() {
  if (QWidget* w = Widget()) {
    w->move(Left(), Top());
    w->resize(std::max(0, ClientWidth()), std::max(0, ClientHeight()));
  }
  Realign();
}

void TForm::UpdateWidgetVisibility() {
  // A window appears through Show only; hiding it works either way.
  if (Widget() && !Visible()) Widget()->hide();
}

void TForm::Show() {
  QWidget* w = Widget();
  if (!w) return;
  if (!w->isVisible()) {
    TForm* mainForm = Application ? Application->MainForm() : nullptr;
    QRect area;
    if (FPosition == poScreenCenter || FPosition == poDesktopCenter) {
      if (QScreen* screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
    } else if ((FPosition == poMainFormCenter || FPosition == poOwnerFormCenter) && mainForm &&
               mainForm != this) {
      area = QRect(mainForm->Left(), mainForm->Top(), mainForm->Width(), mainForm->Height());
    }
    if (area.isValid())
      SetBounds(area.x() + (area.width() - Width()) / 2, area.y() + (area.height() - Height()) / 2, Width(),
                Height());
  }
  SetVisible(true);
  w->show();
  w->activateWindow();
}

void TForm::Close() {
  if (QWidget* w = Widget()) w->hide();
  if (Application && Application->MainForm() == this) Application->Terminate();
}

bool TForm::Showing() const { return Widget() && Widget()->isVisible(); }

// ---------------------------------------------------------------------------------------------
namespace {

// The toolkit, when the application brought it up itself.
std::unique_ptr<QApplication> ownedToolkit;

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

TApplication::~TApplication() {
  Destroying();
  // The forms and their widgets go while the toolkit is still there.
  DestroyComponents();
  FMainForm = nullptr;
  if (FHandle) DestroyWindow(FHandle);
  if (Application == this) {
    SetPostedMessageExceptionHandler(nullptr);
    Application = nullptr;
  }
  ownedToolkit.reset();
}

namespace {

// Whether the toolkit would need a display server: the platform plug-ins asked for (by -platform
// or QT_QPA_PLATFORM, a list tried in order, each with options after a colon) are all ones that
// show windows on one, or none is asked for and the desktop's own is taken.
bool NeedsDisplay(int argc, char** argv) {
  QByteArray plugins = qgetenv("QT_QPA_PLATFORM");
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "-platform") || !std::strcmp(argv[i], "--platform")) plugins = argv[i + 1];
  static const QByteArrayList withoutDisplay = {"offscreen", "minimal", "minimalegl", "eglfs",
                                                "linuxfb",   "vnc",     "vkkhrdisplay"};
  for (const QByteArray& entry : plugins.split(';')) {
    const qsizetype colon = entry.indexOf(':');
    if (withoutDisplay.contains((colon < 0 ? entry : entry.left(colon)).trimmed())) return false;
  }
  return true;
}

bool HasDisplay() { return !qgetenv("DISPLAY").isEmpty() || !qgetenv("WAYLAND_DISPLAY").isEmpty(); }

// The command as the user can type it again.
std::string ShellWord(const std::string& word) {
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789/._-+=:,@%") == std::string::npos)
    return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

void TApplication::Initialize() {
  if (!QCoreApplication::instance()) {
    // Without a display the toolkit aborts the process with advice that does not fit here; say
    // what is missing and how to run the program without a desktop, before any window is tried.
    if (NeedsDisplay(ClassLibraryArgc(), ClassLibraryArgv()) && !HasDisplay()) {
      std::string command = "xvfb-run -a";
      for (int i = 0; i < ClassLibraryArgc(); ++i) command += " " + ShellWord(ClassLibraryArgv()[i]);
      throw Exception("No display found: neither DISPLAY nor WAYLAND_DISPLAY is set. Start it on a "
                      "desktop, or under a virtual display (package xvfb) with: " + command);
    }
    ownedToolkit = std::make_unique<QApplication>(ClassLibraryArgc(), ClassLibraryArgv());
  }
  // Run ends when the main form closes, not when the toolkit thinks the last window went.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    QGuiApplication::setQuitOnLastWindowClosed(false);
  SetPostedMessageExceptionHandler([](std::exception_ptr e) {
    if (Application)
      Application->HandleException(Application, e);
    else
      ReportToStandardError(e);
  });
}

HWND TApplication::Handle() {
  if (!FHandle) FHandle = CreateWindowHandle(&applicationWindow, nullptr);
  return FHandle;
}

void TApplication::Run() {
  FTerminated = false;
  if (FMainForm) {
    if (FShowMainForm) FMainForm->Show();
    if (!FTerminated) {
      QEventLoop loop;
      runLoop = &loop;
      loop.exec();
      runLoop = nullptr;
    }
  }
  // What the forms own (the program's components) is torn down before the program's units end.
  DestroyComponents();
  FMainForm = nullptr;
}

void TApplication::Terminate() {
  FTerminated = true;
  if (runLoop) runLoop->quit();
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void TApplication::ShowException(const std::exception& e) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    std::fprintf(stderr, "%s: %s\n", FTitle.c_str(), e.what());
    return;
  }
  const QString title = FTitle.empty() ? QCoreApplication::applicationName() : ToQString(FTitle);
  QMessageBox box(QMessageBox::Critical, title, QString::fromUtf8(e.what()), QMessageBox::Ok);
  // The window manager draws the title in a font of its own, often bold, beside an icon and up to
  // three buttons; the box's own allowance for that is small, and a short message left the title
  // cut. A spacer keeps the box wide enough, within the screen.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const QFontMetrics metrics(titleFont);
    int width = metrics.horizontalAdvance(title) + 6 * metrics.height();
    if (const QScreen* screen = box.screen()) width = qMin(width, screen->availableGeometry().width() * 9 / 10);
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
  }
  box.exec();
}
