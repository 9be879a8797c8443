// What the window's suites share: the component unit alive for the whole run, the window built as
// the program builds it, temporary folders, and user-like input on the window's controls.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "DemoCommon.h"
#include "TempFolder.h"
#include "Wendrel.h"
#include "WendrelMain.h"
#include "vcl/Forms.h"
#include "vcl/qt/QtSupport.h"

// The main window as the program makes it: created by the application, so it is MainForm.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->CreateForm(frmWendrelMain);
    form = frmWendrelMain;
    ASSERT_EQ(Application->MainForm(), form) << "an earlier window was not taken off MainForm";
  }
  void TearDown() override {
    delete form;
    frmWendrelMain = nullptr;
  }

  TfrmWendrelMain* form = nullptr;
};

// Temporary folders are the test support library's.
using testsupport::TempFolder;

inline void WriteFile(const std::string& path, const std::string& content = "x") {
  std::ofstream(path) << content;
}

// Clicks a button or check box as the user would, through its widget: the binding made by the
// layout runs, and what the handler raises goes to the application's exception report.
inline void ClickOn(TControl* control) {
  auto* button = qobject_cast<QAbstractButton*>(ControlWidget(control));
  ASSERT_NE(button, nullptr) << control->Name() << " has no button widget";
  button->click();
}
