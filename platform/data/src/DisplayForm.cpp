#include "DisplayForm.h"

namespace data {

WideString displayForm(TFieldType type, const dbase::Cell& cell)
{
    WideString shown = widen(cell.text);
    // Only a value the engine read as a date: raw bytes that are no date show as they are.
    if (type == TFieldType::ftDate && cell.state == dbase::CellState::Value && shown.size() == 10 && shown[4] == u'-' &&
        shown[7] == u'-') {
        shown[4] = u'/';
        shown[7] = u'/';
    }
    return shown;
}

} // namespace data
