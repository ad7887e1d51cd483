#pragma once
// The longest texts a grid column must show whole, from its field's type and width alone:
// never measured from the rows, which the grid reads only as they are shown.
#include <QFontMetrics>
#include <QStringList>

namespace data {
class TField;
}

namespace ui {

// The texts among which the widest, at `metrics`, is the widest a cell of `field` can show:
// `width` characters of the widest letter or digit for text and numbers, the date as it is
// shown, both words of a logical. Empty when the type sets no bound (memo, binary, unknown
// types): such a column takes the cap.
QStringList longestCellTexts(const data::TField& field, const QFontMetrics& metrics);

// No column is made wider than this text for its values: one wide field must not push the
// others out of sight.
QString columnCapText(const QFontMetrics& metrics);

} // namespace ui
