/*
 * Words a cell's problem or binary size in the program's language, with fixed English source texts
 * as translation keys.
 */
#include "CellProblemText.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include "DatabaseErrorText.h"

namespace ui {

QString cellProblemMarker(data::ReasonId id)
{
    using data::ReasonId;
    // QT_TRANSLATE_NOOP only marks each literal for extraction; the lookup happens once after the
    // switch and must use the same context, or the English text would show.
    const char* marker = nullptr;
    switch (id) {
    case ReasonId::CellMemoFileMissing:
        marker = QT_TRANSLATE_NOOP("ui::CellProblem", "(memo file missing or damaged)");
        break;
    case ReasonId::CellNoMemoFile:
        marker = QT_TRANSLATE_NOOP("ui::CellProblem", "(no memo file)");
        break;
    case ReasonId::CellMemoUnreadable:
        marker = QT_TRANSLATE_NOOP("ui::CellProblem", "(memo cannot be read)");
        break;
    case ReasonId::CellMemoPointer:
        marker = QT_TRANSLATE_NOOP("ui::CellProblem", "(no memo block number)");
        break;
    case ReasonId::CellFieldUnplaced:
        marker = QT_TRANSLATE_NOOP("ui::CellProblem", "(place unknown)");
        break;
    default: // CellMemoTooLong, and a value not of its type, show the text they have
        return {};
    }
    return QCoreApplication::translate("ui::CellProblem", marker);
}

QString binarySizeText(const QString& shownText)
{
    // Anchored at both ends, so other text passes through unchanged. "more than 4096 bytes" fills
    // groups 1 and 2; "12 bytes" leaves group 1 empty and picks the plain wording. The digits stay
    // text, so no size can overflow.
    static const QRegularExpression size(QStringLiteral("^(more than )?(\\d+) bytes$"));
    const auto m = size.match(shownText);
    if (!m.hasMatch())
        return shownText;
    const char* text = m.capturedLength(1) > 0 ? QT_TRANSLATE_NOOP("ui::CellProblem", "more than %1 bytes")
                                               : QT_TRANSLATE_NOOP("ui::CellProblem", "%1 bytes");
    return QCoreApplication::translate("ui::CellProblem", text).arg(m.captured(2));
}

QString cellProblemDescription(data::ReasonId id)
{
    if (id == data::ReasonId::None)
        return {};
    // No arguments are passed, so the sentence depends on the reason alone.
    return reasonText(id, {});
}

} // namespace ui
