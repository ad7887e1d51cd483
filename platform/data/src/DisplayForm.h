#pragma once
// How a cell reads where the user reads it (a grid's cell, an editor's starting text): the
// value's text, but a date in the platform's short date form, which in this build (Japanese)
// is yyyy/MM/dd. The engine's own text, and so a dump of the table, keeps dates as YYYY-MM-DD.
#include "data/TField.h"
#include "data/WideString.h"
#include "dbase/Cell.h"

namespace data {

WideString displayForm(TFieldType type, const dbase::Cell& cell);

} // namespace data
