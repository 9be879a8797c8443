// The read-only memo's log as both back ends show it: the lines, how many of them the view holds,
// where it stands, what is selected and the widest row measured; and the memo's lines themselves,
// which the back end's widget catches up with once per turn of the loop. A back end keeps only
// painting, keys and scrolling. Private to the class library.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vcl/BackEndPrivate.h"
#include "vcl/ControlsPrivate.h"
#include "vcl/LogRowsPrivate.h"
#include "vcl/StdCtrls.h"

// The lines `first` to `last` (both included, within the list), `lineBreak` between them, joined
// as bytes: one piece for the lot, however many lines.
std::string JoinLines(const std::vector<std::string>& lines, int first, int last,
                      std::string_view lineBreak);

// What a view knows of the log without laying a row out. Walking the rows takes the back end's
// `rowsOf(line)`: the rows of text the line takes at the view's width (see LogRowsPrivate.h).
class LogModel {
 public:
  // The lines the rows show; the list must outlive the model, or be taken away with nullptr.
  void SetLines(const std::vector<std::string>* lines) { FLines = lines; }
  const std::vector<std::string>* Lines() const { return FLines; }
  // The row's line, or nullptr for a row the view does not hold.
  const std::string* Line(int row) const {
    if (!FLines || row < 0 || row >= FCount || static_cast<std::size_t>(row) >= FLines->size())
      return nullptr;
    return &(*FLines)[static_cast<std::size_t>(row)];
  }
  int Count() const { return FCount; }

  // The list has grown to `count` lines: the selection stays, and a view that followed the last
  // line follows the new one. Gives the count before.
  int Grow(int count) {
    const int old = FCount;
    FCount = count;
    FPlace.RowsChanged();
    return old;
  }
  // The rows start over, with no selection and no widths measured, at the bottom.
  void Reset(int count) {
    FCount = std::max(0, count);
    FAnchor = FCurrent = -1;
    ForgetWidths();
    FPlace.Follow();
  }

  // Where the view stands among its `viewRows` full rows.
  template <class RowsOf>
  LogPos Top(int viewRows, RowsOf&& rowsOf) const {
    return FPlace.Top(FCount, viewRows, rowsOf);
  }
  template <class RowsOf>
  LogPos Bottom(int viewRows, RowsOf&& rowsOf) const {
    return FPlace.Bottom(FCount, viewRows, rowsOf);
  }
  // Stands at `top`; at the bottom or beyond it, follows the last line.
  template <class RowsOf>
  void ScrollTo(LogPos top, int viewRows, RowsOf&& rowsOf) {
    FPlace.Set(top, Bottom(viewRows, rowsOf));
  }
  // The top `textRows` rows of text below where the view stands (above it when negative).
  template <class RowsOf>
  LogPos Moved(int textRows, int viewRows, RowsOf&& rowsOf) const {
    return log_rows::Moved(Top(viewRows, rowsOf), textRows, Bottom(viewRows, rowsOf), rowsOf);
  }
  // The line on the row of text `textRow` rows below the top of the view (see log_rows::LineAt).
  template <class RowsOf>
  int LineAt(int textRow, int viewRows, RowsOf&& rowsOf) const {
    return log_rows::LineAt(Top(viewRows, rowsOf), textRow, FCount, rowsOf);
  }
  // The top that brings the whole of `row` in sight as far as it fits.
  template <class RowsOf>
  LogPos Revealing(int row, int viewRows, RowsOf&& rowsOf) const {
    return log_rows::Revealing(Top(viewRows, rowsOf), row, viewRows, Bottom(viewRows, rowsOf),
                               rowsOf);
  }
  // The top line as far as it is known without laying rows out: where kept rows are let go from.
  int TopLine() const { return FPlace.TopLine(FCount); }
  // The rows have other heights: a new width, font or way of cutting.
  void RowsChanged() { FPlace.RowsChanged(); }

  // Selected rows run from the first to the last, both included; none when first is -1.
  int Anchor() const { return FAnchor; }
  int Current() const { return FCurrent; }
  int SelectionFirst() const { return FAnchor < 0 ? -1 : std::min(FAnchor, FCurrent); }
  int SelectionLast() const { return FAnchor < 0 ? -1 : std::max(FAnchor, FCurrent); }
  bool Selected(int row) const {
    return FAnchor >= 0 && row >= SelectionFirst() && row <= SelectionLast();
  }
  // Within the rows there are; with none, nothing is selected.
  void SelectRows(int anchor, int current);
  // The selection's moving end goes to `row` (within the rows), starting one there if none.
  void Extend(int row);
  // False when nothing was selected.
  bool ClearSelection();
  std::string SelectedText(std::string_view lineBreak) const;

  // Widths for the horizontal range: the rows' texts' widths are what a user scrolls over, and
  // measuring every line as it comes would cost more than the rest of adding it. So only the
  // longest line by size so far is measured as lines come, and each row once it is painted.
  // The row among `first` to `end` (not included) that is longer than any so far, or -1.
  int TakeLongest(int first, int end);
  // Records a measured width; true when it is the widest yet.
  bool Widen(int width) {
    if (width <= FWidest) return false;
    FWidest = width;
    return true;
  }
  int Widest() const { return FWidest; }
  void ForgetWidths() {
    FWidest = 0;
    FLongestSize = 0;
  }

 private:
  const std::vector<std::string>* FLines = nullptr;
  int FCount = 0;
  LogPlace FPlace;
  // Where the selection started and where it ends now (the row the keyboard moves).
  int FAnchor = -1;
  int FCurrent = -1;
  int FWidest = 0;
  std::size_t FLongestSize = 0;
};

// Rows as a back end lays them out for painting, each once, kept while the width, the font and the
// way of cutting stay: only those a few pages about the view and those at the end, where a view
// stands most of the time (log_rows::MakeRoom).
template <class Shape>
class LogShapes {
 public:
  // The row's layout when it is kept, else nullptr.
  Shape* Find(int row) {
    auto it = FShapes.find(row);
    return it == FShapes.end() ? nullptr : &it->second;
  }
  // Keeps the row's layout, letting others go first when there are too many.
  Shape& Keep(int row, Shape shape, const LogModel& model, int viewRows) {
    log_rows::MakeRoom(FShapes, model.TopLine(), model.Count(), viewRows);
    return FShapes.emplace(row, std::move(shape)).first->second;
  }
  // Lets every layout go: rows are laid out anew, at `width`.
  void Clear(int width) {
    FShapes.clear();
    FWidth = width;
  }
  int Width() const { return FWidth; }
  // Whether the layouts were made at another width than `width`, where that matters to them
  // (`byWidth`: they wrap, or are cut, at the width).
  bool Stale(int width, bool byWidth) const { return byWidth && width != FWidth; }

 private:
  std::unordered_map<int, Shape> FShapes;
  int FWidth = -1;
};

// Lines that arrive in bursts are shown at the display's pace, not at every burst's: new rows at
// most once a frame, whatever the number of turns of the loop in between, and the first after a
// quiet while at once. The back end's timer waits for the frame that is due.
class LogFrames {
 public:
  using Clock = std::chrono::steady_clock;
  // The display's refresh rate as it reports it; an unlikely one counts as 60 Hz.
  void SetRefreshRate(double hz) {
    FFrame = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / (hz >= 20 && hz <= 500 ? hz : 60.0)));
  }
  // How long until the next frame is due; zero when it is due now.
  Clock::duration UntilDue() const {
    if (!FShownOnce) return {};
    const Clock::duration since = Clock::now() - FLastShown;
    return since >= FFrame ? Clock::duration{} : FFrame - since;
  }
  // A frame has been shown: the next one is due a frame from now.
  void Shown() {
    FLastShown = Clock::now();
    FShownOnce = true;
  }

 private:
  Clock::duration FFrame =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 60));
  Clock::time_point FLastShown;
  bool FShownOnce = false;
};

// The memo's lines: the list is the truth, and the widget catches up once per turn of the loop
// with everything added since, at most one update waiting.
class TMemo::TMemoLines final : public TStrings {
 public:
  TMemoLines() = default;
  // The back end's side, given once by the memo's constructor.
  void SetPeer(std::unique_ptr<TMemoLinesPeer> peer) { FPeer = std::move(peer); }
  TMemoLinesPeer* Peer() const { return FPeer.get(); }

  int Add(const std::string& s) override;
  void Clear() override;

  // The update asked for has come.
  void Update();
  // The widget shows the lines as they are now (a new widget, or a view that took them all).
  void AllShown();
  // The update asked for will not come (the widget has gone).
  void UpdateLost() { FPending = false; }
  // The widget shows all the lines anew on the next update.
  void ShowAnew();
  // While the class library changes the widget: what the widget reports is not the user's edit.
  [[nodiscard]] TFlagScope UpdatingWidget() { return TFlagScope(FUpdatingWidget); }
  bool WidgetUpdating() const { return FUpdatingWidget; }
  // What the user typed into an editable memo becomes the lines.
  void TakeUserEdit(const std::vector<std::string>& lines);

 protected:
  void Changed() override;

 private:
  void Schedule();
  std::unique_ptr<TMemoLinesPeer> FPeer;
  int FShown = 0;  // lines the widget has
  bool FPending = false;
  bool FRebuild = false;
  bool FInOwnChange = false;
  bool FUpdatingWidget = false;
  bool FTakingUserEdit = false;
};
