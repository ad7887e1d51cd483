#pragma once
// File names are bytes on POSIX; the components speak UTF-16. File names are taken as UTF-8.
#include <filesystem>

#include "data/WideString.h"

namespace data {

inline std::filesystem::path pathOf(const WideString& text)
{
    return std::filesystem::path(narrow(text));
}

inline WideString textOf(const std::filesystem::path& path)
{
    return widen(path.native());
}

} // namespace data
