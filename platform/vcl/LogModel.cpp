// The read-only memo's log and the memo's lines, the same on both back ends.
#include "vcl/LogModelPrivate.h"

#include <algorithm>

// Joins ranges of lines, keeps the view's selection, finds the longest new row and brings the
// memo's widget up to date with its list. An added line or other change asks the peer for one
// update, and Update then shows the lines from FShown on, or all of them when FRebuild is set.
// Clear reaches the peer at once.
std::string JoinLines(const std::vector<std::string>& lines, int first, int last,
                      std::string_view lineBreak) {
  first = std::max(0, first);
  last = std::min(last, static_cast<int>(lines.size()) - 1);
  std::size_t size = 0;
  // The 2 leaves room for a two-byte line break; a longer one only makes the string grow again.
  for (int i = first; i <= last; ++i) size += lines[static_cast<std::size_t>(i)].size() + 2;
  std::string joined;
  joined.reserve(size);
  for (int i = first; i <= last; ++i) {
    if (i > first) joined += lineBreak;
    joined += lines[static_cast<std::size_t>(i)];
  }
  return joined;
}

// ---------------------------------------------------------------------------------------------

void LogModel::SelectRows(int anchor, int current) {
  if (FCount == 0) {
    FAnchor = FCurrent = -1;
    return;
  }
  // With 5 rows, (-3, 9) becomes 0 and 4. The anchor may lie below the current row, since
  // SelectionFirst and SelectionLast sort the two.
  FAnchor = std::clamp(anchor, 0, FCount - 1);
  FCurrent = std::clamp(current, 0, FCount - 1);
}

void LogModel::Extend(int row) {
  if (FCount == 0) return;
  row = std::clamp(row, 0, FCount - 1);
  if (FAnchor < 0) FAnchor = row;
  FCurrent = row;
}

bool LogModel::ClearSelection() {
  if (FAnchor < 0) return false;
  FAnchor = FCurrent = -1;
  return true;
}

std::string LogModel::SelectedText(std::string_view lineBreak) const {
  const int first = SelectionFirst();
  if (first < 0 || !FLines) return {};
  return JoinLines(*FLines, first, std::min(SelectionLast(), FCount - 1), lineBreak);
}

// Sizes are bytes and only a strictly longer row counts: from a fresh start, sizes 3, 7, 7 give
// the second row, and a later batch of 6 gives -1.
int LogModel::TakeLongest(int first, int end) {
  if (!FLines) return -1;
  end = std::min(end, static_cast<int>(FLines->size()));
  int longest = -1;
  for (int row = std::max(0, first); row < end; ++row)
    if (const std::size_t size = (*FLines)[static_cast<std::size_t>(row)].size();
        size > FLongestSize) {
      FLongestSize = size;
      longest = row;
    }
  return longest;
}

// ---------------------------------------------------------------------------------------------

int TMemo::TMemoLines::Add(const std::string& s) {
  int index = 0;
  {
    // With the flag up, Changed returns early, so an added line does not turn into a full rebuild.
    const TFlagScope scope(FInOwnChange);
    index = TStrings::Add(s);
  }
  if (!FTakingUserEdit) Schedule();
  return index;
}

void TMemo::TMemoLines::Clear() {
  {
    const TFlagScope scope(FInOwnChange);
    TStrings::Clear();
  }
  FRebuild = false;
  // An update still pending must start at row 0 of the emptied list.
  FShown = 0;
  if (!FPeer) return;
  const TFlagScope scope(FUpdatingWidget);
  FPeer->LinesCleared(FTakingUserEdit);
}

void TMemo::TMemoLines::Changed() {
  // A change other than adding or clearing: show the list anew.
  if (FInOwnChange) return;
  ShowAnew();
}

void TMemo::TMemoLines::ShowAnew() {
  FRebuild = true;
  Schedule();
}

void TMemo::TMemoLines::Schedule() {
  if (FPending || !FPeer) return;
  FPending = FPeer->RequestUpdate();
}

void TMemo::TMemoLines::Update() {
  FPending = false;
  if (!FPeer) return;
  {
    const TFlagScope scope(FUpdatingWidget);
    const bool rebuild = FRebuild;
    // Cleared before ShowLines runs, so that a rebuild asked for meanwhile is not lost.
    FRebuild = false;
    FShown = FPeer->ShowLines(rebuild ? 0 : FShown, rebuild);
  }
  // The peer may take only part: if it has 400 of 1000 lines, another update goes on from 400.
  if (FShown < Count()) Schedule();
}

void TMemo::TMemoLines::AllShown() {
  FPending = false;
  FRebuild = false;
  FShown = Count();
}

void TMemo::TMemoLines::TakeUserEdit(const std::vector<std::string>& lines) {
  if (FUpdatingWidget) return;
  const TFlagScope scope(FTakingUserEdit);
  FRebuild = false;
  TStrings::Clear();
  for (const std::string& line : lines) {
    const TFlagScope own(FInOwnChange);
    TStrings::Add(line);
  }
  FShown = Count();
}
