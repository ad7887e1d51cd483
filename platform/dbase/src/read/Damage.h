#pragma once
// The one funnel for "this file is damaged": every such error names the rule it broke and the
// byte offset, so a message tells the user what is wrong and a test can check which rule fired.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dbase/Error.h"

namespace dbase {

// rule: a reason of kind Damage; its one detail is the file's name. what: the English
// clause for logs and tools, naming the values that broke the rule.
inline Error damage(const std::filesystem::path& file, ReasonId rule, std::uint64_t offset, const std::string& what)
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

// rule: a reason of kind Damage whose details are the file's name, the values that broke
// the rule (values, in the order its template names them) and last the byte offset; the
// English sentence is its template with the rule's text id added.
inline Error damageWith(const std::filesystem::path& file, ReasonId rule, std::uint64_t offset,
                        std::vector<std::string> values)
{
    Error e;
    e.code = ErrorCode::Damaged;
    e.id = rule;
    e.details.reserve(values.size() + 2);
    e.details.push_back(file.filename().string());
    for (std::string& v : values)
        e.details.push_back(std::move(v));
    e.details.push_back(std::to_string(offset));
    std::string sentence = englishText(rule, e.details);
    if (!sentence.empty() && sentence.back() == '.')
        sentence.pop_back();
    e.message = sentence + " (rule " + std::string(reasonKey(rule)) + ").";
    e.offset = offset;
    return e;
}

} // namespace dbase
