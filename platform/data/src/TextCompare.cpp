#include "TextCompare.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace data {

bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    if (a == b)
        return true;
    const icu::UnicodeString ua(a.data(), static_cast<int32_t>(a.size()));
    const icu::UnicodeString ub(b.data(), static_cast<int32_t>(b.size()));
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

} // namespace data
