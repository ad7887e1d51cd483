#pragma once
// A table's journal and the rules that make every post all or nothing across a crash, a kill
// or a power cut: after the next open of the table, each file the post writes (the table, its
// memo file, its production index) is exactly as before the post or exactly as after it, and
// a post that returned is there. The journal is the file `<table's file name>-journal` beside
// the table (holdings.dbf-journal for holdings.dbf); its bytes are in JournalRecord.h.
//
//  1. One post at a time per table: a post holds the journal lock (LockProtocol.h) from
//     before its record goes into the journal until the record is cleared, and settling a
//     record takes the same lock, so a post that is still running is never settled (a second
//     program that opens mid-post finds the lock taken and leaves the journal alone).
//  2. Nothing of a post reaches the table, memo or index file before the post's record is in
//     the journal and synced (one fdatasync). The record names every file the post writes
//     with its size before and after, and holds every byte range the post writes: the bytes
//     there before (where the file had them) and a digest of each 512-byte piece of the new
//     ones. The record numbers, count and date, end mark, memo blocks and next-free pointer,
//     index pages and tag headers are all just ranges.
//  3. A journal that this post creates (the first post of an open, or one after another
//     program removed the journal) has its folder synced too before any other file is
//     written, or a cut could keep the post's writes and lose the journal's name.
//  4. Then the post writes its files (in no order a cut would need; for programs reading
//     meanwhile, each file from its end down, so that a record is there before the count that
//     counts it) and syncs each file it wrote once; only then does it clear the record (one
//     byte, not synced) and return. A post so
//     waits for one sync of the journal and one per file it writes (a plain update 2, an
//     indexed update 3, an indexed append with a memo 4), and once per journal created one
//     sync of the folder. A cleared record that a cut brings back finds every range as after
//     the post (rule 6): the post stands.
//  5. A post that fails once its record is synced puts every range back from the record, cuts
//     each file to its old size and syncs it before it reports the failure; when even that
//     fails the record stays for the next open, and the table is read-only meanwhile
//     ("write-not-undone").
//  6. Settling a record (by the next open for writing, before it reads anything else of the
//     table, and by any post that finds one under the lock): every piece of every range must
//     hold its old bytes or the post's (zeros, too, past the file's old end), and no file may
//     be shorter than before the post or longer than after it. Every piece the post's: the
//     post stands. Otherwise every range gets its old bytes back and every file its old
//     size, each is synced, and the record is cleared and the journal synced. Anything else
//     (another program wrote there since, a file is missing) puts nothing back: the table is
//     read-only with the reason ("change-not-settled", naming the file), the journal stays,
//     and removing it accepts the files as they are.
//  7. A record that does not read back whole (a cut while it was written, before its sync)
//     is nothing pending: no other file had been touched.
//  8. A read-only open changes nothing; it says so when a record is pending that no writer
//     holds the lock for ("change-cut-off").
//  9. The journal goes when nothing is pending: an open for writing removes it, and so does
//     the close of the table, then syncing the folder; both under the lock. A post that finds
//     it gone makes a new one (rule 3); a post that finds another file under its name opens
//     that one.
// 10. What the journal cannot cover, the tail rules do (TableTail.h): an append goes after
//     every whole record the file holds, and bytes after an end mark that ends the records
//     are free space (unless they are whole records), so that no tail another writer left
//     blocks appending.
// 11. Memo blocks are never rewritten (MemoWriter.h): a post's memo goes into new blocks past
//     the next-free pointer, so a record that still points at the old text reads it whole.
// 12. Index pages are copy-on-write (PageStore.h): a post's nodes go to pages no tag points
//     at, and its tag headers switch to them; put back, the old trees are whole again.
// 13. The close of a table puts the index's spare pages on the free chain in a journal
//     record of its own (one sync of the journal, one of the index), and removes the journal
//     with one sync of the folder; neither is a post's.
//
// Windows: FlushFileBuffers stands for fdatasync. A folder cannot be synced there, so rule 3
// rests on the volume: NTFS logs a new file's name with its other metadata and writes that
// log out when the file's buffers are flushed, so the journal's name is durable with its
// record; a FAT volume promises nothing of the kind.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "FileLock.h"
#include "FileSystem.h"
#include "JournalRecord.h"
#include "write/StagedFile.h"
#include "dbase/Table.h"

namespace dbase {

class Journal {
public:
    Journal(FileSystem& fs, std::filesystem::path table);
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    static std::filesystem::path pathFor(const std::filesystem::path& table);
    const std::filesystem::path& path() const { return m_path; }

    // The journal lock, on the table file (rule 1).
    static Result<FileLock> lock(File& table, std::chrono::milliseconds wait = FileLock::defaultWait);

    // Under the lock: settles a record a post left (rule 6). refused: why the table may not
    // be written now; settled: files were put back or a post found standing; found: the
    // folder holds a journal (when not, there is none to remove either).
    struct Looked {
        std::optional<ReadOnlyReason> refused;
        bool settled = false;
        bool found = false;
    };
    Result<Looked> settle(File& table, bool durable);

    // Under the lock: writes the post's record, then its files, as rules 2 to 5 say. A failure
    // names whether what was written could not be put back (the table must turn read-only).
    struct Failure {
        Error error;
        std::optional<Error> notUndone;
        std::optional<ReadOnlyReason> refused; // the journal cannot be made: the table is read-only
    };
    tl::expected<void, Failure> commit(PostKind kind, std::uint32_t record, std::span<StagedFile* const> files,
                                       bool durable);

    // Under the lock: removes the journal when nothing is pending, and syncs the folder when
    // asked (rule 9).
    void removeIfSettled(bool syncFolder);

    // For an open that does not write: whether a record is pending that no writer holds the
    // lock for (rule 8).
    Result<bool> cutOff(const File& table);
    // Whether a whole record is pending, for a caller that holds the lock itself.
    Result<bool> pending();

    // Whether nobody posted since this writer's last post (as seen at the last settle): what
    // a writer knows of the index's trees still holds then.
    bool untouchedSinceOurs() const { return m_seen && m_written && *m_seen == *m_written; }
    // Whether a post went through this journal object (its close then removes the journal).
    bool used() const { return m_used; }

private:
    struct Mark {
        FileIdentity file;
        std::uint64_t sequence = 0;
        bool operator==(const Mark&) const = default;
    };
    // The journal the folder holds now, kept open (nullptr: there is none).
    Result<File*> file();
    Result<std::vector<std::uint8_t>> readRecordBytes(const File& file) const;
    // The journal opened for reading; nullptr when there is none.
    Result<std::unique_ptr<File>> openForReading() const;
    void clear(bool sync);
    // Rules 2 and 3: the post's record, durable, in the journal (made when there is none).
    tl::expected<void, Failure> writeRecord(JournalRecord& record, bool durable);
    // Rule 5: what the post wrote put back from its record, after why kept a file from
    // taking its writes.
    Failure undoFailedApply(const JournalRecord& record, const std::vector<StagedFile*>& written, bool durable,
                            Error why);

    FileSystem& m_fs;
    std::filesystem::path m_table;
    std::filesystem::path m_path;
    std::unique_ptr<File> m_file;
    FileIdentity m_identity;
    std::optional<Mark> m_seen, m_written;
    bool m_used = false;
};

} // namespace dbase
