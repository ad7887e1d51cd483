#pragma once
// Errors of the table-file engine. Input errors are values, never exceptions: every
// function that reads or writes a file returns a Result.
#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace dbase {

enum class ErrorCode {
    Io,                // the operating system refused a read or write; message has errno text
    NotFound,          // no such file
    OtherFormat,       // a file of another table format (dBASE II, dBASE 7, FoxPro, ...)
    Encrypted,         // the table is encrypted
    Damaged,           // a rule of the file format is broken; rule and offset say which
    ReadOnly,          // a write on a table that is read-only; message is the reason
    Locked,            // record locked by another user (the lock could not be taken in time)
    Conflict,          // the record was changed by another user since it was read
    RecordUnavailable, // the record is no longer in the file (cut off by another program)
    ValueRefused,      // a value does not fit its field; message names the field
    CodePage,          // unknown code page name
};

struct Error {
    ErrorCode code = ErrorCode::Io;
    std::string message;   // English, complete sentence, names file/field/rule as needed
    // Short stable id of what went wrong, so a caller can word it in another language.
    // Damaged: the broken rule, e.g. "header-length". ValueRefused: why the value was
    // refused, e.g. "bad-date" (the ids are listed in ValueEncoder.h). ReadOnly: the
    // read-only reason when the write itself found one, e.g. "memo-no-header".
    std::string rule;
    std::uint64_t offset = 0; // for Damaged: byte offset in the file where the rule broke
    std::string field;     // for ValueRefused: the field's name (UTF-8)
    std::vector<std::string> details{}; // the values the rule names (value, width, ...), in order
    int osError{}; // for Io and NotFound from the file layer: the operating system's errno
};

template <class T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(ErrorCode code, std::string message)
{
    Error e;
    e.code = code;
    e.message = std::move(message);
    return tl::unexpected<Error>(std::move(e));
}

// The same, with the short id a caller can word in another language (Error::rule).
inline tl::unexpected<Error> fail(ErrorCode code, std::string message, std::string rule)
{
    Error e;
    e.code = code;
    e.message = std::move(message);
    e.rule = std::move(rule);
    return tl::unexpected<Error>(std::move(e));
}

} // namespace dbase
