// The read-only memo's view as either back end's probe reads it: both views answer to the same
// names, and each probe includes this after its ViewOf.
#pragma once

#include "vcl/StdCtrls.h"

namespace Probe {

inline int Rows(const TMemo& memo) {
  const auto* view = ViewOf(memo);
  return view ? view->RowCount() : -1;
}
inline int TopRow(const TMemo& memo) { return ViewOf(memo)->TopRow(); }
inline int RowsInView(const TMemo& memo) { return ViewOf(memo)->RowsInView(); }
inline int RowAt(const TMemo& memo, int y) { return ViewOf(memo)->RowAt(y); }
inline int SelectionFirst(const TMemo& memo) { return ViewOf(memo)->SelectionFirst(); }
inline int SelectionLast(const TMemo& memo) { return ViewOf(memo)->SelectionLast(); }
inline void SelectRows(const TMemo& memo, int anchor, int current) {
  ViewOf(memo)->SelectRows(anchor, current);
}

}  // namespace Probe
