#include "TextCompare.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#endif

namespace data {

bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b)
{
    if (a == b)
        return true;
#ifdef _WIN32
    // The system's own rule for names, as its file systems compare them: each unit
    // upper-cased, no locale.
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return ::CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()), int(a.size()),
                                  reinterpret_cast<const wchar_t*>(b.data()), int(b.size()), TRUE) == CSTR_EQUAL;
#else
    const icu::UnicodeString ua(a.data(), static_cast<int32_t>(a.size()));
    const icu::UnicodeString ub(b.data(), static_cast<int32_t>(b.size()));
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
#endif
}

} // namespace data
