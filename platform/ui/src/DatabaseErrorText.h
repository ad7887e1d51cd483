#pragma once
#include <QString>

namespace data {
class EDatabaseError;
}

namespace ui {

// A data-access error in the program's language, from its code and arguments.
QString databaseErrorText(const data::EDatabaseError& error);

} // namespace ui
