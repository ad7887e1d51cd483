#include "EngineError.h"

#include "data/EDatabaseError.h"
#include "PathText.h"

namespace data {

void throwOpenError(const std::filesystem::path& file, const dbase::Error& error)
{
    const WideString name = textOf(file);
    if (error.code == dbase::ErrorCode::NotFound) { // removed between the lookup and the open
        const WideString folder = textOf(file.parent_path());
        throw EDatabaseError(DataError::TableNotFound, {textOf(file.filename()), folder},
                             "The table file " + file.native() + " was not found.");
    }
    throw EDatabaseError(DataError::TableRefused, {name, widen(error.message)},
                         "The table " + file.native() + " cannot be opened: " + error.message);
}

void throwRecordError(const dbase::Error& error)
{
    using dbase::ErrorCode;
    switch (error.code) {
    case ErrorCode::Locked:
        throw EDatabaseError(DataError::RecordLocked, {},
                             "The record is locked by another user; try again later.");
    case ErrorCode::Conflict:
        throw EDatabaseError(DataError::RecordChanged, {},
                             "The record was changed by another user since it was read; "
                             "the edit was not saved.");
    case ErrorCode::RecordUnavailable:
        throw EDatabaseError(DataError::RecordUnavailable, {},
                             "The record is no longer in the table file.");
    case ErrorCode::ValueRefused:
        throw EDatabaseError(DataError::ValueRefused, {widen(error.field), widen(error.message)},
                             error.message);
    case ErrorCode::ReadOnly:
        throw EDatabaseError(DataError::ReadOnly, {widen(error.message)},
                             "The table is read-only: " + error.message);
    default:
        throw EDatabaseError(DataError::WriteFailed, {widen(error.message)},
                             "The table could not be written: " + error.message);
    }
}

} // namespace data
