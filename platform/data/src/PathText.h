#pragma once
// File names are bytes on POSIX, taken as UTF-8, and UTF-16 on Windows; the components
// speak UTF-16.
#include <filesystem>
#include <string>

#include "data/WideString.h"

namespace data {

inline std::filesystem::path pathOf(const WideString& text)
{
#ifdef _WIN32
    return std::filesystem::path(std::wstring(text.begin(), text.end()));
#else
    return std::filesystem::path(narrow(text));
#endif
}

inline WideString textOf(const std::filesystem::path& path)
{
#ifdef _WIN32
    return WideString(path.native().begin(), path.native().end());
#else
    return widen(path.native());
#endif
}

} // namespace data
