// Forms and the application on Qt: the loop that runs until the main form closes, forms whose
// layout fails, and the exception report's dialog as the window manager shows it. What either
// back end shows is in FormsConformanceTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "BackEndProbe.h"
#include "Loop.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/qt/QtSupport.h"

namespace {

// A dialog box as the system's error box is: owned by the window in use, nothing to minimise or
// maximise, the error icon, and Ctrl+C copies what it says.
TEST_F(ApplicationTest, DefaultReportIsAnErrorDialogOverTheActiveWindowWhoseTextCopies) {
  Application->SetTitle("Norlith Wendrel Demo");
  TTestForm form(nullptr);
  form.ReadLayout();
  form.Show();
  QWidget* const window = Probe::FormWindow(form);
  ASSERT_TRUE(RunLoopUntil([&] { return window && QApplication::activeWindow() == window; }));
  QGuiApplication::clipboard()->clear();
  QWidget* owner = nullptr;
  Qt::WindowFlags flags;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool framedWithAnIcon = false;
  QString copied;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // Keys go to the active window, as a user's would.
    if (!box || !box->isVisible() || !box->isActiveWindow()) return;
    owner = box->parentWidget();
    flags = box->windowFlags();
    icon = box->icon();
    framedWithAnIcon = !box->windowIcon().isNull();
    QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
    copied = QGuiApplication::clipboard()->text();
    box->accept();
  });
  poll.start(10);
  CallGuarded(nullptr, [] { throw Exception("Access is denied."); });
  poll.stop();
  EXPECT_EQ(owner, window);
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)) << flags;
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint) << flags;
  EXPECT_EQ(icon, QMessageBox::Critical);
  EXPECT_TRUE(framedWithAnIcon);
  const QString rule = QStringLiteral("---------------------------\n");
  EXPECT_EQ(copied,
            rule + "Norlith Wendrel Demo\n" + rule + "Access is denied.\n" + rule + "OK\n" + rule);
}

// The window manager puts the title beside an icon and buttons, often in bold: a box sized for a
// short message alone showed the title cut.
TEST_F(ApplicationTest, DefaultReportIsWideEnoughForTheWholeTitleWithinTheScreen) {
  const std::string shortTitle = "Norlith Wendrel Demo";
  const std::string longTitle =
      "Norlith Wendrel Demo, with a title far too long for any screen " + std::string(300, 'x');
  struct Case {
    std::string title, message;
  } cases[] = {
      {shortTitle, "Access is denied."},
      {shortTitle, "Unspecified error."},
      {shortTitle, std::string(40, 'm') + " " + std::string(40, 'm')},
      {longTitle, "Access is denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.substr(0, 30) + " / " + c.message);
    Application->SetTitle(c.title);
    int width = 0, screenWidth = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      width = box->width();
      screenWidth = box->screen()->availableGeometry().width();
      box->accept();
    });
    poll.start(10);
    CallGuarded(nullptr, [&] { throw Exception(c.message); });
    poll.stop();
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const QFontMetrics metrics(titleFont);
    // The title, and room for an icon and three buttons each about a line high.
    const int needed =
        metrics.horizontalAdvance(QString::fromStdString(c.title)) + 4 * metrics.height();
    ASSERT_GT(width, 0) << "no box came up";
    EXPECT_GE(width, std::min(needed, screenWidth * 9 / 10));
    EXPECT_LE(width, screenWidth);
  }
}

}  // namespace
