#pragma once
// Errors of the table-file engine. Input errors are values, never exceptions: every
// function that reads or writes a file returns a Result.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "dbase/Reason.h"

namespace dbase {

enum class ErrorCode {
    Io,                // the operating system refused a read or write; id: an Os reason
    NotFound,          // no such file
    OtherFormat,       // a file of another table format (dBASE II, dBASE 7, FoxPro, ...)
    Encrypted,         // the table is encrypted
    Damaged,           // a rule of the file format is broken; id and offset say which
    ReadOnly,          // a write on a table that is read-only; id: the read-only reason
    Locked,            // record locked by another user (the lock could not be taken in time)
    Conflict,          // the record was changed by another user since it was read
    RecordUnavailable, // the record is no longer in the file (cut off by another program)
    ValueRefused,      // a value does not fit its field; field names it, id says why
    CodePage,          // unknown code page name
};

struct Error {
    ErrorCode code = ErrorCode::Io;
    ReasonId id = ReasonId::None;       // what went wrong (dbase/Reason.h)
    std::vector<std::string> details{}; // the values the id names, in order
    std::string message;                // English, complete sentence, for logs and tools
    std::uint64_t offset = 0;           // for Damaged: byte offset in the file where the rule broke
    std::string field;                  // for ValueRefused: the field's name (UTF-8)
    int osError{};                      // for Io and NotFound from the file layer: the operating system's errno
};

// A value or the error that kept it from being made; it must be looked at, so a dropped
// result (a write that failed unseen) is a warning, and an error under -Werror. Everything
// else is tl::expected's, so callers use it as one.
template <class T> class [[nodiscard]] Result : public tl::expected<T, Error> {
public:
    using Base = tl::expected<T, Error>;
    using Base::Base;
    Result() = default;
    Result(Base base)
        : Base(std::move(base))
    {
    }
};

inline Error makeError(ErrorCode code, ReasonId id, std::string message, std::vector<std::string> details = {})
{
    Error e;
    e.code = code;
    e.id = id;
    e.details = std::move(details);
    e.message = std::move(message);
    return e;
}

inline tl::unexpected<Error> fail(ErrorCode code, ReasonId id, std::string message,
                                  std::vector<std::string> details = {})
{
    return tl::unexpected<Error>(makeError(code, id, std::move(message), std::move(details)));
}

} // namespace dbase
