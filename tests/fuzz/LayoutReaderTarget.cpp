// The layout reader fed arbitrary text: it either builds the components or raises one of the
// class library's exceptions with a message; it never crashes, hangs or lets anything else out.
// Whatever it has built is destroyed with the root, and what it accepts the writer can store and
// the reader can read back to the same layout.
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "FuzzTarget.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/Graphics.h"
#include "vcl/StdCtrls.h"

namespace {

// A non-visual component with a property of every kind a layout can hold.
class TFuzzItem : public TComponent {
  VCL_DECLARE_CLASS
 public:
  explicit TFuzzItem(TComponent* AOwner) : TComponent(AOwner), FFont(std::make_unique<TFont>()) {}
  int Count() const { return FCount; }
  void SetCount(int v) { FCount = v; }
  int Color() const { return FColor; }
  void SetColor(int v) { FColor = v; }
  TAlign Kind() const { return FKind; }
  void SetKind(TAlign v) { FKind = v; }
  unsigned Options() const { return FOptions; }
  void SetOptions(unsigned v) { FOptions = v; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v) { FEnabled = v; }
  std::string Title() const { return FTitle; }
  void SetTitle(const std::string& v) { FTitle = v; }
  TNotifyEvent OnFire() const { return FOnFire; }
  void SetOnFire(const TNotifyEvent& v) { FOnFire = v; }
  TFont* Font() const { return FFont.get(); }

 private:
  int FCount = 0;
  int FColor = clWindowText;
  TAlign FKind = alNone;
  unsigned FOptions = 0;
  bool FEnabled = true;
  std::string FTitle;
  TNotifyEvent FOnFire;
  std::unique_ptr<TFont> FFont;
};

const TClassInfo& TFuzzItem::StaticClass() {
  static const TClassInfo info = MakeClassInfo(
      "TFuzzItem", TComponent::StaticClass(), &ConstructComponent<TFuzzItem>,
      {
          IntegerProperty<TFuzzItem>("Count", &TFuzzItem::Count, &TFuzzItem::SetCount, 0),
          IntegerProperty<TFuzzItem>("Color", &TFuzzItem::Color, &TFuzzItem::SetColor, clWindowText,
                                     &ColorIdents),
          EnumProperty<TFuzzItem, TAlign>("Kind", AlignType, &TFuzzItem::Kind, &TFuzzItem::SetKind,
                                          alNone),
          SetProperty<TFuzzItem>("Options", FontStyleType, &TFuzzItem::Options,
                                 &TFuzzItem::SetOptions, 0u),
          BooleanProperty<TFuzzItem>("Enabled", &TFuzzItem::Enabled, &TFuzzItem::SetEnabled),
          StringProperty<TFuzzItem>("Title", &TFuzzItem::Title, &TFuzzItem::SetTitle),
          EventProperty<TFuzzItem>("OnFire", &TFuzzItem::OnFire, &TFuzzItem::SetOnFire),
          ObjectProperty<TFuzzItem, TFont>("Font", &TFuzzItem::Font),
      });
  return info;
}

// The root: a form with published fields for the controls of a small window, and handlers.
class TFuzzForm : public TForm {
  VCL_DECLARE_CLASS
 public:
  explicit TFuzzForm(TComponent* AOwner) : TForm(AOwner) {}
  TPanel* pnlTop = nullptr;
  TLabel* lblName = nullptr;
  TEdit* edtName = nullptr;
  TButton* btnGo = nullptr;
  TCheckBox* chbOn = nullptr;
  TMemo* memLog = nullptr;
  TFuzzItem* itmData = nullptr;
  void btnGoClick(TObject*) {}
  void chbOnClick(TObject*) {}
  void itmDataFire(TObject*) {}
};

const TClassInfo& TFuzzForm::StaticClass() {
  static const TClassInfo info =
      MakeClassInfo("TFuzzForm", TForm::StaticClass(), &ConstructComponent<TFuzzForm>, {},
                    {
                        PublishedField<TFuzzForm, TPanel, &TFuzzForm::pnlTop>("pnlTop"),
                        PublishedField<TFuzzForm, TLabel, &TFuzzForm::lblName>("lblName"),
                        PublishedField<TFuzzForm, TEdit, &TFuzzForm::edtName>("edtName"),
                        PublishedField<TFuzzForm, TButton, &TFuzzForm::btnGo>("btnGo"),
                        PublishedField<TFuzzForm, TCheckBox, &TFuzzForm::chbOn>("chbOn"),
                        PublishedField<TFuzzForm, TMemo, &TFuzzForm::memLog>("memLog"),
                        PublishedField<TFuzzForm, TFuzzItem, &TFuzzForm::itmData>("itmData"),
                    },
                    {
                        {"btnGoClick", &InvokePublishedMethod<TFuzzForm, &TFuzzForm::btnGoClick>},
                        {"chbOnClick", &InvokePublishedMethod<TFuzzForm, &TFuzzForm::chbOnClick>},
                        {"itmDataFire", &InvokePublishedMethod<TFuzzForm, &TFuzzForm::itmDataFire>},
                    });
  return info;
}

const bool classesRegistered = (RegisterClass(TFuzzItem::StaticClass()), true);

enum class Outcome { Read, Refused };

// Reads `text` into a fresh root and, when it was read, stores the root into `written`. A broken
// promise is reported against `input`.
Outcome ReadOnce(const std::string& text, std::string* written, const std::uint8_t* input,
                 std::size_t size, const char* pass) {
  try {
    TFuzzForm root(nullptr);
    try {
      ReadComponentLayout(&root, text);
    } catch (const Exception& e) {
      if (e.Message().empty())
        FuzzFailure(std::string(pass) + ": exception without a message", input, size);
      return Outcome::Refused;
    }
    if (written) *written = WriteComponentLayout(root);
    return Outcome::Read;
  } catch (const Exception& e) {
    // Reading succeeded; building or destroying the root, or writing it, did not.
    FuzzFailure(
        std::string(pass) + ": after reading, " + typeid(e).name() + " '" + e.Message() + "'",
        input, size);
  } catch (const std::exception& e) {
    FuzzFailure(std::string(pass) + ": std::exception '" + e.what() + "'", input, size);
  } catch (...) {
    FuzzFailure(std::string(pass) + ": an exception that is not the class library's", input, size);
  }
  return Outcome::Refused;
}

}  // namespace

const std::vector<std::string>& FuzzDictionary() {
  static const std::vector<std::string> tokens = {
      "object ",
      "inherited ",
      "end",
      "\nend\n",
      " = ",
      "=",
      ":",
      ": TFuzzItem",
      ": TPanel",
      ": TMemo",
      ": TFuzzForm",
      ".",
      "Font.",
      "Font.Style = [fsBold, fsItalic]",
      "[",
      "]",
      ",",
      "(",
      ")",
      "'",
      "''",
      "'text'",
      "#0",
      "#13#10",
      "#$D800",
      "#1114111",
      "#1114112",
      "#65",
      "$",
      "$7FFFFFFF",
      "-",
      "+",
      " + ",
      "9223372036854775807",
      "-9223372036854775808",
      "9223372036854775808",
      "2147483648",
      "-2147483649",
      "True",
      "False",
      "alClient",
      "clWindowText",
      "RUSSIAN_CHARSET",
      "OnClick = btnGoClick",
      "OnClick = nosuchmethod",
      "OnFire = itmDataFire",
      "Lines.Strings = (",
      "Count",
      "Kind",
      "Options",
      "Enabled",
      "Title",
      "Parent",
      "Name",
      "Left",
      "Width",
      "TabOrder",
      "\xEF\xBB\xBF",
      "\r\n",
      "\t",
      "\xD0\x9F",
      "\xFF",
      // Whole values of every kind, right or wrong for the property they land on.
      "0",
      "-1",
      "$FF",
      "[]",
      "[fsBold]",
      "[fsBold, nosuch]",
      "('a' 'b')",
      "()",
      "'x'",
      "''",
      "#65#66",
      "clBtnFace",
      "poScreenCenter",
      "bvNone",
      "ssBoth",
      "nosuch",
      "btnGoClick",
      "itmDataFire",
      "alNone",
      "pnlTop",
      "memLog",
      // Whole lines.
      "  Kind = alClient\n",
      "  Align = alBottom\n",
      "  TabOrder = 5\n",
      "  Visible = False\n",
      "  Font.Height = 0\n",
      "  Lines.Strings = ('x')\n",
      "  object extra: TFuzzItem\n  end\n",
      "  object pnlTop: TPanel\n  end\n",
      "  object TButton\n  end\n",
      "  object : TLabel\n  end\n",
  };
  return tokens;
}

std::size_t LayoutsRead = 0;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string first;
  if (ReadOnce(text, &first, data, size, "read") != Outcome::Read) return 0;
  ++LayoutsRead;
  // What the writer stores must read again and store the same way.
  std::string second;
  if (ReadOnce(first, &second, data, size, "reading the written layout") != Outcome::Read) {
    FuzzFailure("the written layout was refused:\n" + first, data, size);
    return 0;
  }
  if (second != first)
    FuzzFailure("written layouts differ:\n" + first + "\n--- then ---\n" + second, data, size);
  return 0;
}

#ifdef WENDREL_LIBFUZZER
#include <cstdlib>

#include "vcl/ComObj.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static TClassLibraryScope* classLibrary = new TClassLibraryScope(*argc, *argv);
  Application->Initialize();
  // libFuzzer ends with exit(): the class library must go before the toolkit's own statics, which
  // were made while the toolkit came up and so are torn down after this.
  std::atexit([] { delete classLibrary; });
  return 0;
}
#endif
