#pragma once
// What the grid shows for a cell that cannot show its value, by the reason the dataset gives.
#include <QString>

#include "data/Reason.h"

namespace ui {

// The text the cell shows in place of its value, in the program's language; a null string
// when the cell shows the text it has (a memo cut off at the dataset's limit) or for a reason
// that is not of kind Cell, which then shows the dataset's own text.
QString cellProblemMarker(data::ReasonId id);

// One sentence saying what is wrong with the cell (its tooltip); null for None.
QString cellProblemDescription(data::ReasonId id);

// What a binary or OLE memo cell shows in place of its content: its size, from the dataset's
// "N bytes" or "more than N bytes", in the program's language; the text as it
// is when it is neither.
QString binarySizeText(const QString& shownText);

} // namespace ui
