#include "shell/ShlObj.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "Loop.h"
#include "vcl/qt/QtSupport.h"

namespace {

// Drives the browser while it runs: `act` gets its dialog from inside the dialog's own loop once
// it is up, the way a user would meet it. Should a test leave anything modal open (a dialog that
// refused to close, a message box it raised), the watchdog closes it, so a fault fails the test
// instead of hanging it. Lives for one browse only, so nothing of it reaches the next test.
class BrowserDriver {
 public:
  static constexpr int kWatchdogMs = 60000;

  explicit BrowserDriver(std::function<void(QFileDialog*)> act) : act_(std::move(act)) {
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        poll_.stop();
        act_(dialog);
      }
    });
    poll_.start(10);
    watchdog_.setSingleShot(true);
    QObject::connect(&watchdog_, &QTimer::timeout, [] {
      ADD_FAILURE() << "the browser was still open";
      for (int i = 0; i < 10; ++i)
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    watchdog_.start(kWatchdogMs);
  }

 private:
  std::function<void(QFileDialog*)> act_;
  QTimer poll_, watchdog_;
};

QPushButton* button(QFileDialog* dialog, QDialogButtonBox::ButtonRole role) {
  for (auto* box : dialog->findChildren<QDialogButtonBox*>())
    for (QAbstractButton* b : box->buttons())
      if (box->buttonRole(b) == role) return qobject_cast<QPushButton*>(b);
  return nullptr;
}

// Chooses `name` in the folder shown, by typing it and pressing the accept button.
void choose(QFileDialog* dialog, const QString& name) {
  auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(edit, nullptr);
  edit->setText(name);
  QPushButton* accept = button(dialog, QDialogButtonBox::AcceptRole);
  ASSERT_NE(accept, nullptr);
  ASSERT_TRUE(accept->isEnabled());
  accept->click();
}

void cancel(QFileDialog* dialog) {
  QPushButton* reject = button(dialog, QDialogButtonBox::RejectRole);
  ASSERT_NE(reject, nullptr);
  reject->click();
}

std::string pathOf(const QString& s) { return QFile::encodeName(s).toStdString(); }

// A window that is its widget, as the back end finds a window's widget by its handle.
struct OwnerWindow : QWidget, WindowProcedure {
  LRESULT WindowProc(HWND, UINT, WPARAM, LPARAM) override { return 0; }
};

// What the browser's callback saw, and what it asks for once the browser is up.
struct Probe {
  int initialized = 0;
  int other = 0;
  HWND hwnd = nullptr;
  LPARAM lParam = -1;
  bool hwndShowsDialog = false;
  // BFFM_SETSELECTIONA sent from the callback: by path text, or by identifier list when `byList`.
  bool select = true;
  const char* path = nullptr;
  bool byList = false;
  LRESULT answer = -1;
};

int recordingCallback(HWND hwnd, UINT msg, LPARAM lParam, LPARAM lpData) {
  auto* probe = reinterpret_cast<Probe*>(lpData);
  if (msg != BFFM_INITIALIZED) {
    ++probe->other;
    return 0;
  }
  ++probe->initialized;
  probe->hwnd = hwnd;
  probe->lParam = lParam;
  auto* dialog = qobject_cast<QFileDialog*>(WindowWidget(hwnd));
  probe->hwndShowsDialog = dialog && dialog->isVisible();
  if (!probe->select) return 0;
  if (probe->byList) {
    PIDLIST_ABSOLUTE pidl = ILCreateFromPathA(probe->path);
    probe->answer = SendMessageA(hwnd, BFFM_SETSELECTIONA, FALSE, reinterpret_cast<LPARAM>(pidl));
    ILFree(pidl);
  } else {
    probe->answer =
        SendMessageA(hwnd, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(probe->path));
  }
  return 0;
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    root_ = pathOf(tmp_.path());
    ASSERT_EQ(mkdir((root_ + "/chosen").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/chosen/inner").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/other").c_str(), 0755), 0);
    std::ofstream(root_ + "/file") << "x";
    info_.lpszTitle = "Specify folder for monitoring";
    info_.ulFlags = BIF_RETURNONLYFSDIRS | BIF_RETURNFSANCESTORS;
  }

  // Runs the browser with `probe` as its callback's data; `act` drives the dialog once the
  // callback has run. Returns the path chosen, or "(none)" when the browser gave no list.
  std::string browse(Probe& probe, const std::function<void(QFileDialog*)>& act) {
    info_.lpfn = &recordingCallback;
    info_.lParam = reinterpret_cast<LPARAM>(&probe);
    BrowserDriver driver([&](QFileDialog* dialog) {
      EXPECT_TRUE(RunLoopUntil([&] { return probe.initialized > 0; }, 30000));
      act(dialog);
    });
    PIDLIST_ABSOLUTE pidl = SHBrowseForFolderA(&info_);
    std::string chosen = pidl ? ILPathOf(pidl) : "(none)";
    ILFree(pidl);
    EXPECT_EQ(probe.initialized, 1);
    EXPECT_EQ(probe.other, 0);
    EXPECT_EQ(probe.lParam, 0);
    EXPECT_TRUE(probe.hwndShowsDialog);
    EXPECT_FALSE(IsWindow(probe.hwnd)) << "the browser's window outlived it";
    return chosen;
  }

  QTemporaryDir tmp_;
  std::string root_;
  BROWSEINFOA info_{};
};

TEST_F(BrowserTest, OpensOwnedAndTitledAndReturnsTheFolderChosen) {
  OwnerWindow owner;
  info_.hwndOwner = CreateWindowHandle(&owner, nullptr);
  char name[MAX_PATH + 1];
  std::strcpy(name, "untouched");
  info_.pszDisplayName = name;

  const std::string cyrillic = "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0";  // Папка
  ASSERT_EQ(mkdir((root_ + "/chosen/" + cyrillic).c_str(), 0755), 0);
  const std::string start = root_ + "/chosen";
  Probe probe;
  probe.path = start.c_str();
  const std::string chosen = browse(probe, [&](QFileDialog* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Specify folder for monitoring");
    EXPECT_EQ(dialog->parentWidget(), static_cast<QWidget*>(&owner));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
    EXPECT_EQ(pathOf(dialog->directory().absolutePath()), start);
    choose(dialog, QString::fromUtf8(cyrillic));
  });
  EXPECT_EQ(chosen, start + "/" + cyrillic);
  EXPECT_EQ(name, cyrillic);
  EXPECT_EQ(probe.answer, TRUE);
  DestroyWindow(info_.hwndOwner);
}

TEST_F(BrowserTest, CancellingGivesNothing) {
  Probe probe;
  probe.select = false;
  EXPECT_EQ(browse(probe,
                   [](QFileDialog* dialog) {
                     EXPECT_EQ(dialog->parentWidget(), nullptr);
                     cancel(dialog);
                   }),
            "(none)");
}

// A folder that is not there yet shows the nearest one above it; what names no place at all
// leaves the browser where it started.
TEST_F(BrowserTest, SelectionFromTheCallbackShowsThatFolderOrTheNearestAboveOrLeavesTheStart) {
  const std::string start = pathOf(QDir::homePath());
  // A name that is not UTF-8 cannot be shown, and its look-alike is another folder.
  const std::string notText = root_ + "/bad\xFF", lookAlike = root_ + "/bad\xEF\xBF\xBD";
  ASSERT_EQ(mkdir(notText.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(lookAlike.c_str(), 0755), 0);
  struct Case {
    std::string path;
    bool byList;
    std::string shown;
    LRESULT answer;
  } cases[] = {
      {root_ + "/other", false, root_ + "/other", TRUE},
      {root_ + "//chosen/inner/../", false, root_ + "/chosen", TRUE},
      {root_ + "/chosen/inner", true, root_ + "/chosen/inner", TRUE},
      {root_ + "/missing", false, root_, TRUE},
      {root_ + "/chosen/inner/not yet/deeper/still", false, root_ + "/chosen/inner", TRUE},
      {root_ + "/chosen/missing/../inner", false, root_ + "/chosen/inner", TRUE},
      {root_ + "/file", false, root_, TRUE},
      {root_ + "/file/below", false, root_, TRUE},
      {root_ + "/missing", true, root_, TRUE},
      {"/nowhere-at-all-" + std::to_string(getpid()), false, "/", TRUE},
      {"", false, start, FALSE},
      {"relative/folder", false, start, FALSE},
      {" " + root_ + "/other", false, start, FALSE},
      {notText, false, start, FALSE},
      {notText, true, start, FALSE},
      {notText + "/..", false, start, FALSE},
      {lookAlike, false, lookAlike, TRUE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.byList ? " as a list" : " as text"));
    Probe probe;
    probe.path = c.path.c_str();
    probe.byList = c.byList;
    std::string shown;
    // Accepting what is shown proves the selection is what the browser would return.
    EXPECT_EQ(browse(probe,
                     [&](QFileDialog* dialog) {
                       shown = pathOf(dialog->directory().absolutePath());
                       choose(dialog, "");
                     }),
              c.shown);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(probe.answer, c.answer);
  }
}

// "~" stands for the home folder, as it does in a folder name.
TEST_F(BrowserTest, SelectionInTheHomeFolderMayBeGivenWithATilde) {
  const QByteArray oldHome = qgetenv("HOME");
  qputenv("HOME", QByteArray::fromStdString(root_));
  const std::pair<std::string, std::string> cases[] = {
      {"~", root_},
      {"~/chosen/inner", root_ + "/chosen/inner"},
      {"~/chosen/not yet", root_ + "/chosen"},
  };
  for (const auto& [typed, expected] : cases) {
    SCOPED_TRACE(typed);
    Probe probe;
    probe.path = typed.c_str();
    std::string shown;
    browse(probe, [&](QFileDialog* dialog) {
      shown = pathOf(dialog->directory().absolutePath());
      cancel(dialog);
    });
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(probe.answer, TRUE);
  }
  if (oldHome.isNull())
    qunsetenv("HOME");
  else
    qputenv("HOME", oldHome);
}

TEST_F(BrowserTest, ARootStartsTheBrowserThereAndKeepsItInside) {
  PIDLIST_ABSOLUTE root = ILCreateFromPathA((root_ + "/chosen").c_str());
  info_.pidlRoot = root;
  const std::string outside = root_ + "/other";
  Probe probe;
  probe.path = outside.c_str();
  std::string shown;
  EXPECT_EQ(browse(probe,
                   [&](QFileDialog* dialog) {
                     shown = pathOf(dialog->directory().absolutePath());
                     EXPECT_EQ(SendMessageA(probe.hwnd, BFFM_SETSELECTIONA, TRUE,
                                            reinterpret_cast<LPARAM>("/")),
                               FALSE);
                     choose(dialog, "inner");
                   }),
            root_ + "/chosen/inner");
  EXPECT_EQ(shown, root_ + "/chosen");
  EXPECT_EQ(probe.answer, FALSE);
  ILFree(root);
}

// What the browser returns is the very folder chosen, never a look-alike; and since everything it
// shows lies below its root, a root whose name is not UTF-8 leaves nothing to show.
TEST_F(BrowserTest, NamesThatAreNotUtf8AreNeverShownOrTakenForTheirLookAlikes) {
  const std::string notText = root_ + "/bad\xFF", lookAlike = root_ + "/bad\xEF\xBF\xBD";
  ASSERT_EQ(mkdir(notText.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(lookAlike.c_str(), 0755), 0);
  Probe probe;
  probe.path = root_.c_str();
  EXPECT_EQ(
      browse(probe, [&](QFileDialog* dialog) { choose(dialog, QString::fromUtf8("bad\uFFFD")); }),
      lookAlike);

  PIDLIST_ABSOLUTE root = ILCreateFromPathA(notText.c_str());
  info_.pidlRoot = root;
  BrowserDriver driver([](QFileDialog* dialog) {
    ADD_FAILURE() << "a browser opened";
    cancel(dialog);
  });
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(SHBrowseForFolderA(&info_), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  ILFree(root);
}

int throwingCallback(HWND, UINT, LPARAM, LPARAM) { throw std::runtime_error("callback failed"); }

TEST_F(BrowserTest, AnExceptionFromTheCallbackEndsTheBrowseAndReachesTheCaller) {
  info_.lpfn = &throwingCallback;
  // The browse ends by itself.
  BrowserDriver driver([](QFileDialog*) {});
  try {
    PIDLIST_ABSOLUTE pidl = SHBrowseForFolderA(&info_);
    ILFree(pidl);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "callback failed");
  }
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(PathFromIDList, WritesPathsUpToTheLongestAndRefusesTheRest) {
  char buf[MAX_PATH + 1];
  const std::string longest = "/" + std::string(MAX_PATH - 1, 'a');
  PIDLIST_ABSOLUTE pidl = ILCreateFromPathA(longest.c_str());
  ASSERT_TRUE(SHGetPathFromIDListA(pidl, buf));
  EXPECT_EQ(std::string(buf), longest);
  ILFree(pidl);

  pidl = ILCreateFromPathA((longest + "a").c_str());
  std::memset(buf, 'x', sizeof buf);
  EXPECT_FALSE(SHGetPathFromIDListA(pidl, buf));
  EXPECT_EQ(buf[0], '\0');
  ILFree(pidl);

  std::memset(buf, 'x', sizeof buf);
  EXPECT_FALSE(SHGetPathFromIDListA(nullptr, buf));
  EXPECT_EQ(buf[0], '\0');

  pidl = ILCreateFromPathA("/");
  ASSERT_TRUE(SHGetPathFromIDListA(pidl, buf));
  EXPECT_STREQ(buf, "/");
  ILFree(pidl);
}

}  // namespace
