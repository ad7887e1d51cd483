#pragma once
// The one funnel for "this file is damaged": every such error names the rule it broke and the
// byte offset, so a message tells the user what is wrong and a test can check which rule fired.
#include <cstdint>
#include <filesystem>
#include <string>

#include "dbase/Error.h"

namespace dbase {

// rule: a reason of kind Damage; its one detail is the file's name. what: the English
// clause for logs and tools, naming the values that broke the rule.
inline Error damage(const std::filesystem::path& file, ReasonId rule, std::uint64_t offset,
                    const std::string& what)
{
    Error e;
    e.code = ErrorCode::Damaged;
    e.id = rule;
    e.details = {file.filename().string()};
    e.message = "The file " + file.filename().string() + " is damaged: " + what + " (rule " +
                std::string(reasonKey(rule)) + ", byte " + std::to_string(offset) + ").";
    e.offset = offset;
    return e;
}

} // namespace dbase
