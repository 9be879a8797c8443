// Controls on Qt, what only Qt shows: a sent message's exception reaching its sender, widgets
// deleted with their controls, and a missing font family falling back. What either back end shows
// is in ControlsConformanceTest.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontInfo>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "BackEndProbe.h"
#include "RecordingHost.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/qt/QtSupport.h"

namespace {

// On the platform's window table a sent message is a call: its exception is the sender's to handle.
TEST_F(MessageTest, ASentMessagesExceptionReachesTheSender) {
  std::vector<std::string> reports;
  Application->OnException = [&](TObject*, const std::exception& e) {
    reports.push_back(e.what());
  };
  EXPECT_THROW(SendMessageA(handle, kHandledMsg, kThrow, 0), Exception);
  EXPECT_TRUE(reports.empty());
}

// The typed way from a window handle to what shows it, which the folder browser uses to put its
// dialog over its owner: a control's widget, and nothing for a window without appearance.
TEST(WindowHandle, WindowsWithAnAppearanceAreKnownByTheirWidget) {
  auto form = MakeForm();
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  Received received;
  auto* host = new TRecordingHost(form.get(), &received);
  host->SetParent(panel);
  const HWND handle = host->Handle();
  ASSERT_NE(ControlWidget(form.get()), nullptr);
  EXPECT_EQ(WindowWidget(form->Handle()), ControlWidget(form.get()));
  EXPECT_EQ(WindowWidget(panel->Handle()), ControlWidget(panel));
  EXPECT_EQ(ControlWidget(host), nullptr);
  EXPECT_EQ(WindowWidget(handle), nullptr);
  EXPECT_EQ(WindowWidget(nullptr), nullptr);
}

TEST(Teardown, WidgetsGoWithTheirControlsWhicheverGoesFirst) {
  auto form = MakeForm();
  auto* panel = new TPanel(form.get());
  panel->SetParent(form.get());
  auto* edit = new TEdit(form.get());
  edit->SetParent(panel);
  auto* button = new TButton(form.get());
  button->SetParent(form.get());
  button->SetBounds(8, 100, 75, 25);
  form->Show();
  QPointer<QWidget> editWidget = Probe::WidgetOf(*edit);
  QPointer<QWidget> panelWidget = Probe::WidgetOf(*panel);
  QPointer<QWidget> buttonWidget = Probe::WidgetOf(*button);
  QPointer<QWidget> window = Probe::FormWindow(*form);
  ASSERT_TRUE(editWidget && panelWidget && buttonWidget && window);
  delete panel;
  EXPECT_TRUE(editWidget.isNull());
  EXPECT_TRUE(panelWidget.isNull());
  form.reset();
  EXPECT_TRUE(window.isNull());
  EXPECT_TRUE(buttonWidget.isNull());
}

// ---------------------------------------------------------------------------------------------
QString SansSerif() {
  // Asks Qt which family this machine really uses for sans-serif, so the test depends on no
  // particular font being installed.
  QFont probe(QStringLiteral("sans-serif"));
  probe.setStyleHint(QFont::SansSerif);
  return QFontInfo(probe).family();
}

TEST(Fonts, AMissingFamilyFallsBackToSansSerifYetIsReportedAsGiven) {
  auto form = MakeForm();
  auto* edit = new TEdit(form.get());
  edit->SetParent(form.get());
  form->Font()->SetName("No Such Family Wendrel");
  form->Font()->SetHeight(-11);
  form->Show();
  EXPECT_EQ(QFontInfo(Probe::FormWindow(*form)->font()).family(), SansSerif());
  EXPECT_EQ(Probe::FontOf(*edit).Family, SansSerif().toStdString());
  EXPECT_EQ(edit->Font()->Name(), "No Such Family Wendrel");
}

}  // namespace
