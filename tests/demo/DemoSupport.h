// What the window's suites share: the component unit alive for the whole run, the window built as
// the program builds it, temporary folders, and user-like input on the window's controls.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "DemoCommon.h"
#include "Wendrel.h"
#include "WendrelMain.h"
#include "vcl/Forms.h"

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

// A fresh folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/wendrel-demo.XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

inline void WriteFile(const std::string& path, const std::string& content = "x") {
  std::ofstream(path) << content;
}

// Clicks a button or check box as the user would, through its widget: the binding made by the
// layout runs, and what the handler raises goes to the application's exception report.
inline void ClickOn(TControl* control) {
  auto* button = qobject_cast<QAbstractButton*>(control->Widget());
  ASSERT_NE(button, nullptr) << control->Name() << " has no button widget";
  button->click();
}
