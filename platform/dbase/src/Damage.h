#pragma once
// The one funnel for "this file is damaged": every such error names the rule it broke and the
// byte offset, so a message tells the user what is wrong and a test can check which rule fired.
#include <cstdint>
#include <filesystem>
#include <string>

#include "dbase/Error.h"

namespace dbase {

inline Error damage(const std::filesystem::path& file, std::string rule, std::uint64_t offset,
                    const std::string& what)
{
    Error e;
    e.code = ErrorCode::Damaged;
    e.message = "The file " + file.filename().string() + " is damaged: " + what + " (rule " +
                rule + ", byte " + std::to_string(offset) + ").";
    e.rule = std::move(rule);
    e.offset = offset;
    return e;
}

} // namespace dbase
