#include "CellProblemText.h"

#include <QCoreApplication>

namespace ui {

namespace {

const char* const context = "ui::CellProblem";

struct ProblemSource {
    const char* id;
    const char* marker; // nullptr: the cell shows the text it has
    const char* description;
};

constexpr ProblemSource problemSources[] = {
    {"memo-file-missing", QT_TRANSLATE_NOOP("ui::CellProblem", "(memo file missing)"),
     QT_TRANSLATE_NOOP("ui::CellProblem", "The memo file that holds this text is missing or damaged.")},
    {"no-memo-file", QT_TRANSLATE_NOOP("ui::CellProblem", "(no memo file)"),
     QT_TRANSLATE_NOOP("ui::CellProblem", "The field points to a memo, but the table has no memo file.")},
    {"memo-unreadable", QT_TRANSLATE_NOOP("ui::CellProblem", "(memo cannot be read)"),
     QT_TRANSLATE_NOOP("ui::CellProblem", "Where this memo lies in the memo file is damaged, so its text cannot be read.")},
    {"memo-too-long", nullptr,
     QT_TRANSLATE_NOOP("ui::CellProblem", "This memo is too long to show in full: only its beginning is shown, and it cannot be changed here.")},
};

const ProblemSource* find(const QString& id)
{
    if (id.isEmpty()) // nearly every cell
        return nullptr;
    for (const ProblemSource& source : problemSources)
        if (id == QLatin1String(source.id))
            return &source;
    return nullptr;
}

} // namespace

QString cellProblemMarker(const QString& id)
{
    const ProblemSource* source = find(id);
    if (source == nullptr || source->marker == nullptr)
        return {};
    return QCoreApplication::translate(context, source->marker);
}

QString cellProblemDescription(const QString& id)
{
    const ProblemSource* source = find(id);
    return source == nullptr ? QString() : QCoreApplication::translate(context, source->description);
}

} // namespace ui
