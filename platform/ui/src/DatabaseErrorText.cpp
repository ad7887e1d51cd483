#include "DatabaseErrorText.h"

#include <QCoreApplication>

#include "data/EDatabaseError.h"

namespace ui {

namespace {

const char* const context = "ui::DatabaseError";

// The English source text of each code; %1, %2 are its arguments in order.
const char* sourceText(data::DataError code)
{
    using data::DataError;
    switch (code) {
    case DataError::MalformedConnectionString:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The connection string is malformed at position %1: %2");
    case DataError::ProviderNotFound:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The data provider \"%1\" is not available.");
    case DataError::DriverNotFound:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "No driver is available for \"%1\".");
    case DataError::FolderNotFound:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The folder \"%1\" does not exist or cannot be opened.");
    case DataError::NoConnection:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "No connection or connection string has been given.");
    case DataError::NoCommand:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "No command text has been set.");
    case DataError::UnsupportedStatement:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The statement is not supported: \"%1\"");
    case DataError::BadTableName:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "\"%1\" is not a valid table name.");
    case DataError::TableNotFound:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The table \"%1\" cannot be found in the folder \"%2\".");
    case DataError::AmbiguousTable:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "More than one file in the folder \"%2\" matches the table \"%1\".");
    case DataError::TableRefused:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The table file \"%1\" cannot be opened: %2");
    case DataError::ReadOnly:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The data cannot be changed: %1");
    case DataError::RecordLocked:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The record is locked by another user.");
    case DataError::RecordChanged:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The record has been changed by another user since it was read.");
    case DataError::RecordUnavailable:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The record is no longer available.");
    case DataError::ValueRefused:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The value for the field \"%1\" is not valid: %2");
    case DataError::WriteFailed:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The table could not be written: %1");
    case DataError::NotActive:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The dataset is not open.");
    case DataError::NotEditing:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The dataset is not in edit or insert mode.");
    case DataError::FieldNotFound:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The field \"%1\" cannot be found.");
    case DataError::EmptyDataSet:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The dataset has no current record.");
    }
    return nullptr;
}

QString argument(const data::EDatabaseError& error, std::size_t index)
{
    const auto& args = error.args();
    return index < args.size() ? QString::fromStdU16String(args[index]) : QString();
}

} // namespace

QString databaseErrorText(const data::EDatabaseError& error)
{
    const char* source = sourceText(error.code());
    if (source == nullptr)
        return QString::fromUtf8(error.what());
    QString text = QCoreApplication::translate(context, source);
    // Both arguments in one pass, so a '%2' inside the first is never substituted again.
    if (text.contains(QLatin1String("%2")))
        return text.arg(argument(error, 0), argument(error, 1));
    if (text.contains(QLatin1String("%1")))
        return text.arg(argument(error, 0));
    return text;
}

} // namespace ui
