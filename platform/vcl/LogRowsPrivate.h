// Where the read-only memo's view stands among its rows, the same on both back ends. A line that
// wraps takes several rows, and how many depends on the width, so no position is ever counted in
// rows from the first line: the view stands at a line and a row of it, and everything here walks
// only the rows in sight or next to them, however many lines the log holds. `rowsOf(line)` is the
// back end's: the rows the line takes at the view's width (at least one), laid out once and kept.
// Private to the class library.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>

struct LogPos {
  int Line = 0;
  int Row = 0;  // of the line's rows, from 0
  friend auto operator<=>(const LogPos&, const LogPos&) = default;
};

namespace log_rows {

// The top of a view of `viewRows` full rows that shows the last row at its bottom; the start when
// everything fits.
template <class RowsOf>
LogPos Bottom(int count, int viewRows, RowsOf&& rowsOf) {
  int rows = 0;
  for (int line = count - 1; line >= 0; --line) {
    rows += rowsOf(line);
    if (rows >= viewRows) return {line, rows - viewRows};
  }
  return {};
}

// `from` moved down by `rows` rows (up when negative), within the start and `bottom`. Walks the
// rows it passes: for a few pages, not for the whole log.
template <class RowsOf>
LogPos Moved(LogPos from, int rows, LogPos bottom, RowsOf&& rowsOf) {
  while (rows > 0 && from < bottom) {
    const int left = rowsOf(from.Line) - 1 - from.Row;
    if (rows <= left) {
      from.Row += rows;
      break;
    }
    rows -= left + 1;
    from = {from.Line + 1, 0};
  }
  while (rows < 0) {
    if (from.Row >= -rows) {
      from.Row += rows;
      break;
    }
    rows += from.Row + 1;
    if (from.Line == 0) return {};
    --from.Line;
    from.Row = rowsOf(from.Line) - 1;
  }
  return std::min(from, bottom);
}

// The line on the row `row` rows below `top` (above it when negative): below the last line it is
// `count` or more, above the first less than 0.
template <class RowsOf>
int LineAt(LogPos top, int row, int count, RowsOf&& rowsOf) {
  if (row < 0) {
    if (-row <= top.Row) return top.Line;
    row += top.Row;
    for (int line = top.Line - 1; line >= 0; --line) {
      row += rowsOf(line);
      if (row >= 0) return line;
    }
    return -1;
  }
  row += top.Row;
  int line = top.Line;
  for (; line < count; ++line) {
    const int rows = rowsOf(line);
    if (row < rows) return line;
    row -= rows;
  }
  return line + row;
}

// How many rows below `top` the line's first row is (negative above it); `limit` once it is that
// far below, since a caller only asks whether a line is in sight.
template <class RowsOf>
int RowOf(LogPos top, int line, int limit, RowsOf&& rowsOf) {
  if (line <= top.Line) {
    int rows = -top.Row;
    for (int l = top.Line - 1; l >= line && rows > -limit; --l) rows -= rowsOf(l);
    return std::max(rows, -limit);
  }
  int rows = -top.Row;
  for (int l = top.Line; l < line && rows < limit; ++l) rows += rowsOf(l);
  return std::min(rows, limit);
}

// The top that brings the whole of `line` in sight as far as it fits: its first row when it is
// above the view or taller than it, else its last at the bottom; `top` when it is in sight.
template <class RowsOf>
LogPos Revealing(LogPos top, int line, int viewRows, LogPos bottom, RowsOf&& rowsOf) {
  const int at = RowOf(top, line, viewRows + 1, rowsOf);
  const int rows = rowsOf(line);
  if (at < 0 || (at + rows > viewRows && rows >= viewRows)) return {line, 0};
  if (at + rows > viewRows) return Moved({line, rows - 1}, 1 - viewRows, bottom, rowsOf);
  return top;
}

// Before a row is laid out and kept in `shaped` (rows by number): once there are too many, keeps
// those a few pages about the top line and those at the end, where a view stands most of the
// time, and lets the rest go.
template <class Map>
void MakeRoom(Map& shaped, int topLine, int count, int viewRows) {
  const int page = std::max(1, viewRows);
  // What stays is at most seven pages and a row: each time, room is made for more than a page.
  const std::size_t most = 8 * static_cast<std::size_t>(page) + 64;
  if (shaped.size() < most) return;
  std::erase_if(shaped, [&](const auto& row) {
    return (row.first < topLine - 2 * page || row.first > topLine + 3 * page) &&
           row.first < count - 2 * page;
  });
}

// Whole units of what `remainder` has gathered with `delta`, leaving the rest in it: a precision
// touchpad turns a wheel's notch in many small steps, each of which would be nothing on its own.
// A turn the other way starts afresh.
inline int TakeWhole(int& remainder, int delta, int unit) {
  if ((remainder > 0 && delta < 0) || (remainder < 0 && delta > 0)) remainder = 0;
  remainder += delta;
  const int whole = remainder / unit;
  remainder -= whole * unit;
  return whole;
}

}  // namespace log_rows

// Where a view stands: at a top of its own, or following the last row as lines come. The bottom
// is worked out when asked for and kept until the rows change.
class LogPlace {
 public:
  template <class RowsOf>
  LogPos Bottom(int count, int viewRows, RowsOf&& rowsOf) const {
    if (!FBottomKnown) {
      FBottom = log_rows::Bottom(count, viewRows, rowsOf);
      FBottomKnown = true;
    }
    return FBottom;
  }
  template <class RowsOf>
  LogPos Top(int count, int viewRows, RowsOf&& rowsOf) const {
    const LogPos bottom = Bottom(count, viewRows, rowsOf);
    if (FFollow || count == 0) return bottom;
    LogPos top{std::min(FTop.Line, count - 1), 0};
    top.Row = std::min(FTop.Row, rowsOf(top.Line) - 1);
    return std::min(top, bottom);
  }
  // Stands at `top`; at the bottom or beyond it, follows.
  void Set(LogPos top, LogPos bottom) {
    FFollow = top >= bottom;
    FTop = FFollow ? bottom : std::max(top, LogPos{});
  }
  void Follow() {
    FTop = {};
    FFollow = true;
  }
  bool Following() const { return FFollow; }
  // The top line it stands at, as far as it knows without laying rows out.
  int TopLine(int count) const { return FFollow ? count : FTop.Line; }
  // The rows have changed: more of them, or other heights.
  void RowsChanged() { FBottomKnown = false; }

 private:
  LogPos FTop;
  bool FFollow = true;
  mutable LogPos FBottom;
  mutable bool FBottomKnown = false;
};
