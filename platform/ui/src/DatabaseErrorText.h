#pragma once
#include <QString>
#include <QStringList>

namespace data {
class EDatabaseError;
}

namespace ui {

// A data-access error in the program's language, from its code and arguments.
QString databaseErrorText(const data::EDatabaseError& error);

// A notice about a table file (or a read-only reason) in the program's language, from its id
// and the values it names; the English text for an id this program does not word.
QString fileNoticeText(const QString& id, const QStringList& details, const QString& english);

} // namespace ui
