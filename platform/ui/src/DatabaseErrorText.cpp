/*
 * Words data-access errors and the engine's reasons in the program's language. databaseErrorText
 * picks a sentence by the error's code, translates it and fills in the error's arguments; for
 * ValueRefused and ReadOnly one argument is first replaced by text built from the reason ids the
 * error carries. Those two cases and fileNoticeText look ids up through reasonText, whose null
 * result makes them fall back to the engine's English. The argument list is positional, so its
 * order decides which value lands in which placeholder.
 */
#include "DatabaseErrorText.h"

#include <QCoreApplication>
#include <QStringList>

#include "data/EDatabaseError.h"

namespace ui {

namespace {

// Must stay equal to the literal context in the QT_TRANSLATE_NOOP calls of sourceText:
// translations are filed under that literal, and a lookup under another name would return the
// English source.
const char* const context = "ui::DatabaseError";

// The English source text of each code; %1, %2 are its arguments in order.
const char* sourceText(data::DataError code)
{
    using data::DataError;
    // There is no default label, so a compiler that checks enum switches can point out a code
    // added without a text. A value that matches no case reaches the null return, which
    // databaseErrorText answers with the error's own what().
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
    // Shares its argument order with TableNotFound, table first and folder second. The
    // placeholder's number, not its place in the sentence, selects the value, so a translation may
    // reorder them freely.
    case DataError::AmbiguousTable:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "More than one file in the folder \"%2\" matches the table \"%1\".");
    case DataError::TableRefused:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The table file \"%1\" cannot be opened: %2");
    // %1 is not taken straight from the arguments here: databaseErrorText puts the result of
    // readOnlyText in its place.
    case DataError::ReadOnly:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The data cannot be changed: %1");
    case DataError::RecordLocked:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The record is locked by another user.");
    case DataError::RecordChanged:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The record has been changed by another user since it was read.");
    case DataError::RecordUnavailable:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The record is no longer available.");
    // %1 is the field name as given; %2 is the explanation that refusalText builds, which is why
    // many refusal reasons start in lower case and continue this sentence.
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
    case DataError::ReadFailed:
        return QT_TRANSLATE_NOOP("ui::DatabaseError", "The table could not be read: %1");
    }
    return nullptr;
}

// One argument of the error as a QString. An index past the end gives a null string, so an error
// raised with fewer values than its text names still yields a sentence, with nothing where the
// value would stand.
QString argument(const data::EDatabaseError& error, std::size_t index)
{
    const auto& args = error.args();
    return index < args.size() ? QString::fromStdU16String(args[index]) : QString();
}

// Kept apart from the context of the main sentences; it must match the literal used in
// reasonSources for the same reason as there.
const char* const reasonContext = "ui::DatabaseErrorReason";

// Why a value was refused or the data cannot be changed, by the id the engine gives;
// %1, %2, %3 are the values the id names, in order.
struct ReasonSource {
    // Compared exactly, case included, with the id in the error or notice. Changing one here
    // without the engine turns that reason back into the engine's English.
    const char* id;
    // The untranslated English, which is also the key of the translation lookup: rewording it
    // orphans existing translations until they are updated.
    const char* text;
};

// Searched from the top, so the first row with an id wins and a second one would never be reached.
// The macro only marks the strings for extraction and leaves them as they are; the translation is
// made in reasonText, so it follows the language installed at the time of the call. A text may use
// at most %1 to %3, the most that reasonText fills.
constexpr ReasonSource reasonSources[] = {
    // Refused values.
    {"text-too-long", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "the text takes %1 bytes and the field holds %2.")},
    {"not-encodable", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "the character %1 cannot be stored in code page %2.")},
    {"text-not-encodable", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "the text cannot be stored in code page %1.")},
    {"not-utf8", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "the text is not valid UTF-8.")},
    {"not-a-number", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "\"%1\" is not a number.")},
    {"number-too-wide", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "\"%1\" does not fit in %2 characters with %3 decimals.")},
    {"too-many-decimals", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "\"%1\" has more than %2 decimals.")},
    {"bad-date", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "\"%1\" is not a valid date (YYYY-MM-DD).")},
    {"date-wrong-width", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "the date field is not 8 bytes wide.")},
    {"bad-logical", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "\"%1\" is not true or false.")},
    {"logical-no-width", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "the logical field has no width.")},
    {"not-editable-type", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "fields of this type cannot be edited.")},
    {"binary-memo", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "binary and OLE memos cannot be edited.")},
    {"no-memo-file", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "the table has no memo file.")},
    {"memo-end-mark", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "the memo file cannot hold the character U+001A.")},
    {"memo-too-long", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "the memo text is too long.")},
    {"memo-too-long-to-edit", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "the memo is longer than %1 MiB, more than can be shown, so it cannot be changed here.")},
    {"memo-field-too-narrow", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "the memo field is too narrow.")},
    // Warnings about the file that leave the table writable.
    // A cell whose value could not be read in full.
    {"value-not-read-in-full", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "The field %1 of this record could not be read in full, so it cannot be changed here.")},
    // Read-only reasons.
    {"opened-read-only", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "The table was opened read-only.")},
    {"no-write-permission", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "You do not have permission to write to %1.")},
    {"unknown-version", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "The table's version byte 0x%1 is not one of the dBASE III, IV and 5 versions this program knows.")},
    {"record-layout", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "The table's layout does not add up: its records are %1 bytes long but the deletion flag and the fields take %2 bytes.")},
    {"field-width-zero", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "The field %1 has a width of 0 bytes.")},
    {"read-only-file-system", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "The file system that holds %1 is read-only.")},
    {"record-count-beyond-file", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "The table is damaged: its header counts %1 records but the file holds %2 records.")},
    {"incomplete-transaction", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "An incomplete transaction is marked in the table's header.")},
    {"index-expression", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "The index tag %1 uses the expression \"%2\", which this program cannot evaluate, so it cannot keep the production index up to date.")},
    {"index-damaged", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "The production index %1 is damaged (rule %2); rebuild it with dbfindex --rebuild.")},
    {"index-unreadable", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "The production index %1 cannot be read.")},
    {"index-stale", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "The production index %1 does not match the table; nothing was written. Rebuild it with dbfindex --rebuild.")},
    {"index-not-settled", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "A change of the production index %1 failed and could not be completed; the table is read-only until it is opened again.")},
    {"unknown-field-type", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "The field %1 has the type '%2', which this program does not know.")},
    {"memo-missing", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "The memo file %1 is missing.")},
    {"memo-unreadable", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "The memo file %1 is damaged or cannot be read.")},
    {"table-shrank", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "The table file shrank while it was being opened.")},
    {"memo-not-writable", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "The memo file cannot be written.")},
    {"memo-no-header", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "The memo file has no header.")},
    {"field-not-editable", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "The field %1 holds binary or unknown data and cannot be edited here.")},
    {"write-not-undone", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "A write to %1 failed and what it had written could not be put back; the table is read-only until it is opened again.")},
    {"torn-tail", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "After the records its header counts, the table file ends in %1 bytes that are not whole records; records cannot be added, since that would overwrite them.")},
    // Warnings about the file at open.
    {"records-after-end", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "The table file holds %1 whole records after the records its header counts; they are shown, and adding a record will place it after them and count them in.")},
    {"rows-past-limit", QT_TRANSLATE_NOOP("ui::DatabaseErrorReason", "The table holds %1 records, more than the %2 rows this program can show: the records after the %2th row cannot be shown, and no record can be added while %2 rows are shown.")},
};

// The id worded with its values; a null string for an id this program does not know.
QString reasonText(const QString& id, const QStringList& details)
{
    for (const ReasonSource& source : reasonSources) {
        if (id != QLatin1String(source.id))
            continue;
        // Translated before the placeholders are looked for, so the checks below see the text that
        // will be shown.
        QString text = QCoreApplication::translate(reasonContext, source.text);
        // All values in one pass, so a placeholder inside a value is never substituted again.
        const QString none;
        // Gives a null string for a value the caller did not supply, so a short list leaves a gap
        // in the sentence and is not read past its end. It returns a reference, which is why none
        // is a named local that outlives the arg calls.
        const auto at = [&](qsizetype i) -> const QString& { return i < details.size() ? details[i] : none; };
        // The highest placeholder decides how many values are passed, so the tests must run from
        // %3 down: testing %1 first would take the one-value branch for a text with three and
        // leave %2 and %3 unfilled. A number used several times, such as %2 in rows-past-limit, is
        // replaced at each place.
        if (text.contains(QLatin1String("%3")))
            return text.arg(at(0), at(1), at(2));
        if (text.contains(QLatin1String("%2")))
            return text.arg(at(0), at(1));
        if (text.contains(QLatin1String("%1")))
            return text.arg(at(0));
        // A text without placeholders is returned untouched; calling arg on it would only make Qt
        // warn about a missing place marker.
        return text;
    }
    // Null, not merely empty, is the signal for an unknown id; the callers test isNull to choose
    // their English fallback.
    return {};
}

// ValueRefused: field, engine message, id, values.
QString refusalText(const data::EDatabaseError& error)
{
    // Values start at index 3, after the field, the message and the id. For the arguments QTY, a
    // message, number-too-wide, 12345, 4, 0 the details are 12345, 4 and 0, and the reason reads:
    // "12345" does not fit in 4 characters with 0 decimals.
    QStringList details;
    for (std::size_t i = 3; i < error.args().size(); ++i)
        details << argument(error, i);
    const QString worded = reasonText(argument(error, 2), details);
    // An error without an id gets here too: argument gives a null id, no row matches, and the
    // engine's message at index 1 is used.
    return worded.isNull() ? argument(error, 1) : worded;
}

// ReadOnly: the English reason, then id, two values and English sentence for each reason.
QString readOnlyText(const data::EDatabaseError& error)
{
    const std::size_t count = error.args().size();
    // One full group needs indices 1 to 4, so fewer than five arguments hold no reason to word and
    // the English text at index 0 stands alone.
    if (count < 5)
        return argument(error, 0);
    QString text;
    // Each step takes a group of four. With 9 arguments i is 1 and then 5, reading up to index 8;
    // at 9 the loop ends. The bound i + 3 < count also drops an incomplete last group: with 7
    // arguments only the group at 1 is used.
    for (std::size_t i = 1; i + 3 < count; i += 4) {
        // A group carries exactly two values, so a read-only reason cannot fill a %3.
        const QString worded = reasonText(argument(error, i), {argument(error, i + 1), argument(error, i + 2)});
        // Sentences that end in an ideographic full stop follow each other without a space.
        if (!text.isEmpty() && !text.endsWith(QChar(0x3002)))
            text += QLatin1Char(' ');
        // The fallback is chosen for each reason by itself, so one unknown id leaves the other
        // sentences translated.
        text += worded.isNull() ? argument(error, i + 3) : worded;
    }
    return text;
}

} // namespace

// For TableNotFound with the arguments ORDERS and data, the English result is: The table "ORDERS"
// cannot be found in the folder "data".
QString databaseErrorText(const data::EDatabaseError& error)
{
    const char* source = sourceText(error.code());
    if (source == nullptr)
        return QString::fromUtf8(error.what());
    // Only the fixed sentence is translated; names, paths and values from the error are put in
    // afterwards, unchanged.
    QString text = QCoreApplication::translate(context, source);
    QString first = argument(error, 0);
    QString second = argument(error, 1);
    // The engine's English sentence only where no id says why in the program's language.
    if (error.code() == data::DataError::ValueRefused)
        second = refusalText(error);
    else if (error.code() == data::DataError::ReadOnly)
        first = readOnlyText(error);
    // Both arguments in one pass, so a '%2' inside the first is never substituted again.
    if (text.contains(QLatin1String("%2")))
        return text.arg(first, second);
    // Reached only when the text has no %2, so a second argument, if the error has one, is not
    // shown.
    if (text.contains(QLatin1String("%1")))
        return text.arg(first);
    return text;
}

// Takes the English sentence from the caller because a notice arrives as separate parts, with no
// error object to fall back on.
QString fileNoticeText(const QString& id, const QStringList& details, const QString& english)
{
    const QString worded = reasonText(id, details);
    return worded.isNull() ? english : worded;
}

} // namespace ui
