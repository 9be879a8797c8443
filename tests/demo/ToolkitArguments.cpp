// A host started with options the GUI toolkit would take for its own (-reverse, -platform, ...):
// the command line is the host's, so the toolkit takes none of them. Its window is not mirrored,
// its platform is still the one QT_QPA_PLATFORM names, and the arguments reach the host as they
// were typed.
//
//   ToolkitArguments ARGUMENT...    exit 0 passed, else failed (what went wrong on standard error)
#include <QApplication>
#include <QGuiApplication>
#include <QStringList>

#include <cstdio>
#include <string>
#include <vector>

#include "vcl/ComObj.h"
#include "vcl/Forms.h"

namespace {

int Fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> typed(argv, argv + argc);
  if (typed.size() < 2) return Fail("give it the toolkit's options to ignore");
  TClassLibraryScope classLibrary(argc, argv);
  Application->Initialize();
  auto* form = new TForm(Application);
  form->Show();

  if (QGuiApplication::isRightToLeft())
    return Fail("the toolkit took -reverse: windows are mirrored");
  if (QGuiApplication::platformName() != QLatin1String("offscreen"))
    return Fail("the toolkit runs on " + QGuiApplication::platformName().toStdString() +
                ", not on the platform QT_QPA_PLATFORM names");
  if (QCoreApplication::arguments() != QStringList{QString::fromLocal8Bit(argv[0])})
    return Fail("the toolkit was given more than the program's name: " +
                QCoreApplication::arguments().join(' ').toStdString());
  if (std::vector<std::string>(argv, argv + argc) != typed)
    return Fail("the command line changed under the host");
  std::printf("passed\n");
  return 0;
}
