/*
 * Turns the engine's error values into EDatabaseError, with a separate mapping for opening a
 * table, reading it and working on a record. The throw functions choose the DataError and its
 * message, and attach the engine's own reason through reasonOf, so the detail survives even where
 * the message is general. Text from the engine goes through widen, as the components carry UTF-16.
 */
#include "EngineError.h"

#include "EngineReason.h"
#include "PathText.h"

namespace data {

namespace {

std::vector<WideString> widened(const std::vector<std::string>& texts)
{
    std::vector<WideString> out;
    out.reserve(texts.size());
    for (const auto& t : texts)
        out.push_back(widen(t));
    return out;
}

} // namespace

Reason reasonOf(dbase::ReasonId id, const std::vector<std::string>& details, std::string_view text)
{
    return Reason{reasonIdOf(id), widened(details), widen(text)};
}

Reason reasonOf(const dbase::Error& error) { return reasonOf(error.id, error.details, error.message); }

Reason reasonOf(const dbase::ReadOnlyReason& reason) { return reasonOf(reason.id, reason.details, reason.text); }

void throwOpenError(const std::filesystem::path& file, const dbase::Error& error)
{
    if (error.code == dbase::ErrorCode::NotFound) { // removed between the lookup and the open
        // The file name and its folder are separate values here; the refusal below gives the whole
        // path as one value.
        const WideString folder = textOf(file.parent_path());
        throw EDatabaseError(DataError::TableNotFound, {textOf(file.filename()), folder},
                             "The table file " + file.string() + " was not found.", {reasonOf(error)});
    }
    throw EDatabaseError(DataError::TableRefused, {textOf(file)},
                         "The table " + file.string() + " cannot be opened: " + error.message, {reasonOf(error)});
}

void throwReadError(const dbase::Error& error)
{
    throw EDatabaseError(DataError::ReadFailed, {}, "The table could not be read: " + error.message, {reasonOf(error)});
}

void throwRecordError(const dbase::Error& error)
{
    using dbase::ErrorCode;
    switch (error.code) {
    case ErrorCode::Locked:
        throw EDatabaseError(DataError::RecordLocked, {}, "The record is locked by another user; try again later.",
                             {reasonOf(error)});
    case ErrorCode::Conflict:
        throw EDatabaseError(DataError::RecordChanged, {},
                             "The record was changed by another user since it was read; "
                             "the edit was not saved.",
                             {reasonOf(error)});
    case ErrorCode::RecordUnavailable:
        throw EDatabaseError(DataError::RecordUnavailable, {}, "The record is no longer in the table file.",
                             {reasonOf(error)});
    // The engine's message stands alone here, and the field goes in twice: as the message's value
    // and as the exception's own field.
    case ErrorCode::ValueRefused:
        throw EDatabaseError(DataError::ValueRefused, {widen(error.field)}, error.message, {reasonOf(error)},
                             widen(error.field));
    case ErrorCode::ReadOnly:
        throw EDatabaseError(DataError::ReadOnly, {}, "The table is read-only: " + error.message, {reasonOf(error)},
                             widen(error.field));
    // A code without a case of its own, NotFound for one, is reported as a failed write, so no
    // error passes silently.
    default:
        throw EDatabaseError(DataError::WriteFailed, {}, "The table could not be written: " + error.message,
                             {reasonOf(error)});
    }
}

} // namespace data
