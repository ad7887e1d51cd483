#pragma once
// The one exception type of the data-access components. It carries a code, the values its
// sentence names, the field where there is one, and the reasons behind it (each with an id,
// the values it names and an English sentence: data/Reason.h), so the UI layer can word it
// in the program's language; and an English message for logs and tools.
#include <exception>
#include <string>
#include <vector>

#include "data/Reason.h"
#include "data/WideString.h"

namespace data {

// X(code, values named, English template). Values are texts, in order (%1, %2, ...); the
// reasons, where the code has them, come after them as one more placeholder. Folders and
// files are named in the platform's own form (on Linux with slashes, whatever separators
// the Data Source used).
// One reason a line, however long, so that a row of the table reads whole.
// clang-format off
#define DATA_ERRORS(X)                                                                             \
    /* values: position (1-based, decimal); reason: one of the Connection* reasons */            \
    X(MalformedConnectionString, 1, "The connection string is malformed at position %1: %2")    \
    /* values: provider name (may be empty) */                                                    \
    X(ProviderNotFound, 1, "The data provider \"%1\" is not available.")                         \
    /* values: extended properties value (may be empty) */                                        \
    X(DriverNotFound, 1, "No driver is available for \"%1\".")                                   \
    /* values: folder the Data Source names (may be empty) */                                     \
    X(FolderNotFound, 1, "The folder \"%1\" does not exist or cannot be opened.")                \
    X(NoConnection, 0, "No connection or connection string has been given.")                    \
    X(NoCommand, 0, "No command text has been set.")                                             \
    /* values: the statement, white space trimmed at both ends */                                 \
    X(UnsupportedStatement, 1, "The statement is not supported: \"%1\"")                        \
    /* values: the name (holds a path separator or "..", or is blank) */                          \
    X(BadTableName, 1, "\"%1\" is not a valid table name.")                                      \
    /* values: table name as written, folder */                                                   \
    X(TableNotFound, 2, "The table \"%1\" cannot be found in the folder \"%2\".")                \
    X(AmbiguousTable, 2, "More than one file in the folder \"%2\" matches the table \"%1\".")    \
    /* values: file; reason: the engine's (format, encryption, damage, operating system) */       \
    X(TableRefused, 1, "The table file \"%1\" cannot be opened: %2")                             \
    /* reasons: the table's read-only reasons, the engine's write refusal, or FieldNotEditable  \
       or ValueNotReadInFull (the field's name) */                                                \
    X(ReadOnly, 0, "The data cannot be changed: %1")                                             \
    X(RecordLocked, 0, "The record is locked by another user.")                                  \
    X(RecordChanged, 0, "The record has been changed by another user since it was read.")       \
    X(RecordUnavailable, 0, "The record is no longer available.")                                \
    /* values: field name; reason: why (a reason of kind Value) */                                \
    X(ValueRefused, 1, "The value for the field \"%1\" is not valid: %2")                        \
    /* reason: the engine's (an operating-system failure, the table or memo file full, ...) */  \
    X(WriteFailed, 0, "The table could not be written: %1")                                      \
    X(NotActive, 0, "The dataset is not open.")                                                  \
    X(NotEditing, 0, "The dataset is not in edit or insert mode.")                               \
    /* values: field name (or number, for Fields(i) out of range) */                              \
    X(FieldNotFound, 1, "The field \"%1\" cannot be found.")                                     \
    X(EmptyDataSet, 0, "The dataset has no current record.")                                  \
    /* reason: the engine's (an operating-system failure, ...); the table file could not be  \
       read where the call needed it (the flags of the rows after those found so far) */      \
    X(ReadFailed, 0, "The table could not be read: %1")
// clang-format on

enum class DataError {
#define DATA_ERROR_ENUMERATOR(name, values, english) name,
    DATA_ERRORS(DATA_ERROR_ENUMERATOR)
#undef DATA_ERROR_ENUMERATOR
};

struct DataErrorInfo {
    DataError code;
    int valueCount;      // values the sentence names before its reasons
    const char* english; // template: %1, %2, ... the values, then the reasons
};
const DataErrorInfo& dataErrorInfo(DataError code);
const std::vector<DataErrorInfo>& allDataErrors();

class EDatabaseError : public std::exception {
public:
    EDatabaseError(DataError code, std::vector<WideString> values, std::string message,
                   std::vector<Reason> reasons = {}, WideString field = {});

    DataError code() const noexcept { return m_code; }
    // The values the code's sentence names (DATA_ERRORS), in order.
    const std::vector<WideString>& values() const noexcept { return m_values; }
    // The field the error is about; empty when it is about none.
    const WideString& field() const noexcept { return m_field; }
    const std::vector<Reason>& reasons() const noexcept { return m_reasons; }
    const char* what() const noexcept override { return m_message.c_str(); }
    WideString Message() const { return widen(m_message); }

private:
    DataError m_code;
    std::vector<WideString> m_values;
    std::vector<Reason> m_reasons;
    WideString m_field;
    std::string m_message; // English, UTF-8
};

} // namespace data
