// The folder browser's dialog on Qt, for the shell's SHBrowseForFolderA
// (shell/linux/FolderDialogPrivate.h): a directory-only file dialog that obeys the browser's
// messages through a window handle of its own.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <QShowEvent>
#include <QThread>
#include <QTimer>

#include <cstddef>
#include <exception>
#include <iterator>
#include <string>

#include "shell/ShlObj.h"
#include "shell/linux/FolderDialogPrivate.h"
#include "vcl/qt/QtSupport.h"

// Makes the linker take this unit, and so its installation below, into every program that links
// the class library, whether or not it names anything here (see CMakeLists.txt).
extern "C" const int wendrel_qt_folder_dialog = 0;

namespace {

// The toolkit names files by text, and a name that is not UTF-8 has none: it would come back as a
// look-alike with U+FFFD in it, which may be another folder. Such a name is never shown, so its
// text is empty; the toolkit's listings leave those folders out as well.
QString fromBytes(const std::string& path) {
  const QByteArray bytes = QByteArray::fromStdString(path);
  const QString text = QFile::decodeName(bytes);
  return QFile::encodeName(text) == bytes ? text : QString();
}

// The toolkit's file dialog keeps settings of its own (the folders visited, its sidebar, its
// view) in the toolkit's settings file, read as the dialog is made and written as it goes, and the
// toolkit has no switch for that; the browser keeps nothing. While one of these lives, the
// toolkit's settings are looked for beneath /dev/null, where no folder can be: nothing is read
// there and nothing can be made. Otherwise they are where they were.
class ToolkitSettingsAside {
 public:
  ToolkitSettingsAside(const ToolkitSettingsAside&) = delete;
  ToolkitSettingsAside& operator=(const ToolkitSettingsAside&) = delete;

 protected:
  ToolkitSettingsAside() { PutAside(); }
  ~ToolkitSettingsAside() { PutBack(); }

  void PutAside() {
    if (aside_) return;
    for (std::size_t i = 0; i < std::size(kScopes); ++i) {
      folders_[i] = FolderOf(kScopes[i]);
      QSettings::setPath(QSettings::NativeFormat, kScopes[i], QStringLiteral("/dev/null"));
    }
    aside_ = true;
  }
  void PutBack() {
    if (!aside_) return;
    for (std::size_t i = 0; i < std::size(kScopes); ++i)
      QSettings::setPath(QSettings::NativeFormat, kScopes[i], folders_[i]);
    aside_ = false;
  }

 private:
  static constexpr QSettings::Scope kScopes[] = {QSettings::UserScope, QSettings::SystemScope};

  // The folder where the toolkit now looks for settings of `scope`. It tells a settings file, not
  // its folder, so it is asked for one in a folder that does not exist: nothing is read on the
  // way, and an object that is only looked at writes nothing.
  static QString FolderOf(QSettings::Scope scope) {
    const QString name = QStringLiteral("wendrel-no-such-folder/none");
    const QString file = QSettings(QSettings::NativeFormat, scope, name).fileName();
    const qsizetype at = file.lastIndexOf(QLatin1Char('/') + name);
    return at < 0 ? file : file.left(at);
  }

  QString folders_[std::size(kScopes)];
  bool aside_ = false;
};

// The settings are put aside from before the toolkit's dialog is made until it is made, and from
// when it starts to go until it has gone (the base goes after the dialog, whoever deletes it).
class BrowserDialog final : private ToolkitSettingsAside,
                            public QFileDialog,
                            public WindowProcedure {
 public:
  // `failure` receives what the browser's callback throws, to be raised again once the dialog's
  // loop has ended; it lives with the caller, so it survives the dialog.
  BrowserDialog(QWidget* owner, const BROWSEINFOA& info, std::exception_ptr& failure)
      : QFileDialog(owner), info_(info), failure_(failure) {
    setWindowTitle(QString::fromUtf8(info.lpszTitle ? info.lpszTitle : ""));
    setFileMode(QFileDialog::Directory);
    // The non-native dialog is ours to drive: it behaves the same on every platform plugin,
    // offscreen included, and its window can obey the browser's messages.
    setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (info.pidlRoot) root_ = QDir::cleanPath(fromBytes(ILPathOf(info.pidlRoot)));
    setDirectory(root_.isEmpty() ? QDir::homePath() : root_);
    if (!root_.isEmpty())
      connect(this, &QFileDialog::directoryEntered, this, [this](const QString& dir) {
        if (!within(dir)) setDirectory(root_);
      });
    // WindowWidget finds the dialog by this handle: it is a widget itself.
    hwnd_ = CreateWindowHandle(this, info.hwndOwner);
    // While the dialog runs, the program's loop runs too: whatever else in the program keeps
    // settings finds them where they were.
    PutBack();
  }
  ~BrowserDialog() override {
    PutAside();
    DestroyWindow(hwnd_);
  }

  LRESULT WindowProc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg != BFFM_SETSELECTIONA) return 0;
    std::string path;
    if (wParam) {
      if (const auto* text = reinterpret_cast<const char*>(lParam)) path = text;
    } else if (lParam) {
      path = ILPathOf(reinterpret_cast<PCIDLIST_ABSOLUTE>(lParam));
    }
    // Nothing usable leaves the browser where it started, as the shell's own does.
    if (path.empty()) return FALSE;
    QString folder = fromBytes(path);
    // A name that is not UTF-8 has no text form here, only look-alikes that are other folders.
    if (folder.isEmpty()) return FALSE;
    // The home folder's short form, as folder names take it.
    if (folder == "~" || folder.startsWith("~/")) folder.replace(0, 1, QDir::homePath());
    if (!QDir::isAbsolutePath(folder)) return FALSE;
    folder = QDir::cleanPath(folder);
    // A folder that does not exist yet (or a file) opens the browser at the nearest folder above
    // it, where the user can find or make the one meant.
    while (!QFileInfo(folder).isDir() && folder != "/") folder = QFileInfo(folder).path();
    if (!within(folder)) return FALSE;
    setDirectory(folder);
    return TRUE;
  }

  void accept() override {
    const QStringList chosen = selectedFiles();
    if (!chosen.isEmpty() && !within(chosen.first())) return;
    QFileDialog::accept();
  }

 protected:
  void showEvent(QShowEvent* e) override {
    QFileDialog::showEvent(e);
    if (initialized_ || !info_.lpfn) return;
    initialized_ = true;
    // Once the dialog's loop runs, so the callback sees a browser that is up and can be told
    // what to select.
    QTimer::singleShot(0, this, [this] {
      try {
        info_.lpfn(hwnd_, BFFM_INITIALIZED, 0, info_.lParam);
      } catch (...) {
        // The callback is the program's code and Qt's loop must never see its exceptions; the
        // browse ends and the caller of SHBrowseForFolderA gets the exception instead, as if the
        // callback had thrown straight through.
        failure_ = std::current_exception();
        reject();
      }
    });
  }

 private:
  bool within(const QString& path) const {
    if (root_.isEmpty()) return true;
    const QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return p == root_ || root_ == "/" || p.startsWith(root_ + '/');
  }

  const BROWSEINFOA info_;
  std::exception_ptr& failure_;
  QString root_;
  HWND hwnd_ = nullptr;
  bool initialized_ = false;
};

FolderDialogOutcome showFolderDialog(const BROWSEINFOA& info, std::string& chosen) {
  // A modal dialog needs the GUI thread's loop.
  if (!qApp || QThread::currentThread() != qApp->thread()) return FolderDialogOutcome::NoLoop;
  // Everything shown lies below the root, so one that cannot be shown leaves nothing to choose.
  if (info.pidlRoot && fromBytes(ILPathOf(info.pidlRoot)).isEmpty())
    return FolderDialogOutcome::BadRoot;
  // Held through a guard: should the owner go while the dialog runs, it takes the dialog along.
  std::exception_ptr failure;
  QPointer<BrowserDialog> dialog = new BrowserDialog(WindowWidget(info.hwndOwner), info, failure);
  const int result = dialog->exec();
  QString folder;
  if (dialog) {
    if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
      folder = QDir::cleanPath(dialog->selectedFiles().first());
    delete dialog.data();
  }
  if (failure) std::rethrow_exception(failure);
  if (folder.isEmpty()) return FolderDialogOutcome::Cancelled;
  chosen = QFile::encodeName(folder).toStdString();
  return FolderDialogOutcome::Chosen;
}

// Before main, so that the browser has its dialog whoever starts the application object.
const bool installed = [] {
  SetFolderDialog(&showFolderDialog);
  return true;
}();

}  // namespace
