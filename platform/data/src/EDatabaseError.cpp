/*
 * Builds the table of data errors from the DATA_ERRORS list and fills in the exception that
 * carries one of them.
 */
#include "data/EDatabaseError.h"

namespace data {

const std::vector<DataErrorInfo>& allDataErrors()
{
    static const std::vector<DataErrorInfo> all{
#define DATA_ERROR_ENTRY(name, values, english) {DataError::name, values, english},
        DATA_ERRORS(DATA_ERROR_ENTRY)
#undef DATA_ERROR_ENTRY
    };
    return all;
}

// The code is the index, so the enumerators must run from 0 in the order of DATA_ERRORS.
const DataErrorInfo& dataErrorInfo(DataError code) { return allDataErrors()[std::size_t(code)]; }

EDatabaseError::EDatabaseError(DataError code, std::vector<WideString> values, std::string message,
                               std::vector<Reason> reasons, WideString field)
    : m_code(code)
    , m_values(std::move(values))
    , m_reasons(std::move(reasons))
    , m_field(std::move(field))
    , m_message(std::move(message))
{
}

} // namespace data
