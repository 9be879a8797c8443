// The window's handlers at work on real folders: switching the watch on and off from the window,
// one log line per notification, recursion, and the folder browser driven as a user drives it.
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ComponentFence.h"
#include "DemoSupport.h"
#include "Loop.h"
#include "vcl/SysUtils.h"

namespace {

class MainWindowHandlers : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    if (HasFatalFailure()) return;
    Application->OnException = [this](TObject*, const std::exception& e) {
      const auto* shellError = dynamic_cast<const EOleSysError*>(&e);
      reported.push_back({e.what(), shellError ? shellError->ErrorCode() : S_OK});
    };
    form->Show();
    fence = std::make_unique<ComponentFence>(fenceFolder.Path());
  }
  void TearDown() override {
    fence.reset();
    Application->OnException = nullptr;
    MainWindowTest::TearDown();
  }

  // Types into the folder field as the user would, replacing what is there.
  void TypeFolder(const std::string& text) {
    auto* edit = qobject_cast<QLineEdit*>(ControlWidget(form->edtFolder));
    ASSERT_NE(edit, nullptr);
    edit->clear();
    QTest::keyClicks(edit, QString::fromStdString(text));
    ASSERT_EQ(form->edtFolder->Text(), text);
  }

  // The four controls that the running watch locks.
  std::vector<bool> FolderControlsEnabled() const {
    return {form->lblFolder->Enabled(), form->edtFolder->Enabled(), form->btnFolder->Enabled(),
            form->chbRecurseSubfolders->Enabled()};
  }

  // Counts every notification the component hands on, and still hands it to the window.
  void CountNotifications() {
    const TNotifyEvent bound = form->cmpWendrel->OnChange();
    form->cmpWendrel->SetOnChange(TNotifyEvent([this, bound](TObject* sender) {
      ++notifications;
      bound(sender);
    }));
  }

  const std::vector<std::string>& Log() const { return form->memLog->Lines()->Items(); }

  // Runs the loop until the notifications of what was just done have come in: at least `atLeast`
  // have arrived, and the fence made after them has been raised.
  void SettleAfter(int atLeast) {
    ASSERT_TRUE(RunLoopUntil([&] { return notifications >= atLeast; }, kWaitMs))
        << "no notification arrived";
    ASSERT_TRUE(fence->Pass()) << "the fence was never raised";
  }

  // What reached the application's exception report.
  struct Report {
    std::string Message;
    HRESULT Code;  // of an EOleSysError; S_OK for anything else
  };
  std::vector<Report> reported;
  int notifications = 0;
  TempFolder fenceFolder;
  std::unique_ptr<ComponentFence> fence;
};

TEST_F(MainWindowHandlers, TickingActiveLocksTheFolderControlsAndClearingUnlocksThem) {
  TempFolder folder;
  TypeFolder(folder.Path());
  ClickOn(form->chbActive);
  EXPECT_TRUE(reported.empty()) << reported.front().Message;
  EXPECT_TRUE(form->chbActive->Checked());
  EXPECT_TRUE(form->cmpWendrel->Active());
  EXPECT_EQ(form->cmpWendrel->Folder(), folder.Path());
  EXPECT_EQ(FolderControlsEnabled(), std::vector<bool>(4, false));
  EXPECT_FALSE(ControlWidget(form->edtFolder)->isEnabled());
  EXPECT_TRUE(form->chbActive->Enabled()) << "the switch itself stays usable";
  EXPECT_TRUE(form->memLog->Enabled());

  ClickOn(form->chbActive);
  EXPECT_FALSE(form->chbActive->Checked());
  EXPECT_FALSE(form->cmpWendrel->Active());
  EXPECT_EQ(FolderControlsEnabled(), std::vector<bool>(4, true));
  EXPECT_TRUE(ControlWidget(form->edtFolder)->isEnabled());
}

// A refused switch-on: reported once, as the shell worded it; the box is clear again, the folder
// controls stay enabled, and one click with a good folder switches the watch on.
TEST_F(MainWindowHandlers, RefusedSwitchOnIsReportedClearsTheBoxAndOneClickTriesAgain) {
  TempFolder folder;
  WriteFile(folder / "file");
  // Every run of the handler, whoever started it.
  int handlerRuns = 0;
  const TNotifyEvent bound = form->chbActive->OnClick();
  form->chbActive->SetOnClick(TNotifyEvent([&](TObject* sender) {
    ++handlerRuns;
    bound(sender);
  }));
  QWidget* box = ControlWidget(form->chbActive);
  const struct Case {
    std::string name;
    HRESULT code;
    const char* says;  // the part of the message that tells what would be right
    bool byKeyboard;
  } refused[] = {
      {folder / "missing", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "or create it first", false},
      {"relative/folder", HRESULT_FROM_WIN32(ERROR_INVALID_NAME), "must be an absolute path",
       false},
      {"", HRESULT_FROM_WIN32(ERROR_EMPTY_NAME), "Type the path of a folder", true},
      {"~nosuchuser" + folder.Path(), HRESULT_FROM_WIN32(ERROR_NO_SUCH_USER),
       "start with ~/ for your own", false},
      {folder.Path() + " ", HRESULT_FROM_WIN32(ERROR_TRAILING_BLANK), "ends in a blank", false},
      {folder / "file/below-a-file", HRESULT_FROM_WIN32(ERROR_DIRECTORY), "must be a folder",
       false},
      // Parsed, then refused by the change-notification service.
      {folder / "file", HRESULT_FROM_WIN32(ERROR_DIRECTORY), "Give the path of a folder", true},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name + (c.byKeyboard ? " (keyboard)" : " (mouse)"));
    reported.clear();
    handlerRuns = 0;
    TypeFolder(c.name);
    if (c.byKeyboard) {
      box->setFocus();
      QTest::keyClick(box, Qt::Key_Space);
    } else {
      ClickOn(form->chbActive);
    }
    // The application's exception report gets the shell's text for what is wrong, once.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].Code, c.code) << reported[0].Message;
    EXPECT_EQ(reported[0].Message, HResultText(c.code));
    EXPECT_NE(reported[0].Message.find(c.says), std::string::npos) << reported[0].Message;
    EXPECT_EQ(handlerRuns, 1) << "clearing the box ran the handler again";
    EXPECT_FALSE(form->cmpWendrel->Active());
    EXPECT_FALSE(form->chbActive->Checked());
    EXPECT_FALSE(static_cast<QAbstractButton*>(box)->isChecked()) << "the box on screen";
    EXPECT_EQ(FolderControlsEnabled(), std::vector<bool>(4, true));
  }

  // Corrected, one click watches.
  reported.clear();
  TypeFolder(folder.Path());
  ClickOn(form->chbActive);
  EXPECT_TRUE(reported.empty()) << reported.front().Message;
  EXPECT_TRUE(form->chbActive->Checked());
  EXPECT_TRUE(form->cmpWendrel->Active());
  EXPECT_EQ(FolderControlsEnabled(), std::vector<bool>(4, false));
  ClickOn(form->chbActive);
  EXPECT_FALSE(form->cmpWendrel->Active());
}

// The folder made after the refusal, as a user does: the next click watches it.
TEST_F(MainWindowHandlers, FolderMadeAfterARefusalIsWatchedAtTheNextClick) {
  TempFolder base;
  const std::string folder = base / "not yet";
  CountNotifications();
  TypeFolder(folder);
  ClickOn(form->chbActive);
  ASSERT_EQ(reported.size(), 1u);
  ASSERT_FALSE(form->chbActive->Checked());

  std::filesystem::create_directory(folder);
  ClickOn(form->chbActive);
  EXPECT_EQ(reported.size(), 1u) << reported.back().Message;
  ASSERT_TRUE(form->cmpWendrel->Active());
  WriteFile(folder + "/made");
  SettleAfter(1);
  ASSERT_FALSE(Log().empty());
  EXPECT_EQ(Log().front().rfind("Content of \"" + folder + "\"", 0), 0u) << Log().front();
  ClickOn(form->chbActive);
}

// Each notification adds exactly one line, with the folder exactly as it was typed.
TEST_F(MainWindowHandlers, EveryNotificationAddsOneLineNamingTheFolderAsTyped) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "Änderungen mit Leerzeichen");
  const std::string typed[] = {
      folder.Path(),
      folder.Path() + "/",  // not normalised in the log
      folder / "Änderungen mit Leerzeichen",
  };
  CountNotifications();
  int file = 0;
  for (const std::string& text : typed) {
    SCOPED_TRACE(text);
    TypeFolder(text);
    ClickOn(form->chbActive);
    ASSERT_TRUE(form->cmpWendrel->Active()) << (reported.empty() ? "" : reported.front().Message);

    const int before = notifications;
    const std::size_t linesBefore = Log().size();
    const TDateTime start = Now();
    const std::string path = text + (text.back() == '/' ? "" : "/") + "f" + std::to_string(++file);
    WriteFile(path);
    std::filesystem::rename(path, path + ".renamed");
    std::filesystem::remove(path + ".renamed");
    SettleAfter(before + 1);
    const TDateTime end = Now();

    ASSERT_EQ(Log().size() - linesBefore, static_cast<std::size_t>(notifications - before));
    for (std::size_t i = linesBefore; i < Log().size(); ++i)
      ExpectLogLine(Log()[i], text, start, end);
    ClickOn(form->chbActive);
  }
  // The memo shows the lines it holds: selected and copied as a user would, they are the log.
  QWidget* memo = ControlWidget(form->memLog);
  auto shown = [&] {
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
    std::vector<std::string> lines;
    for (const QString& l : QGuiApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts))
      lines.push_back(l.toStdString());
    return lines;
  };
  ASSERT_TRUE(RunLoopUntil([&] { return shown() == Log(); }, kWaitMs))
      << "the memo shows " << shown().size() << " of " << Log().size() << " lines";

  // Switched off, changes log nothing.
  const std::size_t linesOff = Log().size();
  WriteFile(folder / "after");
  ASSERT_TRUE(fence->Pass());
  EXPECT_EQ(Log().size(), linesOff);
}

// A change in a subfolder counts only while "Recurse subfolders" is ticked. Each round makes the
// same change in the folder itself afterwards: its lines come after any line of the subfolder's
// change, and comparing with that change alone tells whether the subfolder's counted.
TEST_F(MainWindowHandlers, ChangesInSubfoldersAreLoggedOnlyWhenRecursing) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "sub");
  CountNotifications();
  TypeFolder(folder.Path());

  auto watchAndCount = [&](bool recurse, bool touchSubfolder, const std::string& name) {
    if (form->chbRecurseSubfolders->Checked() != recurse) ClickOn(form->chbRecurseSubfolders);
    ClickOn(form->chbActive);
    EXPECT_TRUE(form->cmpWendrel->Active());
    EXPECT_EQ(form->cmpWendrel->RecurseSubfolders(), recurse);
    const int before = notifications;
    if (touchSubfolder) WriteFile(folder / ("sub/" + name));
    WriteFile(folder / name);
    SettleAfter(before + 1);
    ClickOn(form->chbActive);
    EXPECT_EQ(Log().size(), static_cast<std::size_t>(notifications));
    return notifications - before;
  };

  const int folderAlone = watchAndCount(false, false, "a");
  EXPECT_EQ(watchAndCount(false, true, "b"), folderAlone) << "subfolder counted without recursion";
  EXPECT_GT(watchAndCount(true, true, "c"), folderAlone) << "subfolder not counted with recursion";
  EXPECT_EQ(watchAndCount(true, false, "d"), folderAlone);
}

TEST_F(MainWindowHandlers, LogLineForASenderThatIsNoWatchIsAnInvalidCast) {
  EXPECT_THROW(form->cmpWendrelChange(form), EInvalidCast);
  EXPECT_THROW(form->cmpWendrelChange(nullptr), EInvalidCast);
  EXPECT_EQ(Log().size(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The folder browser, driven from inside its own modal loop.

class MainWindowBrowser : public MainWindowHandlers {
 protected:
  // Clicks "..." and, once the browser is up and has had its initial selection, runs `drive` on
  // it. Fails when no browser shows up.
  void BrowseWith(const std::function<void(QFileDialog*)>& drive) {
    bool driven = false;
    auto* poll = new QTimer(ControlWidget(form));
    QElapsedTimer elapsed;
    elapsed.start();
    QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) {
        if (elapsed.elapsed() > kWaitMs) poll->stop();
        return;
      }
      poll->stop();
      // The browser's callback runs once its loop turns; give it those turns.
      QTimer::singleShot(100, dialog, [&, dialog] {
        driven = true;
        drive(dialog);
      });
    });
    poll->start(20);
    ClickOn(form->btnFolder);
    delete poll;
    EXPECT_TRUE(driven) << "no folder browser came up";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
};

std::string DirectoryOf(QFileDialog* dialog) {
  return QDir::cleanPath(dialog->directory().absolutePath()).toStdString();
}

TEST_F(MainWindowBrowser, OpensOnTheTypedFolderAndPutsTheChosenOneIntoTheField) {
  TempFolder start, chosen;
  TypeFolder(start.Path());
  std::string openedOn, title;
  BrowseWith([&](QFileDialog* dialog) {
    openedOn = DirectoryOf(dialog);
    title = dialog->windowTitle().toStdString();
    dialog->setDirectory(QString::fromStdString(chosen.Path()));
    static_cast<QDialog*>(dialog)->accept();  // as the browser's OK button does
  });
  EXPECT_EQ(openedOn, start.Path());
  EXPECT_EQ(title, "Specify folder for monitoring");
  EXPECT_EQ(form->edtFolder->Text(), chosen.Path());
  EXPECT_TRUE(reported.empty());
}

// A folder typed before it is made: the browser opens where the user can make or find it.
TEST_F(MainWindowBrowser, FolderThatDoesNotExistYetOpensTheNearestFolderAboveIt) {
  TempFolder start;
  std::filesystem::create_directory(start / "Photos");
  const std::string typed = start / "Photos/2026/Summer";
  TypeFolder(typed);
  std::string openedOn;
  BrowseWith([&](QFileDialog* dialog) {
    openedOn = DirectoryOf(dialog);
    dialog->reject();
  });
  EXPECT_EQ(openedOn, start / "Photos");
  EXPECT_EQ(form->edtFolder->Text(), typed);
  EXPECT_TRUE(reported.empty());
}

TEST_F(MainWindowBrowser, CancellingLeavesTheFieldAsItWas) {
  TempFolder start;
  const std::string typed[] = {start.Path(), "", "not a folder at all"};
  for (const std::string& text : typed) {
    SCOPED_TRACE(text);
    TypeFolder(text);
    BrowseWith([](QFileDialog* dialog) { dialog->reject(); });
    EXPECT_EQ(form->edtFolder->Text(), text);
  }
  EXPECT_TRUE(reported.empty());
}

TEST_F(MainWindowBrowser, EmptyFieldOpensTheBrowserWhereItStartsAndAChoiceStillLands) {
  TempFolder chosen;
  std::string openedOn;
  BrowseWith([&](QFileDialog* dialog) {
    openedOn = DirectoryOf(dialog);
    dialog->setDirectory(QString::fromStdString(chosen.Path()));
    static_cast<QDialog*>(dialog)->accept();  // as the browser's OK button does
  });
  EXPECT_EQ(openedOn, QDir::cleanPath(QDir::homePath()).toStdString());
  EXPECT_EQ(form->edtFolder->Text(), chosen.Path());
}

// Every file and folder below `root`, with what a write would change: content and time.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::ostringstream seen;
    seen << entry.last_write_time().time_since_epoch().count();
    if (entry.is_regular_file()) seen << ' ' << std::ifstream(entry.path()).rdbuf();
    entries[std::filesystem::relative(entry.path(), root).string()] = seen.str();
  }
  return entries;
}

// The toolkit's settings of this process, user's and system's, in folders of the test's own, for as
// long as it lives; then where they are by default.
class ToolkitSettingsIn {
 public:
  explicit ToolkitSettingsIn(const TempFolder& folder) {
    std::filesystem::create_directory(folder / "system");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(folder.Path()));
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                       QString::fromStdString(folder / "system"));
  }
  ~ToolkitSettingsIn() {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("/etc/xdg"));
  }
  ToolkitSettingsIn(const ToolkitSettingsIn&) = delete;
  ToolkitSettingsIn& operator=(const ToolkitSettingsIn&) = delete;
};

// The browser keeps nothing: the toolkit's dialog would read its settings file (the folders it
// visited, its sidebar, its view) as it is made and write it as it goes. Neither happens, with
// the file there or not, and the program's settings are where they were afterwards.
TEST_F(MainWindowBrowser, NeitherReadsNorWritesTheToolkitsSettings) {
  for (const bool seeded : {true, false}) {
    SCOPED_TRACE(seeded ? "with the toolkit's settings file" : "without one");
    TempFolder settings, visited, chosen;
    const ToolkitSettingsIn in(settings);
    const std::string visitedUrl =
        QUrl::fromLocalFile(QString::fromStdString(visited.Path())).toString().toStdString();
    if (seeded) {
      std::string content = "[FileDialog]\n";
      for (const char* key : {"history", "lastVisited", "shortcuts"})
        content.append(key).append("=").append(visitedUrl).append("\n");
      content += "sidebarWidth=120\nviewMode=List\n";
      for (const std::string& file :
           {settings / "QtProject.conf", settings / "system/QtProject.conf"})
        WriteFile(file, content);
    }
    const auto before = Snapshot(settings.Path());
    QStringList history;
    QList<QUrl> sidebar;
    QFileDialog::ViewMode view = QFileDialog::Detail;
    BrowseWith([&](QFileDialog* dialog) {
      history = dialog->history();
      sidebar = dialog->sidebarUrls();
      view = dialog->viewMode();
      dialog->setDirectory(QString::fromStdString(chosen.Path()));
      static_cast<QDialog*>(dialog)->accept();  // as the browser's OK button does
    });
    EXPECT_EQ(form->edtFolder->Text(), chosen.Path());
    EXPECT_FALSE(history.contains(QString::fromStdString(visited.Path())))
        << history.join(' ').toStdString();
    EXPECT_FALSE(sidebar.contains(QUrl::fromLocalFile(QString::fromStdString(visited.Path()))));
    EXPECT_EQ(view, QFileDialog::Detail);
    EXPECT_EQ(Snapshot(settings.Path()), before);
    EXPECT_EQ(QSettings(QSettings::NativeFormat, QSettings::UserScope, "Other").fileName(),
              QString::fromStdString(settings / "Other.conf"));
  }
}

// What the callback asks of the browser, seen by a window that records its messages.
class RecordingWindow : public WindowProcedure {
 public:
  RecordingWindow() : FHandle(CreateWindowHandle(this, nullptr)) {}
  ~RecordingWindow() { DestroyWindow(FHandle); }
  HWND Handle() const { return FHandle; }
  struct Message {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
  };
  std::vector<Message> Messages;

 private:
  LRESULT WindowProc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) override {
    Messages.push_back({msg, wParam, lParam});
    return TRUE;
  }
  HWND FHandle;
};

TEST(MainWindowBrowseCallback, OnInitialisationSelectsTheGivenTextAlsoWhenEmpty) {
  for (const char* text : {"/some/folder", ""}) {
    SCOPED_TRACE(text);
    RecordingWindow browser;
    const auto lpData = reinterpret_cast<LPARAM>(text);
    EXPECT_EQ(BrowseCallback(browser.Handle(), BFFM_INITIALIZED, 0, lpData), 0);
    ASSERT_EQ(browser.Messages.size(), 1u);
    EXPECT_EQ(browser.Messages[0].Msg, 0x0466u);
    EXPECT_EQ(browser.Messages[0].WParam, 1u);
    EXPECT_EQ(browser.Messages[0].LParam, lpData);

    // Anything else the browser tells is ignored.
    EXPECT_EQ(BrowseCallback(browser.Handle(), BFFM_SELCHANGED, 123, lpData), 0);
    EXPECT_EQ(BrowseCallback(browser.Handle(), WM_USER, 0, 0), 0);
    EXPECT_EQ(browser.Messages.size(), 1u);
  }
}

}  // namespace
