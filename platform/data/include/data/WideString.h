#pragma once
#include <string>
#include <string_view>

namespace data {

// Every text the components take or give is UTF-16.
using WideString = std::u16string;

WideString widen(std::string_view utf8);
std::string narrow(std::u16string_view utf16);

} // namespace data
