// Standard controls on Qt: labels, edits, buttons, check boxes and memos as Qt widgets.
#include "vcl/StdCtrls.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>

#include "vcl/ControlsPrivate.h"
#include "vcl/Forms.h"
#include "vcl/LogModelPrivate.h"
#include "vcl/qt/LogView.h"
#include "vcl/qt/QtSupport.h"

// ---------------------------------------------------------------------------------------------

namespace {

// A layout sizes a label for the font it was designed with; where this platform's font is wider,
// the label's widget grows to its text instead of cutting it off. The control keeps its bounds.
class FittingLabel : public QLabel {
 public:
  void Fit() {
    const QSize hint = sizeHint();
    resize(std::max(width(), hint.width()), std::max(height(), hint.height()));
  }

 protected:
  void changeEvent(QEvent* e) override {
    QLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange) Fit();
  }
};

class LabelPeer final : public TQtPeer, public TLabelPeer {
 public:
  explicit LabelPeer(TLabel* label) : TQtPeer(label, new FittingLabel) {
    Label()->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  }
  void CaptionChanged() override {
    Label()->setText(ToQString(static_cast<TLabel*>(Control)->Caption()));
    Label()->Fit();
  }
  void BoundsChanged() override {
    TQtPeer::BoundsChanged();
    Label()->Fit();
  }

 private:
  FittingLabel* Label() const { return static_cast<FittingLabel*>(Widget); }
};

class EditPeer final : public TQtPeer, public TEditPeer {
 public:
  explicit EditPeer(TEdit* edit) : TQtPeer(edit, new QLineEdit) {}
  std::string Text() const override { return FromQString(Edit()->text()); }
  void SetText(const std::string& text) override { Edit()->setText(ToQString(text)); }

 private:
  QLineEdit* Edit() const { return static_cast<QLineEdit*>(Widget); }
};

class ButtonPeer final : public TQtPeer, public TButtonPeer {
 public:
  explicit ButtonPeer(TButton* button) : TQtPeer(button, new QPushButton) {
    auto* widget = static_cast<QPushButton*>(Widget);
    widget->setAutoDefault(false);
    QObject::connect(widget, &QPushButton::clicked, widget,
                     [button] { CallGuarded(button, [button] { button->Click(); }); });
  }
  void CaptionChanged() override {
    static_cast<QPushButton*>(Widget)->setText(
        ToQString(static_cast<TButton*>(Control)->Caption()));
  }
};

class CheckBoxPeer final : public TQtPeer, public TCheckBoxPeer {
 public:
  explicit CheckBoxPeer(TCheckBox* box) : TQtPeer(box, new QCheckBox) {
    // SetChecked has already stored the value, so its own toggle is not counted twice.
    QObject::connect(Box(), &QCheckBox::toggled, Box(), [box](bool checked) {
      if (Toggled(*box, checked)) CallGuarded(box, [box] { box->Click(); });
    });
  }
  void CaptionChanged() override {
    Box()->setText(ToQString(static_cast<TCheckBox*>(Control)->Caption()));
  }
  void CheckedChanged() override { Box()->setChecked(static_cast<TCheckBox*>(Control)->Checked()); }

 private:
  QCheckBox* Box() const { return static_cast<QCheckBox*>(Widget); }
};

}  // namespace

TControlPeer* vcl_backend::NewLabelPeer(TLabel* label) { return new LabelPeer(label); }
TControlPeer* vcl_backend::NewEditPeer(TEdit* edit) { return new EditPeer(edit); }
TControlPeer* vcl_backend::NewButtonPeer(TButton* button) { return new ButtonPeer(button); }
TControlPeer* vcl_backend::NewCheckBoxPeer(TCheckBox* box) { return new CheckBoxPeer(box); }

// ---------------------------------------------------------------------------------------------
namespace {

// The memo's widget: the editor, which holds the focus whether the memo is editable or not. A
// read-only memo shows its lines in a view of its own laid over the editor, since an editor's
// document slows with every line it holds; the keys the editor receives go on to that view.
class MemoWidget final : public QPlainTextEdit {
 public:
  MemoWidget() {
    // The log grows for as long as the program runs: an undo history of it would only cost memory.
    setUndoRedoEnabled(false);
    setFocusPolicy(Qt::StrongFocus);
  }

  // The view, made the first time the memo is read-only.
  LogView* Log() const { return FLog; }
  LogView* MakeLog(const std::vector<std::string>* lines) {
    if (!FLog) {
      FLog = new LogView(this);
      FLog->setObjectName(QStringLiteral("log"));
      FLog->setGeometry(rect());
      FLog->hide();
      ApplyScrollBars();
      FLog->SetLines(lines);
    }
    return FLog;
  }
  bool LogShown() const { return FLog && !FLog->isHidden(); }
  void ShowLog(bool on) {
    if (!FLog) return;
    FLog->setVisible(on);
    if (on) FLog->raise();
    ApplyScrollBars();
  }

  void SetScrollBars(bool horizontal, bool vertical) {
    FHorizontal = horizontal;
    FVertical = vertical;
    ApplyScrollBars();
  }
  void SetWordWrap(bool on) {
    FWordWrap = on;
    ApplyScrollBars();
  }

 protected:
  bool event(QEvent* e) override {
    if (LogShown()) {
      // Copy and Select All belong to the view before they are the window's shortcuts.
      if (e->type() == QEvent::ShortcutOverride &&
          LogView::TakesShortcut(static_cast<QKeyEvent*>(e))) {
        e->accept();
        return true;
      }
      if (e->type() == QEvent::ContextMenu) {
        FLog->ShowContextMenu(FLog->mapToGlobal(FLog->rect().center()));
        return true;
      }
    }
    return QPlainTextEdit::event(e);
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (!LogShown()) {
      QPlainTextEdit::keyPressEvent(e);
    } else if (!FLog->HandleKey(e)) {
      e->ignore();
    }
  }
  void resizeEvent(QResizeEvent* e) override {
    QPlainTextEdit::resizeEvent(e);
    if (FLog) FLog->setGeometry(rect());
  }

 private:
  void ApplyScrollBars() {
    const Qt::ScrollBarPolicy horizontal =
        FHorizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    const Qt::ScrollBarPolicy vertical = FVertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    // Under the view the editor's bars would only be painted over.
    const bool logShown = LogShown();
    setHorizontalScrollBarPolicy(logShown ? Qt::ScrollBarAlwaysOff : horizontal);
    setVerticalScrollBarPolicy(logShown ? Qt::ScrollBarAlwaysOff : vertical);
    // A horizontal bar is there to scroll long lines by, so they wrap only without one.
    setLineWrapMode(FWordWrap && !FHorizontal ? QPlainTextEdit::WidgetWidth
                                              : QPlainTextEdit::NoWrap);
    if (!FLog) return;
    FLog->setVerticalScrollBarPolicy(vertical);
    FLog->SetHorizontalScrolling(FHorizontal);
    FLog->SetWordWrap(FWordWrap);
  }

  LogView* FLog = nullptr;
  bool FHorizontal = false;
  bool FVertical = false;
  bool FWordWrap = true;
};

// The memo's side of its lines on Qt: the read-only view only learns how many lines there are
// now; the editor takes the new lines in slices short enough that the loop never stalls.
class MemoLinesPeer final : public TMemoLinesPeer {
 public:
  MemoLinesPeer(TMemo::TMemoLines& lines, MemoWidget* edit) : FLines(lines), FEdit(edit) {
    FTimer.setSingleShot(true);
    FTimer.setInterval(0);
    QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] { FLines.Update(); });
    QObject::connect(edit, &QPlainTextEdit::textChanged, &FTimer, [this] { TakeUserEdit(); });
  }
  ~MemoLinesPeer() override {
    // The widget may outlive the list for a moment: its view must not read a list that has gone.
    if (FEdit && FEdit->Log()) FEdit->Log()->SetLines(nullptr);
  }

  bool RequestUpdate() override {
    if (!FTimer.isActive()) FTimer.start();
    return true;
  }

  void LinesCleared(bool byUser) override {
    if (!FEdit) return;
    if (FReadOnly) {
      // At once: the view must never show a row the list no longer has.
      FEdit->Log()->Reset(0);
    } else if (!byUser) {
      FEdit->clear();
    }
  }

  int ShowLines(int shown, bool rebuild) override {
    if (!FEdit) return FLines.Count();
    if (!FReadOnly) return UpdateEditor(shown, rebuild);
    LogView* log = FEdit->Log();
    if (rebuild) {
      log->Reset(FLines.Count());
    } else {
      log->Grow(FLines.Count());
    }
    return FLines.Count();
  }

  void SetReadOnly(bool value) {
    FEdit->setReadOnly(value);
    if (value == FReadOnly) return;
    FReadOnly = value;
    const TFlagScope scope = FLines.UpdatingWidget();
    if (value) {
      LogView* log = FEdit->MakeLog(&FLines.Items());
      // The editor's copy of the lines is not needed while the view shows them.
      FEdit->clear();
      log->Reset(FLines.Count());
      FLines.AllShown();
      FEdit->ShowLog(true);
    } else {
      FEdit->ShowLog(false);
      FEdit->Log()->Reset(0);
      FLines.ShowAnew();
    }
  }

 private:
  int UpdateEditor(int shown, bool rebuild) {
    // A time budget per turn, so that painting, input and the dispatch of posted messages go on
    // while a million lines catch up; each slice is sized by the rate the last ones achieved.
    constexpr qint64 kBudgetNs = 8'000'000;
    QElapsedTimer elapsed;
    elapsed.start();
    if (rebuild) FEdit->clear();
    QScrollBar* bar = FEdit->verticalScrollBar();
    // Follow the last line only when the user has not scrolled away from it.
    const bool atBottom = bar->value() >= bar->maximum();
    const std::vector<std::string>& items = FLines.Items();
    const int count = FLines.Count();
    QString text;
    while (shown < count) {
      const qint64 left = kBudgetNs - elapsed.nsecsElapsed();
      if (left <= 0) break;
      const qint64 fit = static_cast<qint64>(FLinesPerNs * static_cast<double>(left));
      const int end = shown + static_cast<int>(std::clamp<qint64>(fit, 64, count - shown));
      const qint64 sliceStart = elapsed.nsecsElapsed();
      text.clear();
      for (int i = shown; i < end; ++i) {
        if (i > shown) text += QLatin1Char('\n');
        text += ToQString(items[static_cast<std::size_t>(i)]);
      }
      QTextCursor cursor(FEdit->document());
      cursor.beginEditBlock();
      cursor.movePosition(QTextCursor::End);
      // By our own count, not the document's emptiness: a first line may be empty.
      if (shown > 0) cursor.insertBlock();
      cursor.insertText(text);
      cursor.endEditBlock();
      const double took =
          static_cast<double>(std::max<qint64>(1000, elapsed.nsecsElapsed() - sliceStart));
      FLinesPerNs = 0.5 * FLinesPerNs + 0.5 * (end - shown) / took;
      shown = end;
    }
    if (atBottom) bar->setValue(bar->maximum());
    return shown;
  }

  void TakeUserEdit() {
    if (FLines.WidgetUpdating()) return;
    std::vector<std::string> lines;
    const QTextDocument* doc = FEdit->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
      lines.push_back(FromQString(block.text()));
    FLines.TakeUserEdit(lines);
  }

  TMemo::TMemoLines& FLines;
  QPointer<MemoWidget> FEdit;
  QTimer FTimer;
  double FLinesPerNs = 0.0001;  // how fast the editor takes lines, as last measured
  bool FReadOnly = false;
};

class MemoPeer final : public TQtPeer, public TMemoPeer {
 public:
  MemoPeer(TMemo* memo, TMemo::TMemoLines& lines) : TQtPeer(memo, new MemoWidget) {
    auto linesPeer = std::make_unique<MemoLinesPeer>(lines, Edit());
    FLines = linesPeer.get();
    lines.SetPeer(std::move(linesPeer));
    // The editor's own bars are as needed; a memo's are none until it asks for them.
    Edit()->SetScrollBars(false, false);
  }
  void ReadOnlyChanged() override { FLines->SetReadOnly(Memo()->ReadOnly()); }
  void ScrollBarsChanged() override {
    const TScrollStyle bars = Memo()->ScrollBars();
    Edit()->SetScrollBars(bars == ssHorizontal || bars == ssBoth,
                          bars == ssVertical || bars == ssBoth);
  }
  void WordWrapChanged() override { Edit()->SetWordWrap(Memo()->WordWrap()); }
  void Destroying() override {}

 private:
  TMemo* Memo() const { return static_cast<TMemo*>(Control); }
  MemoWidget* Edit() const { return static_cast<MemoWidget*>(Widget); }
  MemoLinesPeer* FLines;
};

}  // namespace

TControlPeer* vcl_backend::NewMemoPeer(TMemo* memo, TMemo::TMemoLines& lines) {
  return new MemoPeer(memo, lines);
}
