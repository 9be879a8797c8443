// Forms and the application object: the window and its client area, placement, the loop that
// runs until the main form closes, the exception report, and a form's stored layout.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Loop.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/qt/QtSupport.h"

namespace {

// A form whose layout is given here rather than built into the program.
class TTestForm : public TForm {
  VCL_DECLARE_CLASS
 public:
  using TForm::TForm;
  static inline std::string Layout =
      "object frmTest: TTestForm\n  Width = 504\n  Height = 323\nend\n";
  void ReadLayout() { ReadComponentLayout(this, Layout); }
};

const TClassInfo& TTestForm::StaticClass() {
  static const TClassInfo info = [] {
    TClassInfo i;
    i.ClassName = "TTestForm";
    i.Parent = &TForm::StaticClass();
    i.Create = ConstructComponent<TTestForm>;
    return i;
  }();
  return info;
}

class ApplicationTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Application->OnException = nullptr;
    Application->SetTitle("");
  }
};

TEST(Form, WindowIsTheClientAreaAndShowsTheCaption) {
  TForm form(nullptr);
  form.SetBounds(56, 200, 504, 323);
  form.SetCaption("Norlith Wendrel Demo");
  EXPECT_EQ(form.Widget()->size(), QSize(496, 291));
  EXPECT_EQ(form.Widget()->windowTitle(), "Norlith Wendrel Demo");
  EXPECT_TRUE(form.Widget()->isWindow());
  EXPECT_FALSE(form.Showing());
}

TEST(Form, ShowPlacesTheWindowAsItsPositionSays) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  TForm centred(nullptr);
  centred.SetBounds(56, 200, 504, 323);
  centred.SetPosition(poScreenCenter);
  centred.Show();
  EXPECT_TRUE(centred.Showing());
  EXPECT_EQ(centred.Left(), screen.x() + (screen.width() - 504) / 2);
  EXPECT_EQ(centred.Top(), screen.y() + (screen.height() - 323) / 2);
  EXPECT_EQ(centred.Width(), 504);

  TForm designed(nullptr);
  designed.SetBounds(56, 200, 504, 323);
  designed.SetPosition(poDesigned);
  designed.Show();
  EXPECT_EQ(designed.Left(), 56);
  EXPECT_EQ(designed.Top(), 200);
  designed.Close();
  EXPECT_FALSE(designed.Showing());
}

// ---------------------------------------------------------------------------------------------
TEST_F(ApplicationTest, RunShowsTheMainFormUntilItClosesThenDestroysTheForms) {
  // Closed from code, and closed by the user as a window manager would.
  for (const bool byUser : {false, true}) {
    SCOPED_TRACE(byUser ? "closed by the user" : "closed in code");
    TTestForm* form = nullptr;
    Application->CreateForm(form);
    ASSERT_EQ(Application->MainForm(), form);
    TTestForm* second = nullptr;
    Application->CreateForm(second);
    EXPECT_EQ(Application->MainForm(), form) << "only the first form becomes the main form";
    QPointer<QWidget> window = form->Widget();
    bool shownWhileRunning = false;
    QTimer::singleShot(0, [&] {
      shownWhileRunning = form->Showing();
      if (byUser)
        form->Widget()->close();
      else
        form->Close();
    });
    Application->Run();
    EXPECT_TRUE(shownWhileRunning);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(Application->MainForm(), nullptr);
    EXPECT_EQ(Application->ComponentCount(), 0);
  }
}

TEST_F(ApplicationTest, TerminateEndsRun) {
  TTestForm* form = nullptr;
  Application->CreateForm(form);
  QTimer::singleShot(0, [] { Application->Terminate(); });
  Application->Run();
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST_F(ApplicationTest, FormWhoseLayoutFailsIsNotKept) {
  TTestForm::Layout = "object frmTest: TTestForm\n  NoSuchProperty = 1\nend\n";
  TTestForm* form = nullptr;
  EXPECT_THROW(Application->CreateForm(form), EReadError);
  TTestForm::Layout = "object frmTest: TTestForm\nend\n";
  EXPECT_EQ(form, nullptr);
  EXPECT_EQ(Application->MainForm(), nullptr);
  EXPECT_EQ(Application->ComponentCount(), 0);
}

TEST_F(ApplicationTest, MainFormDestroyedIsNoLongerTheMainForm) {
  TTestForm* form = nullptr;
  Application->CreateForm(form);
  delete form;
  EXPECT_EQ(Application->MainForm(), nullptr);
}

TEST_F(ApplicationTest, HandleIsAHiddenWindowOfItsOwnKeptAcrossRequests) {
  const HWND handle = Application->Handle();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(Application->Handle(), handle);
  EXPECT_TRUE(IsWindow(handle));
  EXPECT_EQ(WindowWidget(handle), nullptr);
  EXPECT_EQ(SendMessageA(handle, WM_USER, 0, 0), 0);
}

// ---------------------------------------------------------------------------------------------
TEST_F(ApplicationTest, ExceptionFromAToolkitCallbackGoesToOnExceptionWithItsSender) {
  std::vector<std::pair<TObject*, std::string>> reports;
  Application->OnException = [&](TObject* sender, const std::exception& e) {
    reports.emplace_back(sender, e.what());
  };
  TForm form(nullptr);
  CallGuarded(&form,
              [] { throw EOleSysError("The system cannot find the path specified.", E_FAIL); });
  CallGuarded(&form, [] { throw 42; });
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], std::make_pair(static_cast<TObject*>(&form),
                                       std::string("The system cannot find the path specified.")));
  EXPECT_FALSE(reports[1].second.empty())
      << "something that is no exception class is still reported";
}

TEST_F(ApplicationTest, FailingReportIsContained) {
  Application->OnException = [](TObject*, const std::exception&) {
    throw Exception("report failed");
  };
  CallGuarded(nullptr, [] { throw Exception("first"); });
  SUCCEED();
}

TEST_F(ApplicationTest, DefaultReportIsAMessageBoxTitledWithTheApplicationsTitleAndTheLoopGoesOn) {
  Application->SetTitle("Norlith Wendrel Demo");
  QString title, text;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      title = box->windowTitle();
      text = box->text();
      box->accept();
    }
  });
  poll.start(10);
  CallGuarded(nullptr, [] { throw Exception("Access is denied."); });
  poll.stop();
  EXPECT_EQ(title, "Norlith Wendrel Demo");
  EXPECT_EQ(text, "Access is denied.");
  int afterwards = 0;
  QTimer::singleShot(0, [&] { ++afterwards; });
  EXPECT_TRUE(RunLoopUntil([&] { return afterwards == 1; }));
}

// A dialog box as the system's error box is: owned by the window in use, nothing to minimise or
// maximise, the error icon, and Ctrl+C copies what it says.
TEST_F(ApplicationTest, DefaultReportIsAnErrorDialogOverTheActiveWindowWhoseTextCopies) {
  Application->SetTitle("Norlith Wendrel Demo");
  TTestForm form(nullptr);
  form.ReadLayout();
  form.Show();
  ASSERT_TRUE(RunLoopUntil([&] { return QApplication::activeWindow() == form.Widget(); }));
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
  EXPECT_EQ(owner, form.Widget());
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

// ---------------------------------------------------------------------------------------------
TEST(ClassRegistry, LayoutsCanNameTheStandardClasses) {
  for (const char* name : {"TLabel", "TEdit", "TButton", "TCheckBox", "TMemo", "TPanel", "TForm"}) {
    SCOPED_TRACE(name);
    const TClassInfo* cls = FindClass(name);
    ASSERT_NE(cls, nullptr);
    std::unique_ptr<TComponent> made(cls->Create(nullptr));
    EXPECT_EQ(made->ClassName(), name);
  }
}

// The stored layout of the program's main window, as a form's writer stores it.
const char* const kMainWindowLayout = R"(object frmMain: TForm
  Left = 56
  Top = 200
  Width = 504
  Height = 323
  Caption = 'Norlith Wendrel Demo'
  Font.Charset = RUSSIAN_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'Tahoma'
  Font.Style = []
  Position = poScreenCenter
  PixelsPerInch = 96
  TextHeight = 13
  object memLog: TMemo
    Left = 0
    Top = 53
    Width = 496
    Height = 238
    Align = alClient
    ReadOnly = True
    ScrollBars = ssVertical
    TabOrder = 1
  end
  object pnlControls: TPanel
    Left = 0
    Top = 0
    Width = 496
    Height = 53
    Align = alTop
    BevelOuter = bvNone
    TabOrder = 0
    object lblFolder: TLabel
      Left = 8
      Top = 4
      Width = 30
      Height = 13
      Caption = 'Folder'
    end
    object edtFolder: TEdit
      Left = 8
      Top = 20
      Width = 301
      Height = 21
      TabOrder = 0
    end
    object chbActive: TCheckBox
      Left = 352
      Top = 24
      Width = 77
      Height = 21
      Caption = 'Active'
      Checked = True
      TabOrder = 1
    end
  end
end
)";

TEST(StoredLayout, MainWindowReadsAndWritesBackTheSame) {
  TForm form(nullptr);
  ReadComponentLayout(&form, kMainWindowLayout);
  EXPECT_EQ(form.Caption(), "Norlith Wendrel Demo");
  EXPECT_EQ(form.Font()->Charset(), RUSSIAN_CHARSET);
  EXPECT_EQ(form.Position(), poScreenCenter);
  auto* memo = dynamic_cast<TMemo*>(form.FindComponent("memLog"));
  auto* panel = dynamic_cast<TPanel*>(form.FindComponent("pnlControls"));
  auto* active = dynamic_cast<TCheckBox*>(form.FindComponent("chbActive"));
  ASSERT_TRUE(memo && panel && active);
  EXPECT_EQ(memo->Parent(), &form);
  EXPECT_EQ(active->Parent(), panel);
  EXPECT_TRUE(memo->ReadOnly());
  EXPECT_EQ(memo->ScrollBars(), ssVertical);
  EXPECT_EQ(panel->BevelOuter(), bvNone);
  EXPECT_TRUE(active->Checked());
  // What nobody stored keeps the class library's defaults, and a control shows its window's font.
  EXPECT_TRUE(active->Enabled());
  EXPECT_TRUE(active->ParentFont());
  EXPECT_EQ(active->Font()->Name(), "Tahoma");

  EXPECT_EQ(WriteComponentLayout(form), kMainWindowLayout);
}

}  // namespace
