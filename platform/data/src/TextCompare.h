#pragma once
// Case-insensitive comparison of texts the way a user means it: Unicode case folding, so
// "HOLDINGS.DBF", "holdings.dbf" and "Holdings.Dbf" are one name.
#include "data/WideString.h"

namespace data {

bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b);

} // namespace data
