#pragma once
// A dBASE III/IV/5 table file (and its memo file), opened for reading and, where the file
// allows it, writing. Records are read on demand with pread through a small block cache;
// nothing but the header (and the records within its first read) is read at open.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/Cell.h"
#include "dbase/CodePage.h"
#include "dbase/Error.h"
#include "dbase/Field.h"

namespace dbase {

class FileSystem;

struct OpenOptions {
    std::optional<std::string> codePage; // overrides .cpg and language-driver byte
    bool readOnly = false;               // never open for writing
    // Where the table and the files beside it are opened; nullptr: the operating system's
    // (tests put a fault-injecting one here). Must outlive the table.
    FileSystem* fileSystem = nullptr;
};

enum class MemoFlavour { None, DBase3, DBase4 };

// What a read-only reason is about: how the table was opened or who may write where it
// lies (opened read-only, no write permission, a read-only file system), or the file itself
// (damage, version, layout, header flags, memo file, index, unknown field types, ...).
enum class ReadOnlyKind { Access, File };

// One reason why a table cannot be written (see Table::readOnlyReasons).
struct ReadOnlyReason {
    ReasonId id = ReasonId::None;     // e.g. ReasonId::MemoMissing
    std::vector<std::string> details; // the values the reason names, in order
    std::string text;                 // English, a complete sentence
    ReadOnlyKind kind() const
    {
        return reasonKind(id) == ReasonKind::Access ? ReadOnlyKind::Access : ReadOnlyKind::File;
    }
};

// The English sentences of the reasons (of one kind only, when given), in order, joined
// by a space; empty for none.
std::string joinReasons(std::span<const ReadOnlyReason> reasons, std::optional<ReadOnlyKind> only = std::nullopt);

// Something about the file the user should know: a reason it is read-only, or a warning.
struct FileNotice {
    ReasonId id = ReasonId::None;     // as ReadOnlyReason::id
    std::vector<std::string> details; // the values the notice names, in order
    std::string text;                 // English, a complete sentence
    bool makesReadOnly = true;        // false: a warning; the table stays writable
};

struct Date {
    int year = 0; // full year, e.g. 2026
    int month = 0;
    int day = 0;
};

struct HeaderInfo {
    std::uint8_t version = 0;
    std::uint8_t languageDriver = 0;
    Date lastUpdate;
    std::uint32_t headerRecordCount = 0; // as stored
    std::uint16_t headerLength = 0;
    std::uint16_t recordLength = 0;
};

// A record's bytes, flag byte included, as read from the file.
using RecordBytes = std::vector<std::uint8_t>;

// A pending change of one record: the full record with changed cells re-encoded (every other
// byte as it was), plus the new text of every memo field the user changed. Built by
// Table::blankEdit / Table::editOf and Table::setCell; written by update or append.
struct RecordEdit {
    RecordBytes original;                                   // the bytes the edit started from (empty for a new record)
    RecordBytes bytes;                                      // the bytes to write
    std::vector<std::pair<std::size_t, std::string>> memos; // field index, new text (UTF-8)
};

class Table {
public:
    static Result<std::unique_ptr<Table>> open(const std::filesystem::path& path, const OpenOptions& options = {});
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // --- structure -------------------------------------------------------------------
    const std::filesystem::path& path() const;
    const HeaderInfo& header() const;
    const std::vector<Field>& fields() const;
    // How many fields, from the first, lie where their descriptors place them: all of them,
    // unless a field of width 0 sits in a record longer than the fields, where the fields
    // from that one on are not where the widths say (the cells of those are Invalid, problem
    // CellFieldUnplaced).
    std::size_t placedFields() const;
    const CodePage& codePage() const;
    MemoFlavour memoFlavour() const;

    // Why the table cannot be written (damaged, unknown version, a record layout that does
    // not add up, transaction flag, a production index we cannot keep up to date, missing or
    // damaged memo file, unknown field type, no write permission, a read-only file system),
    // one by one in the order found, each with its id, the values it names and its kind
    // (joinReasons gives the English of all, or of the file's own problems); empty when
    // writable. The ids are dbase/Reason.h's of kinds Access and File; its table says which
    // values each names, in order, and its English names them %1, %2, ... Most are found by
    // the open; "index-stale" and "write-not-undone" are set by the post that met them.
    const std::vector<ReadOnlyReason>& readOnlyReasons() const;
    bool readOnly() const { return !readOnlyReasons().empty(); }
    // What the user should be told about the file as soon as it opens, in the order found:
    // every file problem above (makesReadOnly) and the warnings that leave the table
    // writable. Never a mere lack of write permission or OpenOptions::readOnly. Ids and
    // details are those of readOnlyReasons, plus dbase/Reason.h's of kind Notice (its table
    // says what each names).
    const std::vector<FileNotice>& fileNotices() const;

    // --- the record set, fixed at open ----------------------------------------------
    // Records the file holds: the header's count (never more than fits in the file), and
    // the whole records after it when nothing else follows them ("records-after-end").
    std::uint32_t recordCount() const;
    // Live (not deleted) records: the exact count (reading every flag not read yet), and
    // the physical record number of the i-th live one (reading flags up to its block only;
    // i below liveCount()).
    // Flags that cannot be read (an I/O error) are never guessed at: the count and the
    // look-ups then stop before them, as if the table ended there, and liveScanError() says
    // why; each later call that needs them reads them again.
    std::uint32_t liveCount() const;
    std::uint32_t physicalOf(std::uint32_t liveIndex) const;
    // The same past the end: nullopt when there are not that many live records (or the
    // flags up to it cannot be read: liveScanError()).
    std::optional<std::uint32_t> findLive(std::uint32_t liveIndex) const;
    // The same among the blocks counted so far, counting none (for a paint that must not
    // wait; the first records' flags are read with the header at open): nullopt with pending
    // set when the record may be among those not looked at yet. A row in a counted block
    // whose flags are not cached reads that one block's flags; when they cannot be read,
    // nullopt with pending set (liveScanError() says why). Never throws.
    std::optional<std::uint32_t> findLiveKnown(std::uint32_t liveIndex, bool& pending) const;
    // Without waiting: the live records found so far plus every record not looked at yet;
    // liveCount() once liveCountKnown().
    std::uint32_t liveCountEstimate() const;
    bool liveCountKnown() const;
    // Finds the live records of the next block of 4096 not looked at yet; false once none
    // is left, or when that block cannot be read. For a pass on another thread: safe beside
    // every other call of this table.
    bool scanLive() const;
    // Why the flags after the live records found so far could not be read when last tried
    // (else those of the block of the row last looked up); nullopt when no read failed, or
    // the last try succeeded.
    std::optional<Error> liveScanError() const;
    // Heap bytes the live set takes: about 8 per 4096 records whatever is deleted, and the
    // few blocks of them last looked up.
    std::size_t liveSummaryBytes() const;
    // Keep the live set in step with our own posts: a deleted record leaves it, an appended
    // record joins it at the end.
    void forgetLive(std::uint32_t liveIndex);
    void addLive(std::uint32_t physical);

    // --- reading ---------------------------------------------------------------------
    // The record's current bytes; RecordUnavailable when the file no longer holds it.
    Result<RecordBytes> readRecord(std::uint32_t physical) const;
    // The same straight from the file, past the block cache: the record as it is this
    // moment, though another program may have changed it since it was read.
    Result<RecordBytes> readRecordNow(std::uint32_t physical) const;
    // Decodes one cell of a record's bytes (memo text fetched from the memo file). Never
    // fails: bytes that do not parse give an Invalid cell holding the raw text.
    Cell decode(std::span<const std::uint8_t> record, std::size_t field) const;
    // The same into an existing cell, reusing its text's storage (full scans).
    void decode(std::span<const std::uint8_t> record, std::size_t field, Cell& out) const;
    // Reads count records from first straight from the file into out (no cache); returns
    // how many whole records the file held. Safe to call from several threads at once, and
    // alongside readRecord/decode; for full scans.
    Result<std::uint32_t> readRecords(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out) const;

    // --- writing ---------------------------------------------------------------------
    // An edit of a record read from the file, or of a new blank record.
    RecordEdit editOf(RecordBytes current) const;
    RecordEdit blankEdit() const;
    // Checks and encodes a value (UTF-8 text as the user typed it; nullopt or "" for blank)
    // into the edit. Nothing is written to the file. ValueRefused names the field.
    Result<void> setCell(RecordEdit& edit, std::size_t field, std::optional<std::string_view> text) const;
    // Writes an edit of an existing record under an OFD lock after comparing the file's
    // bytes with edit.original: Conflict when they differ, Locked when the lock is held
    // elsewhere for ~2 s. Changed memos go in as new blocks. Every post goes through the
    // table's journal (src/file/Journal.h), all or nothing across a crash or power cut, and is on
    // the disk before it returns.
    Result<void> update(std::uint32_t physical, RecordEdit& edit);
    // Appends a new record (memos, record and 0x1A, count); returns its physical record
    // number. It goes after every whole record in the file, replacing no byte but the 0x1A
    // and free space after it, and the count then covers them all; ReadOnly "torn-tail" when
    // other bytes follow the count (nothing is written then).
    Result<std::uint32_t> append(RecordEdit& edit);
    // Marks a record deleted after the same comparison as update.
    Result<void> markDeleted(std::uint32_t physical, const RecordBytes& original);
    // None of update, append and markDeleted changes the record set: after markDeleted the
    // caller calls forgetLive, after append addLive with the number append returned. On
    // success update and append leave the edit describing the record as written (original
    // = bytes, no pending memos); on a refusal (ReadOnly, ValueRefused, Conflict, Locked)
    // the edit is left as it was and the files are byte-for-byte unchanged. A post that fails
    // part-way (Io: a full disk, an I/O error, a failed flush) puts back every byte it wrote
    // before it returns, and leaves the edit as it was too; when even that fails, the table
    // becomes read-only ("write-not-undone") for as long as it is open.
    // A table with a production index (.mdx) keeps every tag of it up to date on each of
    // these posts (src/index/IndexMaintenance.h); a post that finds the index no longer
    // matching the table is refused as ReadOnly "index-stale" before anything is written,
    // and the table turns read-only.
    // Skips the fdatasync of every write when false (benchmarks, tests that measure the
    // rest); a crash may then lose posts that were reported as done.
    void setDurable(bool durable);

    struct Impl;

private:
    explicit Table(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Creating a new table: fields (name, type, length, decimals), code page and memo flavour
// (None gives version 0x03, DBase4 gives 0x8B with a .dbt beside it).
struct FieldSpec {
    std::string name; // ASCII, at most 10 characters
    FieldType type = FieldType::Character;
    std::uint32_t length = 0;
    std::uint8_t decimals = 0;
};

Result<void> createTable(const std::filesystem::path& path, const std::vector<FieldSpec>& fields,
                         std::uint8_t languageDriver, MemoFlavour memo);

} // namespace dbase
