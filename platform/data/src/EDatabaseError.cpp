#include "data/EDatabaseError.h"

namespace data {

EDatabaseError::EDatabaseError(DataError code, std::vector<WideString> args, std::string message)
    : m_code(code), m_args(std::move(args)), m_message(std::move(message))
{
}

} // namespace data
