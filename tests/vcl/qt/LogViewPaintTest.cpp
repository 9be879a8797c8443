// What the log's view leaves on screen: a frame that only adds rows moves the pixels already there
// and paints the new rows alone, so the screen must still match a paint of the whole view, with
// wrapped, cut short and scrolled rows, a selection, and after the view's width changes.
#include <gtest/gtest.h>

#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>

#include <memory>
#include <ostream>
#include <string>

#include "Loop.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "vcl/qt/LogView.h"
#include "vcl/qt/QtSupport.h"

namespace {

// Whether the viewport was ever painted in part only: the frames that moved pixels.
class PaintWatch final : public QObject {
 public:
  bool Partial = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      const auto* viewport = static_cast<QWidget*>(watched);
      if (!(QRegion(viewport->rect()) - static_cast<QPaintEvent*>(e)->region()).isEmpty())
        Partial = true;
    }
    return QObject::eventFilter(watched, e);
  }
};

struct Case {
  const char* Name;
  TScrollStyle Bars;
  bool WordWrap;
  bool Long;  // lines that wrap or are cut short at the view's width
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }
};

class LogViewPaintTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm>(nullptr);
    form->SetBounds(0, 0, 504, 323);
    memo = new TMemo(form.get());
    memo->SetParent(form.get());
    memo->SetBounds(0, 53, 496, 238);
    memo->SetReadOnly(true);
    memo->SetScrollBars(GetParam().Bars);
    memo->SetWordWrap(GetParam().WordWrap);
    form->Show();
    View()->viewport()->installEventFilter(&watch);
    ASSERT_TRUE(RunLoopUntil([&] { return Screen().size() == View()->viewport()->size(); }));
  }
  LogView* View() const { return ControlWidget(memo)->findChild<LogView*>(); }
  // The viewport's pixels as the screen has them.
  QImage Screen() const {
    QWidget* viewport = View()->viewport();
    QWindow* window = viewport->window()->windowHandle();
    if (!window || !window->screen()) return {};
    const QPoint at = viewport->mapTo(viewport->window(), QPoint(0, 0));
    return window->screen()
        ->grabWindow(window->winId(), at.x(), at.y(), viewport->width(), viewport->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }
  // The viewport painted whole, from the rows as they stand.
  QImage Painted() const {
    return View()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  // Once the lines are in and the frames have caught up, the screen shows what a whole paint does.
  bool ScreenCaughtUp() const {
    return RunLoopUntil(
        [&] { return View()->RowCount() == memo->Lines()->Count() && Screen() == Painted(); });
  }
  void AddLines(int from, int to) {
    const std::string tail =
        GetParam().Long ? " was changed in /home/user/projects/wendrel/build/default/tests" : "";
    for (int i = from; i < to; ++i) memo->Lines()->Add("line " + std::to_string(i) + tail);
  }
  std::unique_ptr<TForm> form;
  TMemo* memo = nullptr;
  PaintWatch watch;
};

TEST_P(LogViewPaintTest, LinesAddedAFewAtATimeLeaveTheScreenAsAWholePaintWould) {
  // From an empty view to a full one, then on as it follows; steps of one line, a few, and more
  // than a view holds, each shown before the next.
  int lines = 0;
  for (const int step : {1, 1, 2, 3, 5, 8, 13, 1, 1, 40, 1, 2, 1, 1, 3}) {
    AddLines(lines, lines + step);
    lines += step;
    ASSERT_TRUE(ScreenCaughtUp()) << "after " << lines << " lines";
  }
  EXPECT_TRUE(watch.Partial) << "every frame painted the whole view";
  // A selection that the new rows scroll up, and a view the user moved up, which lines that come
  // below it do not move.
  View()->SelectRows(lines - 3, lines - 2);
  for (int i = 0; i < 3; ++i) {
    AddLines(lines, lines + 1);
    ++lines;
    ASSERT_TRUE(ScreenCaughtUp()) << "after " << lines << " lines, with a selection";
  }
  const int top = lines / 2;
  View()->verticalScrollBar()->setValue(top);
  for (int i = 0; i < 3; ++i) {
    AddLines(lines, lines + 2);
    lines += 2;
    ASSERT_TRUE(ScreenCaughtUp()) << "after " << lines << " lines, scrolled up";
  }
  EXPECT_EQ(View()->TopRow(), top);
}

TEST_P(LogViewPaintTest, AViewMadeNarrowerOrWiderShowsItsRowsLaidOutForTheNewWidth) {
  AddLines(0, 30);
  ASSERT_TRUE(ScreenCaughtUp());
  int lines = 30;
  for (const int width : {300, 160, 420}) {
    memo->SetWidth(width);
    ASSERT_TRUE(ScreenCaughtUp()) << width << " wide";
    // Rows that come next are laid out for the new width too, not from what was kept.
    AddLines(lines, lines + 1);
    ++lines;
    ASSERT_TRUE(ScreenCaughtUp()) << width << " wide, a line later";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, LogViewPaintTest,
                         ::testing::Values(Case{"Wrapped", ssVertical, true, true},
                                           Case{"CutShort", ssVertical, false, true},
                                           Case{"Short", ssVertical, true, false},
                                           Case{"ScrolledSideways", ssBoth, true, true}),
                         [](const auto& c) { return std::string(c.param.Name); });

}  // namespace
