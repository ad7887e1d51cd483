#include "CellProblemText.h"

#include <QCoreApplication>

#include "DatabaseErrorText.h"

namespace ui {

QString cellProblemMarker(dbase::ReasonId id)
{
    using dbase::ReasonId;
    const char* marker = nullptr;
    switch (id) {
    case ReasonId::CellMemoFileMissing:
        marker = QT_TRANSLATE_NOOP("ui::CellProblem", "(memo file missing)");
        break;
    case ReasonId::CellNoMemoFile:
        marker = QT_TRANSLATE_NOOP("ui::CellProblem", "(no memo file)");
        break;
    case ReasonId::CellMemoUnreadable:
        marker = QT_TRANSLATE_NOOP("ui::CellProblem", "(memo cannot be read)");
        break;
    default: // CellMemoTooLong shows the text it has
        return {};
    }
    return QCoreApplication::translate("ui::CellProblem", marker);
}

QString cellProblemDescription(dbase::ReasonId id)
{
    if (id == dbase::ReasonId::None)
        return {};
    return reasonText(id, {});
}

} // namespace ui
