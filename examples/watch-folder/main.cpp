// Watches a folder and its subfolders and logs every change in a window.
//   watch-folder [FOLDER]              watch FOLDER (default: your home folder)
//   watch-folder --self-test FOLDER    touch a file in FOLDER, wait for its change, print it, exit
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "Wendrel.h"
#include "vcl/ComObj.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

class TWatchForm : public TForm {
  VCL_DECLARE_CLASS
 public:
  explicit TWatchForm(TComponent* AOwner) : TForm(AOwner) {
    Log = new TMemo(this);
    Log->SetParent(this);
    Log->SetAlign(alClient);
    Log->SetReadOnly(true);
    Watch = new TWendrel(this);
    Watch->SetOnChange(TNotifyEvent(
        [this](TObject*) { Log->Lines()->Add("Something changed in " + Watch->Folder()); }));
  }
  TMemo* Log;
  TWendrel* Watch;
};

const TClassInfo& TWatchForm::StaticClass() {
  static const TClassInfo info =
      MakeClassInfo("TWatchForm", TForm::StaticClass(), &ConstructComponent<TWatchForm>);
  return info;
}

int main(int argc, char** argv) {
  const bool selfTest = argc > 2 && std::strcmp(argv[1], "--self-test") == 0;
  const std::string folder = selfTest ? argv[2] : argc > 1 ? argv[1] : "~";

  TClassLibraryScope classLibrary(argc, argv);  // first: the class library, then our units
  WendrelUnit wendrel;
  Application->Initialize();
  Application->SetTitle("Watch a folder");
  TWatchForm* form = nullptr;
  Application->CreateForm(form);

  form->Watch->SetFolder(folder);
  form->Watch->SetRecurseSubfolders(true);
  try {
    form->Watch->SetActive(true);
  } catch (const Exception& e) {
    std::fprintf(stderr, "Cannot watch %s: %s\n", folder.c_str(), e.Message().c_str());
    return 1;
  }

  if (selfTest) {
    std::ofstream(folder + "/hello.txt") << "hello\n";
    for (int i = 0; i < 5000 && form->Log->Lines()->Count() == 0; ++i) {
      Application->ProcessMessages();
      usleep(1000);
    }
    if (form->Log->Lines()->Count() == 0) return 1;
    std::printf("%s\n", form->Log->Lines()->Strings(0).c_str());
    return 0;
  }
  Application->Run();
  return 0;
}
