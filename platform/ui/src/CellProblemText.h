#pragma once
// What the grid shows for a cell that cannot show its value, by the id the engine gives.
#include <QString>

namespace ui {

// The text the cell shows in place of its value, in the program's language; a null string
// when the cell shows the text it has (a memo cut off at the engine's limit) or for an id
// this program does not word, which then shows the engine's own marker.
QString cellProblemMarker(const QString& id);

// One sentence saying what is wrong with the cell (its tooltip); null for an unknown id.
QString cellProblemDescription(const QString& id);

} // namespace ui
