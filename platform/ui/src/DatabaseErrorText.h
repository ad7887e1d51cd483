#pragma once
#include <QString>
#include <QStringList>

#include "data/Reason.h"

namespace data {
class EDatabaseError;
}

namespace ui {

// A data-access error in the program's language, from its code, values and reasons.
QString databaseErrorText(const data::EDatabaseError& error);

// One reason (an error's, a read-only reason, a notice about a table file) in the
// program's language, from its id and the values it names.
QString reasonText(data::ReasonId id, const QStringList& details);

} // namespace ui
