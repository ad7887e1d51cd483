#pragma once
// The one table of reasons the engine and the layers above it name: why a file is damaged,
// why a value or a write was refused, why a table is read-only, what is wrong with a cell,
// and why the operating system failed. Each reason has a typed id, a short stable text id
// (for logs, tools and tests), how many values it names (its details, in order), what kind of
// reason it is, and an English template (%1, %2, ... are its details). A caller words a
// reason in another language by its id; the English template is also the source text of
// that wording.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dbase {

enum class ReasonKind : std::uint8_t {
    Damage,  // a rule of the file format is broken (details: the file's name, then for the
             // table and memo rules the values that broke it and last the byte offset,
             // which Error::offset holds too)
    Format,  // a file of another format, or one the program does not read
    Value,   // a value the user gave does not fit its field
    Access,  // read-only because of how the table was opened or who may write it
    File,    // read-only because of something about the file itself
    Notice,  // something about the file the user should know; the table stays writable
    Cell,    // a cell that cannot show its value
    Write,   // a write or a lock that did not happen
    Index,   // a problem of a production index found by a check
    Os,      // the operating system refused (details: the file's name)
    Misuse,  // a call the engine's caller should not have made
    Request, // a request to the data-access components that cannot be carried out
};

// X(enumerator, text id, details named, kind, English template)
// One reason a line, however long, so that a row of the table reads whole.
// clang-format off
#define DBASE_REASONS(X)                                                                        \
    /* Damage: the rules of the table file (the last detail is the byte where the rule broke). */ \
    X(HeaderSize, "header-size", 3, Damage, "The file %1 is damaged: it is %2 bytes long, shorter than the 32-byte table header (byte %3).") \
    X(HeaderLengthTooSmall, "header-length-too-small", 4, Damage, "The file %1 is damaged: its header length %2 is smaller than the %3 bytes of a header and the end mark of its field list (byte %4).") \
    X(HeaderLength, "header-length", 4, Damage, "The file %1 is damaged: the header length %2 is larger than the file (%3 bytes) (byte %4).") \
    X(FieldTerminator, "field-terminator", 3, Damage, "The file %1 is damaged: its field list has no end mark (0x0D) inside its header of %2 bytes (byte %3).") \
    X(FieldListPastHeader, "field-list-past-header", 3, Damage, "The file %1 is damaged: a field descriptor runs past the header length %2 (byte %3).") \
    X(RecordLength, "record-length", 4, Damage, "The file %1 is damaged: its record length %2 is smaller than its fields need (%3 bytes) (byte %4).") \
    X(RecordCount, "record-count", 4, Damage, "The file %1 is damaged: its header counts %2 records but the file holds %3 (byte %4).") \
    X(ValueCut, "value-cut", 3, Damage, "The file %1 is damaged: it ends inside the %2-byte value that starts at byte %3.") \
    /* Damage: the rules of the memo file (the last detail of those naming a place: its byte). */ \
    X(MemoNotAFile, "memo-not-a-file", 1, Damage, "The memo file %1 is damaged: it is not a regular file.") \
    X(MemoHeaderSize, "memo-header-size", 3, Damage, "The memo file %1 is damaged: it is %2 bytes long, shorter than the 512-byte memo header (byte %3).") \
    X(MemoBlockRange, "memo-block-range", 3, Damage, "The memo file %1 is damaged: memo block %2 lies outside the file (byte %3).") \
    X(MemoBlockHeader, "memo-block-header", 3, Damage, "The memo file %1 is damaged: memo block %2 does not start with FF FF 08 00 (byte %3).") \
    X(MemoLength, "memo-length", 4, Damage, "The memo file %1 is damaged: memo block %2 gives a length of %3 bytes, which does not fit the file (byte %4).") \
    /* Damage: the rules of the production index. */                                            \
    X(MdxHeaderShort, "mdx-header-short", 1, Damage, "The index %1 is damaged: it is shorter than its header.") \
    X(MdxBlockSize, "mdx-block-size", 1, Damage, "The index %1 is damaged: its block size is not a whole number of pages.") \
    X(MdxTagEntryLength, "mdx-tag-entry-length", 1, Damage, "The index %1 is damaged: the length of its tag entries is wrong.") \
    X(MdxTagCount, "mdx-tag-count", 1, Damage, "The index %1 is damaged: it claims more tags than its tag table holds.") \
    X(MdxTagsUncounted, "mdx-tags-uncounted", 1, Damage, "The index %1 is damaged: its tag table names more tags than its header counts.") \
    X(MdxPageCount, "mdx-page-count", 1, Damage, "The index %1 is damaged: its page count leaves no room past the header.") \
    X(MdxPageCountInsideBlock, "mdx-page-count-inside-block", 1, Damage, "The index %1 is damaged: its page count ends inside a block.") \
    X(MdxPageCountPastEnd, "mdx-page-count-past-end", 1, Damage, "The index %1 is damaged: its page count reaches past the end of the file.") \
    X(MdxTagTableShort, "mdx-tag-table-short", 1, Damage, "The index %1 is damaged: the file ends inside its tag table.") \
    X(MdxFreePage, "mdx-free-page", 1, Damage, "The index %1 is damaged: its chain of free blocks is broken.") \
    X(MdxTagName, "mdx-tag-name", 1, Damage, "The index %1 is damaged: a tag has no name.") \
    X(MdxTagTree, "mdx-tag-tree", 1, Damage, "The index %1 is damaged: a tag links to a tag that does not exist.") \
    X(MdxTagHeaderPage, "mdx-tag-header-page", 1, Damage, "The index %1 is damaged: the header of a tag lies outside the index or is shared.") \
    X(MdxKeyType, "mdx-key-type", 1, Damage, "The index %1 is damaged: a tag has an unknown key type.") \
    X(MdxKeyLength, "mdx-key-length", 1, Damage, "The index %1 is damaged: a tag's key length is wrong for its type.") \
    X(MdxItemLength, "mdx-item-length", 1, Damage, "The index %1 is damaged: a tag's entries do not fit its keys or its blocks.") \
    X(MdxKeysPerBlock, "mdx-keys-per-block", 1, Damage, "The index %1 is damaged: a tag claims more keys a block than a block holds.") \
    X(MdxKeyExpression, "mdx-key-expression", 1, Damage, "The index %1 is damaged: a tag has no readable key expression.") \
    X(MdxForExpression, "mdx-for-expression", 1, Damage, "The index %1 is damaged: a tag has no readable FOR expression.") \
    X(MdxNodePage, "mdx-node-page", 1, Damage, "The index %1 is damaged: a node lies outside the index or is cut short.") \
    X(MdxNodeCount, "mdx-node-count", 1, Damage, "The index %1 is damaged: a node claims more entries than a block holds.") \
    X(MdxNodeKind, "mdx-node-kind", 1, Damage, "The index %1 is damaged: a node of a tag is not of the kind its depth needs.") \
    X(MdxNodeShared, "mdx-node-shared", 1, Damage, "The index %1 is damaged: a node is reached twice in a tag.") \
    X(MdxNodeOtherTag, "mdx-node-other-tag", 1, Damage, "The index %1 is damaged: a node of one tag is reached from another tag.") \
    X(MdxDepth, "mdx-depth", 1, Damage, "The index %1 is damaged: a tag is deeper than the index allows.") \
    X(MdxRecordNumber, "mdx-record-number", 1, Damage, "The index %1 is damaged: a key points at a record that does not exist.") \
    X(MdxKeyOrder, "mdx-key-order", 1, Damage, "The index %1 is damaged: the keys of a tag are out of order.") \
    X(MdxSeparator, "mdx-separator", 1, Damage, "The index %1 is damaged: a key lies outside the range its parent node gives it.") \
    X(MdxStale, "mdx-stale", 1, Damage, "The index %1 no longer matches the table.") \
    /* Index: what a check of the production index finds beyond its structure. */               \
    X(MdxLeafLinks, "mdx-leaf-links", 1, Index, "The index %1 is damaged: the links between the leaves of a tag are broken.") \
    X(MdxEntryMissing, "mdx-entry-missing", 1, Index, "A tag of the index %1 lacks a record of the table.") \
    X(MdxEntryExtra, "mdx-entry-extra", 1, Index, "A tag of the index %1 holds a record the table does not give it.") \
    X(MdxOtherTable, "mdx-other-table", 2, Index, "The index %1 was made for the table %2, not for this one.") \
    X(IndexBusy, "index-busy", 1, Index, "The index %1 is being changed by another program; try again in a moment.") \
    X(NoIndex, "no-index", 1, Index, "The table %1 has no production index beside it.") \
    X(IndexDefinition, "index-definition", 0, Misuse, "The definition of the production index is not valid.") \
    /* Format: files the engine does not read. */                                               \
    X(OtherFormat, "other-format", 2, Format, "The file %1 is a %2 table, which this program does not read (it reads dBASE III, IV and 5 tables).") \
    X(Encrypted, "encrypted", 1, Format, "The table %1 is encrypted, which this program does not read.") \
    X(UnknownCodePage, "unknown-code-page", 1, Format, "The code page %1 is not known.") \
    /* Value: why a value the user gave was refused (details as the engine gives them). */      \
    X(TextTooLong, "text-too-long", 2, Value, "the text takes %1 bytes and the field holds %2.") \
    X(NotEncodable, "not-encodable", 2, Value, "the character %1 cannot be stored in code page %2.") \
    X(TextNotEncodable, "text-not-encodable", 1, Value, "the text cannot be stored in code page %1.") \
    X(NotUtf8, "not-utf8", 0, Value, "the text is not valid UTF-8.") \
    X(NotANumber, "not-a-number", 1, Value, "\"%1\" is not a number.") \
    X(NumberTooWide, "number-too-wide", 3, Value, "\"%1\" does not fit in %2 characters with %3 decimals.") \
    X(TooManyDecimals, "too-many-decimals", 2, Value, "\"%1\" has more than %2 decimals.") \
    X(BadDate, "bad-date", 1, Value, "\"%1\" is not a valid date (YYYY/MM/DD).") \
    X(DateWrongWidth, "date-wrong-width", 0, Value, "the date field is not 8 bytes wide.") \
    X(BadLogical, "bad-logical", 1, Value, "\"%1\" is not true or false.") \
    X(LogicalNoWidth, "logical-no-width", 0, Value, "the logical field has no width.") \
    X(NotEditableType, "not-editable-type", 0, Value, "fields of this type cannot be edited.") \
    X(BinaryMemo, "binary-memo", 0, Value, "binary and OLE memos cannot be edited.") \
    X(NoMemoFile, "no-memo-file", 0, Value, "the table has no memo file.") \
    X(MemoEndMark, "memo-end-mark", 0, Value, "the memo file cannot hold the character U+001A.") \
    X(MemoTooLong, "memo-too-long", 0, Value, "the memo text is too long.") \
    X(MemoTooLongToEdit, "memo-too-long-to-edit", 1, Value, "the memo is longer than %1 MiB, more than can be shown, so it cannot be changed here.") \
    X(MemoFieldTooNarrow, "memo-field-too-narrow", 0, Value, "the memo field is too narrow.") \
    X(NoSuchField, "no-such-field", 0, Misuse, "The table has no such field.") \
    X(NotThisTable, "not-this-table", 0, Misuse, "The edit does not hold a record of this table.") \
    X(FieldDefinition, "field-definition", 0, Misuse, "The definition of the table's fields is not valid.") \
    /* Access: read-only because of how the table was opened or who may write it. */           \
    X(OpenedReadOnly, "opened-read-only", 0, Access, "The table was opened read-only.") \
    X(NoWritePermission, "no-write-permission", 1, Access, "You do not have permission to write to %1.") \
    X(ReadOnlyFileSystem, "read-only-file-system", 1, Access, "The file system that holds %1 is read-only.") \
    /* File: read-only because of something about the file itself. */                           \
    X(UnknownVersion, "unknown-version", 1, File, "The table's version byte 0x%1 is not one of the dBASE III, IV and 5 versions this program knows.") \
    X(RecordLayout, "record-layout", 2, File, "The table's layout does not add up: its records are %1 bytes long but the deletion flag and the fields take %2 bytes.") \
    X(FieldWidthZero, "field-width-zero", 1, File, "The field %1 has a width of 0 bytes.") \
    X(RecordCountBeyondFile, "record-count-beyond-file", 3, File, "The table is damaged: its header counts %1 records but the file holds %2 records (byte %3).") \
    X(IncompleteTransaction, "incomplete-transaction", 0, File, "An incomplete transaction is marked in the table's header.") \
    X(IndexExpression, "index-expression", 2, File, "The index tag %1 uses the expression \"%2\", which this program cannot evaluate, so it cannot keep the production index up to date.") \
    X(IndexDamaged, "index-damaged", 2, File, "%2 Its tags cannot be kept up to date; rebuild it with dbfindex --rebuild.") \
    X(IndexUnreadable, "index-unreadable", 1, File, "The production index %1 cannot be read.") \
    X(IndexStale, "index-stale", 2, File, "The production index %1 does not match the table; nothing was written. Rebuild it with dbfindex --rebuild.") \
    X(IndexForeign, "index-foreign", 2, File, "The production index %1 was made for the table %2, not for this one, so it cannot be kept up to date. Rebuild it with dbfindex --rebuild.") \
    X(IndexMismatch, "index-mismatch", 1, File, "The production index %1 does not hold the records of this table as they are, so it cannot be kept up to date. Rebuild it with dbfindex --rebuild.") \
    X(IndexMissing, "index-missing", 1, File, "The table's header says it has a production index, but %1 is missing; a change would leave that index behind, so the table is read-only. dbfindex --rebuild says what can be done.") \
    X(BesideLinkDiffers, "beside-link-differs", 2, File, "The table is opened through the link %1, and the file %2 beside the link is not the one beside the table itself, so which of them belongs to the table cannot be told.") \
    X(RecordFlag, "record-flag", 2, File, "Record %1 starts with the byte 0x%2, which marks a record neither live nor deleted: the table is damaged or not laid out as its header says.") \
    X(HeaderLengthShift, "header-length-shift", 2, File, "The table's header length %1 does not match where its records start (byte %2), so every record would be read and written shifted.") \
    X(UnknownFieldType, "unknown-field-type", 2, File, "The field %1 has the type '%2', which this program does not know.") \
    X(MemoMissing, "memo-missing", 1, File, "The memo file %1 is missing.") \
    X(MemoUnreadable, "memo-unreadable", 1, File, "The memo file %1 is damaged or cannot be read.") \
    X(TableShrank, "table-shrank", 0, File, "The table file shrank while it was being opened.") \
    X(MemoNotWritable, "memo-not-writable", 0, File, "The memo file cannot be written.") \
    X(MemoNoHeader, "memo-no-header", 0, File, "The memo file has no header.") \
    X(FieldNotEditable, "field-not-editable", 1, File, "The field %1 holds binary or unknown data and cannot be edited here.") \
    X(WriteNotUndone, "write-not-undone", 1, File, "A write to %1 failed and what it had written could not be put back; the table is read-only until it is opened again.") \
    X(ChangeNotSettled, "change-not-settled", 2, File, "A change of the table that was cut off could not be put right: %2 was changed since, is gone, or could not be read or written. The journal %1 stays and the table is read-only; removing %1 accepts the files as they are.") \
    X(TornTail, "torn-tail", 1, File, "After the records its header counts, the table file ends in %1 bytes that are not whole records; records cannot be added, since that would overwrite them.") \
    X(InfIndexNotKept, "inf-index-not-kept", 2, File, "The table's %1 names the index %2, which this program cannot keep up to date; a change would leave that index behind, so the table is read-only.") \
    X(InfIndexMissing, "inf-index-missing", 2, File, "The table's %1 names the index %2, which is not beside the table or cannot be read; a change would leave that index behind, so the table is read-only.") \
    X(InfIndexName, "inf-index-name", 2, File, "The table's %1 names the index \"%2\", which is not the name of a file beside the table (a folder or a drive is not allowed there), so the table is read-only.") \
    X(InfUnreadable, "inf-unreadable", 1, File, "The table's %1 cannot be read, so which indexes a change must keep up to date cannot be told; the table is read-only.") \
    X(NdxDamaged, "ndx-damaged", 2, File, "The index %1 is damaged (rule %2), so it cannot be kept up to date; rebuild it with dbfindex --rebuild.") \
    X(NdxStale, "ndx-stale", 2, File, "The index %1 does not match the table (rule %2); nothing was written. Rebuild it with dbfindex --rebuild.") \
    /* Notice: the table stays writable. */                                                     \
    X(RecordsAfterEnd, "records-after-end", 1, Notice, "The table file holds %1 whole records after the records its header counts; they are shown, and adding a record will place it after them and count them in.") \
    X(ChangeCutOff, "change-cut-off", 1, Notice, "A change of the table was cut off before it was complete (the journal %1 beside it says so), and what is shown may hold part of it; the next open of the table for writing puts it right.") \
    X(ValuesInvalid, "values-invalid", 1, Notice, "%1 cells among the table's first records hold what is not a value of their field's type; each such cell says so.") \
    X(RowsPastLimit, "rows-past-limit", 2, Notice, "The table holds %1 records, more than the %2 rows this program can show: the records after the %2th row cannot be shown, and no record can be added while %2 rows are shown.") \
    X(ValueNotReadInFull, "value-not-read-in-full", 1, Notice, "The field %1 of this record could not be read in full, so it cannot be changed here.") \
    /* Cell: why a cell cannot show its value. */                                               \
    X(CellMemoFileMissing, "cell-memo-file-missing", 0, Cell, "The memo file that holds this text is missing or damaged.") \
    X(CellNoMemoFile, "cell-no-memo-file", 0, Cell, "The field points to a memo, but the table has no memo file.") \
    X(CellMemoUnreadable, "cell-memo-unreadable", 0, Cell, "Where this memo lies in the memo file is damaged, so its text cannot be read.") \
    X(CellMemoTooLong, "cell-memo-too-long", 0, Cell, "This memo is too long to show in full: only its beginning is shown, and it cannot be changed here.") \
    X(CellMemoPointer, "cell-memo-pointer", 0, Cell, "The memo field does not hold a block number, so its memo cannot be found.") \
    X(CellFieldUnplaced, "cell-field-unplaced", 0, Cell, "Where this value lies in the record cannot be told: a field before it has a width of 0 bytes while the record is longer than its fields.") \
    X(CellNotANumber, "cell-not-a-number", 0, Cell, "The file holds text here that is not a number.") \
    X(CellNotADate, "cell-not-a-date", 0, Cell, "The file holds text here that is not a date.") \
    X(CellNotALogical, "cell-not-a-logical", 0, Cell, "The file holds text here that is neither true nor false.") \
    /* Write: a write or a lock that did not happen. */                                         \
    X(RecordLocked, "record-locked", 0, Write, "The record is locked by another user.") \
    X(RecordChanged, "record-changed", 0, Write, "The record has been changed by another user since it was read.") \
    X(TableChanged, "table-changed", 1, Write, "The table %1 was changed by another program since it was opened.") \
    X(RecordGone, "record-gone", 0, Write, "The record is no longer in the table file.") \
    X(TableFull, "table-full", 1, Write, "The table %1 cannot hold more records.") \
    X(MemoFull, "memo-full", 1, Write, "The memo file %1 cannot hold more memos.") \
    X(IndexFull, "index-full", 1, Write, "The index %1 cannot grow any further.") \
    X(IndexTagsChanged, "index-tags-changed", 1, Write, "The tags of the production index %1 were changed by another program.") \
    /* Os: the operating system refused (the system's own text stays in the English sentence). */ \
    X(OsNotFound, "os-not-found", 1, Os, "The file %1 does not exist.") \
    X(OsNoPermission, "os-no-permission", 1, Os, "You do not have permission to use %1.") \
    X(OsReadOnlyFileSystem, "os-read-only-file-system", 1, Os, "The file system that holds %1 is read-only.") \
    X(OsDiskFull, "os-disk-full", 1, Os, "The disk that holds %1 is full.") \
    X(OsIoError, "os-io-error", 1, Os, "The device that holds %1 reported a read or write error.") \
    X(OsTooManyOpenFiles, "os-too-many-open-files", 1, Os, "Too many files are open to use %1.") \
    X(OsNotAFile, "os-not-a-file", 1, Os, "%1 is not a regular file.") \
    X(OsOther, "os-other", 1, Os, "The operating system refused to use %1.") \
    /* Request: why a connection string does not parse. */                                       \
    X(MissingEquals, "missing-equals", 0, Request, "a keyword has no '=' and no value.") \
    X(EmptyKeyword, "empty-keyword", 0, Request, "a value has no keyword.") \
    X(UnterminatedQuote, "unterminated-quote", 0, Request, "a quoted value has no closing quote.") \
    X(TextAfterQuote, "text-after-quote", 0, Request, "text follows a closing quote.")
// clang-format on

enum class ReasonId : std::uint16_t {
    None, // no reason (a cell that shows its value)
#define DBASE_REASON_ENUMERATOR(name, key, details, kind, english) name,
    DBASE_REASONS(DBASE_REASON_ENUMERATOR)
#undef DBASE_REASON_ENUMERATOR
};

struct ReasonInfo {
    ReasonId id;
    std::string_view key; // stable text id, e.g. "header-length"
    int detailCount;      // how many values the reason names
    ReasonKind kind;
    std::string_view english; // template: %1, %2, ... are the details
};

// Every reason, in the order of the table (ReasonId::None left out).
std::span<const ReasonInfo> allReasons();
// The entry of a reason; ReasonId::None gives an entry with an empty key and template.
const ReasonInfo& reasonInfo(ReasonId id);
inline std::string_view reasonKey(ReasonId id) { return reasonInfo(id).key; }
inline ReasonKind reasonKind(ReasonId id) { return reasonInfo(id).kind; }
// The reason of a stable text id; nullopt for a text this table does not hold.
std::optional<ReasonId> reasonOfKey(std::string_view key);
// The English template with its details put in (missing details stay empty).
std::string englishText(ReasonId id, const std::vector<std::string>& details);

// The reason for an operating-system error number (errno) met using a file.
ReasonId osReason(int err);

// The text id, for logs and test failures ("none" for ReasonId::None).
std::ostream& operator<<(std::ostream& out, ReasonId id);

} // namespace dbase
