#pragma once
// The one exception type of the data-access components. It carries a code and its
// arguments, so the UI layer can word it in the program's language, and an English message.
#include <exception>
#include <string>
#include <vector>

#include "data/WideString.h"

namespace data {

// Arguments are listed in order; every argument is a text. Engine messages are English,
// complete sentences. Folders and files are named in the platform's own form (on Linux
// with slashes, whatever separators the Data Source used), in arguments and messages alike.
enum class DataError {
    MalformedConnectionString, // args: position (1-based, decimal), reason: one of
                               //   "missing-equals"     a piece has no '=' (position: its start)
                               //   "empty-keyword"      a piece starts with '='
                               //   "unterminated-quote" position: the opening quote
                               //   "text-after-quote"   position: the first character after it
    ProviderNotFound,          // args: provider name (may be empty)
    DriverNotFound,            // args: extended properties value (may be empty)
    FolderNotFound,            // args: folder the Data Source names (may be empty)
    NoConnection,              // opening with neither a connection nor a connection string
    NoCommand,                 // opening with no command text
    UnsupportedStatement,      // args: the statement, white space trimmed at both ends
    BadTableName,              // args: the name (holds a path separator or "..", or is blank)
    TableNotFound,             // args: table name as written, folder
    AmbiguousTable,            // args: table name as written, folder
    TableRefused,              // args: file, engine message (format, encryption, damage, I/O)
    ReadOnly,                  // args: reason (engine message, or why the field cannot be edited),
                               //   then four for each reason one by one: id, first detail,
                               //   second detail (empty when the id names fewer), English
                               //   sentence. Ids: those of dbase::Table::readOnlyReasons, the
                               //   engine's write refusals ("memo-not-writable",
                               //   "memo-no-header") and "field-not-editable" (detail: the
                               //   field's name)
    RecordLocked,              // args: none
    RecordChanged,             // args: none (changed by another user since it was read)
    RecordUnavailable,         // args: none
    ValueRefused,              // args: field name, engine message, refusal id, then the
                               //   values the id names. Ids: the engine's (dbase
                               //   ValueEncoder.h, "memo-field-too-narrow") and
                               //   "too-many-decimals" (the value, decimals the field keeps);
                               //   the id is empty when the engine gave none
    WriteFailed,               // args: engine message
    NotActive,                 // an operation that needs an open dataset
    NotEditing,                // Post / field assignment outside edit or insert state
    FieldNotFound,             // args: field name (or number, for Fields(i) out of range)
    EmptyDataSet,              // Edit or Delete with no current record
    ReadFailed,                // args: engine message (the table file could not be read where
                               //   the call needed it, e.g. the flags of the rows after those
                               //   found so far)
};

class EDatabaseError : public std::exception {
public:
    EDatabaseError(DataError code, std::vector<WideString> args, std::string message);

    DataError code() const noexcept { return m_code; }
    const std::vector<WideString>& args() const noexcept { return m_args; }
    const char* what() const noexcept override { return m_message.c_str(); }
    WideString Message() const { return widen(m_message); }

private:
    DataError m_code;
    std::vector<WideString> m_args;
    std::string m_message; // English, UTF-8
};

} // namespace data
