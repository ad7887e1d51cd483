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
                             "The table file " + file.string() + " was not found.");
    }
    throw EDatabaseError(DataError::TableRefused, {name, widen(error.message)},
                         "The table " + file.string() + " cannot be opened: " + error.message);
}

void appendReasonArgs(std::vector<WideString>& args, const std::string& id,
                      const std::vector<std::string>& details, const std::string& text)
{
    args.push_back(widen(id));
    for (std::size_t i = 0; i < 2; ++i)
        args.push_back(i < details.size() ? widen(details[i]) : WideString());
    args.push_back(widen(text));
}

void throwReadError(const dbase::Error& error)
{
    throw EDatabaseError(DataError::ReadFailed, {widen(error.message)},
                         "The table could not be read: " + error.message);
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
    case ErrorCode::ValueRefused: {
        std::vector<WideString> args{widen(error.field), widen(error.message), widen(error.rule)};
        for (const auto& detail : error.details)
            args.push_back(widen(detail));
        throw EDatabaseError(DataError::ValueRefused, std::move(args), error.message);
    }
    case ErrorCode::ReadOnly: {
        std::vector<WideString> args{widen(error.message)};
        if (!error.rule.empty())
            appendReasonArgs(args, error.rule, error.details, error.message);
        throw EDatabaseError(DataError::ReadOnly, std::move(args),
                             "The table is read-only: " + error.message);
    }
    default:
        throw EDatabaseError(DataError::WriteFailed, {widen(error.message)},
                             "The table could not be written: " + error.message);
    }
}

} // namespace data
