// The writing side of Table: edits, posts, appends and deletions.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "read/CellDecoder.h"
#include "table/CreateTable.h"
#include "read/Damage.h"
#include "file/FileLock.h"
#include "table/FirstRecords.h"
#include "file/Journal.h"
#include "MemoWriter.h"
#include "StagedFile.h"
#include "table/TableImpl.h"
#include "table/TableTail.h"
#include "ValueEncoder.h"
#include "dbase/FileLayout.h"
#include "dbase/LittleEndian.h"
#include "dbase/Try.h"
#include "index/IndexMaintenance.h"
#include "ndx/NdxMaintenance.h"

namespace dbase {
namespace {

tl::unexpected<Error> unexpected(Error e) { return tl::unexpected<Error>(std::move(e)); }

std::string recordLockedMessage() { return "Record locked by another user; try again in a moment."; }

std::string changedMessage() { return "The record was changed by another user since it was read; it was not written."; }

// A memo's new text in the file's bytes, ready to be written once the record is locked.
struct PendingMemo {
    std::size_t field = 0;
    std::string bytes; // empty: the memo is cleared
};

// What one post writes, held back until its journal record is durable (Journal.h), and the
// locks it holds until it is over.
struct PostFiles {
    StagedFile table;
    std::optional<StagedFile> memo;
    std::optional<FileLock> memoLock; // the memo header's: no other appender takes our blocks
};

struct TableWriter {
    Table::Impl& t;

    std::string tableName() const { return t.path.string(); }

    Result<void> checkWritable() const
    {
        t.reopenReplacedIndex();
        ndx::NamedIndexes::reopenReplaced(t);
        // A flag byte the live records' pass found that marks a record neither live nor
        // deleted: the file is not laid out as the header says, and a post would build on it.
        if (const std::uint64_t bad = t.badFlag.load();
            bad != 0 && std::none_of(t.readOnlyReasons.begin(), t.readOnlyReasons.end(), [](const ReadOnlyReason& r) {
                return r.id == ReasonId::RecordFlag || r.id == ReasonId::HeaderLengthShift;
            })) {
            const std::vector<std::string> details{std::to_string(bad >> 8), hexByte(std::uint8_t(bad))};
            t.readOnlyReasons.push_back({ReasonId::RecordFlag, details, englishText(ReasonId::RecordFlag, details)});
        }
        if (!t.readOnlyReasons.empty()) {
            const ReadOnlyReason& first = t.readOnlyReasons.front();
            return fail(ErrorCode::ReadOnly, first.id, joinReasons(t.readOnlyReasons), first.details);
        }
        if (!t.writable || !t.file.valid())
            return fail(ErrorCode::ReadOnly, ReasonId::OpenedReadOnly,
                        "The table " + tableName() + " is open read-only.");
        return {};
    }

    // Another program may have saved the table (or its memo file) by writing a new file and
    // renaming it over ours. Our handle still points at the old file, so a write would land
    // where nobody reads it again, and the post would look done.
    Result<void> checkStillTheFile(const FileHandle& file, const std::filesystem::path& path) const
    {
        HV_TRY(ours, file.openedAs());
        auto named = t.fileSystem->identityOf(path);
        if (!named && named.error().code != ErrorCode::NotFound)
            return unexpected(named.error());
        if (!named || !named->sameFileAs(ours) || named->links == 0)
            return fail(ErrorCode::Conflict, ReasonId::TableChanged,
                        "The file " + path.string() +
                            " was replaced or moved by another program since it was "
                            "opened; nothing was written. Reopen the table.",
                        {path.filename().string()});
        return {};
    }

    Result<void> checkStillTheFiles(bool withMemo) const
    {
        HV_TRY_VOID(checkStillTheFile(t.file, t.path));
        if (withMemo && t.memo && t.memo->file.valid())
            return checkStillTheFile(t.memo->file, t.memo->path);
        return {};
    }

    Result<void> checkShape(const RecordBytes& bytes) const
    {
        if (bytes.size() != t.header.recordLength) {
            return fail(ErrorCode::ValueRefused, ReasonId::NotThisTable,
                        "The record has " + std::to_string(bytes.size()) + " bytes; the table's records have " +
                            std::to_string(t.header.recordLength) + ".");
        }
        return {};
    }

    // Encodes every changed memo before anything is written, so a refusal writes nothing.
    Result<std::vector<PendingMemo>> prepareMemos(const RecordEdit& edit) const
    {
        std::vector<PendingMemo> pending;
        for (const auto& [index, text] : edit.memos) {
            if (index >= t.fields.size())
                return fail(ErrorCode::ValueRefused, ReasonId::NoSuchField,
                            "The edit names a field the table does not have.");
            const Field& field = t.fields[index];
            const MemoFlavour flavour = t.memo ? t.memo->flavour : MemoFlavour::None;
            HV_TRY(bytes, encodeMemoText(field, t.codePage, flavour, text));
            if (!bytes.empty() && (!t.memo || !t.memo->writable || !t.memo->file.valid()))
                return fail(ErrorCode::ReadOnly, ReasonId::MemoNotWritable,
                            "The memo file of " + tableName() + " cannot be written.");
            if (!bytes.empty() && field.length < 10) {
                Error e = makeError(ErrorCode::ValueRefused, ReasonId::MemoFieldTooNarrow,
                                    "The memo field " + field.name + " is too narrow.");
                e.field = field.name;
                return unexpected(std::move(e));
            }
            pending.push_back({index, std::move(bytes)});
        }
        return pending;
    }

    // Stages the memos as new blocks and points the record's cells at them.
    Result<void> writeMemos(const std::vector<PendingMemo>& pending, RecordBytes& bytes, PostFiles& post) const
    {
        for (const PendingMemo& m : pending) {
            const Field& field = t.fields[m.field];
            std::string cell(field.length, ' ');
            if (!m.bytes.empty()) {
                if (!post.memo) {
                    HV_TRY(lock,
                           FileLock::acquire(t.memo->file.file(), locks::memoHeader,
                                             "The memo file " + t.memo->path.string() + " is locked by another user."));
                    post.memoLock = std::move(lock);
                    post.memo.emplace(t.memo->file.file(), t.memo->path.filename().string(), JournalRole::Memo);
                }
                MemoFileInfo info{t.memo->flavour, t.memo->blockSize, t.memo->path.string()};
                HV_TRY(block, appendMemo(info, m.bytes, *post.memo));
                // The block number right-aligned in the cell's last ten bytes, as the format has it.
                char digits[16];
                std::snprintf(digits, sizeof digits, "%10u", static_cast<unsigned>(block));
                std::memcpy(cell.data() + field.length - 10, digits, 10);
            }
            std::memcpy(bytes.data() + field.offset, cell.data(), field.length);
        }
        return {};
    }

    // Today's date in the header, in the convention the file already follows: most writers
    // store year - 1900, a few year mod 100 (a year byte below 80 can only mean that).
    Result<void> stampDate(StagedFile& table) const
    {
        std::uint8_t stored[3] = {};
        HV_TRY(got, table.readAt(layout::kLastUpdate, stored, sizeof stored));
        HeaderDate today = todayForHeader();
        const bool mod100 = got == 3 && stored[0] >= 1 && stored[0] < 80 && stored[1] >= 1 && stored[1] <= 12;
        if (mod100)
            today.year = static_cast<std::uint8_t>((today.year + 1900) % 100);
        const std::uint8_t wanted[3] = {today.year, today.month, today.day};
        if (got == 3 && std::memcmp(stored, wanted, 3) == 0)
            return {};
        table.write(layout::kLastUpdate, wanted);
        t.header.lastUpdate = Date{today.year + (mod100 ? 2000 : 1900), today.month, today.day};
        return {};
    }

    // Under the record lock (or the header lock of an append): the journal's lock, held until
    // the post is over, and a journal record a post cut off settled (Journal.h, rules 1, 6).
    Result<FileLock> beginPost()
    {
        HV_TRY(lock, Journal::lock(t.file.file()));
        HV_TRY(looked, t.journal->settle(t.file.file(), t.durable));
        if (looked.refused) {
            t.readOnlyReasons.push_back(*looked.refused);
            return fail(ErrorCode::ReadOnly, looked.refused->id, looked.refused->text + " Nothing was written.",
                        looked.refused->details);
        }
        if (looked.settled)
            t.cache.invalidate();
        return lock;
    }

    // The post's files through the journal: the memo file, the table, the index. When the
    // post fails its writes were put back; when even that failed the table is read-only
    // until it is opened again (the journal keeps the record for that open).
    Result<void> commit(PostKind kind, std::uint32_t physical, PostFiles& post, ndx::IndexPosts& index,
                        const Date& dateBefore)
    {
        std::vector<StagedFile*> files{post.memo ? &*post.memo : nullptr, &post.table};
        index.appendWrites(files);
        auto done = t.journal->commit(kind, physical + 1, files, t.durable);
        t.cache.invalidate();
        if (done) {
            index.committed();
            return {};
        }
        index.abandon();
        t.header.lastUpdate = dateBefore;
        if (const auto& refused = done.error().refused) {
            t.readOnlyReasons.push_back(*refused);
            return fail(ErrorCode::ReadOnly, refused->id, refused->text + " Nothing was written.", refused->details);
        }
        Error error = std::move(done.error().error);
        if (done.error().notUndone) {
            const Error& back = *done.error().notUndone;
            const std::string file = back.details.empty() ? tableName() : back.details.front();
            const std::string why = "A write to " + file +
                                    " failed and what it had written could not be put back; the "
                                    "table is read-only until it is opened again.";
            t.readOnlyReasons.push_back({ReasonId::WriteNotUndone, {file}, why});
            error.message += " What it had written could not be put back (" + back.message +
                             "); the table is read-only until it is opened again.";
        }
        return tl::unexpected(std::move(error));
    }

    // The index's part of a post, planned under the post's locks before anything is written:
    // an unchanged key plans nothing; a stale index refuses the post here.
    Result<ndx::IndexPosts> planIndex(std::uint32_t physical, const RecordBytes* before, const RecordBytes& after)
    {
        return ndx::IndexPosts::plan(t, physical, before, after);
    }

    // The shared path of update and markDeleted: lock, compare, write, flush.
    // Returns the record's bytes as they now stand in the file.
    Result<RecordBytes> rewrite(PostKind kind, std::uint32_t physical, const RecordBytes& original, RecordBytes bytes,
                                const std::vector<PendingMemo>& memos)
    {
        HV_TRY(lock, FileLock::acquire(t.file.file(), locks::record(physical), recordLockedMessage()));
        HV_TRY(journalLock, beginPost());
        HV_TRY_VOID(checkStillTheFiles(!memos.empty()));
        HV_TRY(current, t.readRecordDirect(physical));
        if (current != original) {
            // Whatever the cache holds of this record is older still: the next read of it
            // (to start the edit again) must see what is in the file now.
            t.cache.invalidate();
            return fail(ErrorCode::Conflict, ReasonId::RecordChanged, changedMessage());
        }
        // Memo cells never take part in a key: the plan may look at the bytes before the
        // memos are written.
        HV_TRY(index, planIndex(physical, &current, bytes));
        const Date dateBefore = t.header.lastUpdate;
        PostFiles post{StagedFile(t.file.file(), t.path.filename().string(), JournalRole::Table), {}, {}};
        auto written = [&]() -> Result<void> {
            HV_TRY_VOID(writeMemos(memos, bytes, post));
            if (bytes == current)
                return {};
            post.table.write(t.recordOffset(physical), bytes);
            HV_TRY_VOID(stampDate(post.table));
            return commit(kind, physical, post, index, dateBefore);
        }();
        if (!written) {
            index.abandon();
            t.header.lastUpdate = dateBefore;
            return tl::unexpected(std::move(written.error()));
        }
        return bytes;
    }
};

} // namespace

RecordEdit Table::editOf(RecordBytes current) const
{
    RecordEdit edit;
    edit.bytes = current;
    edit.original = std::move(current);
    return edit;
}

RecordEdit Table::blankEdit() const
{
    RecordEdit edit;
    edit.bytes.assign(m_impl->header.recordLength, ' ');
    return edit;
}

Result<void> Table::setCell(RecordEdit& edit, std::size_t field, std::optional<std::string_view> text) const
{
    const Impl& t = *m_impl;
    if (field >= t.fields.size())
        return fail(ErrorCode::ValueRefused, ReasonId::NoSuchField,
                    "The table has no field number " + std::to_string(field) + ".");
    const Field& f = t.fields[field];
    if (edit.bytes.size() != t.header.recordLength || std::uint64_t(f.offset) + f.length > edit.bytes.size())
        return fail(ErrorCode::ValueRefused, ReasonId::NotThisTable, "The edit does not hold a record of this table.");
    if (f.isMemo()) {
        // A memo longer than a cell shows cannot be edited from what it shows.
        if (std::uint64_t(f.offset) + f.length <= edit.original.size()) {
            const MemoSource source{t.memo ? &*t.memo : nullptr, t.memoMissing};
            const std::span<const std::uint8_t> cell(edit.original.data() + f.offset, f.length);
            HV_TRY_VOID(checkMemoEditable(f, cell, source));
        }
        const MemoFlavour flavour = t.memo ? t.memo->flavour : MemoFlavour::None;
        const std::string_view value = text.value_or(std::string_view{});
        HV_TRY_VOID(encodeMemoText(f, t.codePage, flavour, value));
        auto it = std::find_if(edit.memos.begin(), edit.memos.end(), [&](const auto& m) { return m.first == field; });
        if (it != edit.memos.end())
            it->second = std::string(value);
        else
            edit.memos.emplace_back(field, std::string(value));
        return {};
    }
    HV_TRY(bytes, encodeValue(f, t.codePage, text));
    std::memcpy(edit.bytes.data() + f.offset, bytes.data(), f.length);
    return {};
}

Result<void> Table::update(std::uint32_t physical, RecordEdit& edit)
{
    TableWriter w{*m_impl};
    HV_TRY_VOID(w.checkWritable());
    HV_TRY_VOID(w.checkShape(edit.bytes));
    HV_TRY_VOID(w.checkShape(edit.original));
    HV_TRY(memos, w.prepareMemos(edit));
    RecordBytes bytes = edit.bytes;
    bytes[0] = edit.original[0]; // a post never deletes or undeletes
    HV_TRY(written, w.rewrite(PostKind::Update, physical, edit.original, std::move(bytes), memos));
    // The edit now describes the record as we wrote it (not as a re-read finds it), so a
    // change another program makes after this post still conflicts with the next one.
    edit.original = std::move(written);
    edit.bytes = edit.original;
    edit.memos.clear();
    return {};
}

Result<void> Table::markDeleted(std::uint32_t physical, const RecordBytes& original)
{
    TableWriter w{*m_impl};
    HV_TRY_VOID(w.checkWritable());
    HV_TRY_VOID(w.checkShape(original));
    RecordBytes bytes = original;
    bytes[0] = '*';
    // The live set looks at this record's flag before it is marked, so the caller's
    // forgetLive finds the record it deleted; when it cannot, nothing is marked.
    HV_TRY_VOID(m_impl->live->reach(physical));
    HV_TRY_VOID(w.rewrite(PostKind::Delete, physical, original, std::move(bytes), {}));
    return {};
}

Result<std::uint32_t> Table::append(RecordEdit& edit)
{
    Impl& t = *m_impl;
    TableWriter w{t};
    HV_TRY_VOID(w.checkWritable());
    HV_TRY_VOID(w.checkShape(edit.bytes));
    HV_TRY(memos, w.prepareMemos(edit));
    const std::string name = w.tableName();

    // The header lock serialises appenders (ours and other processes'): each re-reads the
    // count under it, so concurrent appends take distinct record numbers.
    HV_TRY(lock, FileLock::acquire(t.file.file(), locks::header,
                                   "The table is locked by another user; try again in a moment."));
    HV_TRY(journalLock, w.beginPost());
    HV_TRY_VOID(w.checkStillTheFiles(!memos.empty()));
    std::uint8_t header[layout::kRecordLength + 2] = {};
    HV_TRY(got, t.file.readAt(0, header, sizeof header));
    if (got != sizeof header || loadLe16(header + layout::kHeaderLength) != t.header.headerLength ||
        loadLe16(header + layout::kRecordLength) != t.header.recordLength) {
        return fail(ErrorCode::Conflict, ReasonId::TableChanged,
                    "The table " + name + " was restructured by another program; reopen it.",
                    {t.path.filename().string()});
    }
    const std::uint32_t count = loadLe32(header + layout::kRecordCount);
    HV_TRY(size, t.file.size());
    if (t.recordOffset(count) > size) {
        // Nothing was appended. The header's record length is at least 1 (the deletion flag).
        const std::uint64_t holds =
            size > t.header.headerLength ? (size - t.header.headerLength) / t.header.recordLength : 0;
        return unexpected(damageWith(t.path, ReasonId::RecordCount, layout::kRecordCount,
                                     {std::to_string(count), std::to_string(holds)}));
    }
    // The new record goes after every whole record in the file, so that it replaces nothing
    // but the end mark (and free space after it); the count then covers the records it did
    // not cover before too.
    HV_TRY(tail, examineTail(t.file.file(), t.header, count, size));
    if (tail.torn()) {
        return fail(ErrorCode::ReadOnly, ReasonId::TornTail, tornTailText(tail.tornBytes) + " Nothing was written.",
                    {std::to_string(tail.tornBytes)});
    }
    const std::uint32_t physical = count + tail.wholeRecords;
    if (physical == 0xFFFFFFFFu)
        return fail(ErrorCode::Io, ReasonId::TableFull, "The table " + name + " is full.",
                    {t.path.filename().string()});

    RecordBytes bytes = edit.bytes;
    bytes[0] = ' ';
    HV_TRY(index, w.planIndex(physical, nullptr, bytes));
    const Date dateBefore = t.header.lastUpdate;
    PostFiles post{StagedFile(t.file.file(), t.path.filename().string(), JournalRole::Table), {}, {}};
    auto written = [&]() -> Result<void> {
        HV_TRY_VOID(w.writeMemos(memos, bytes, post));
        // Record, end mark, count and date: one journal record makes them one change.
        bytes.push_back(layout::kEndOfFile);
        post.table.write(t.recordOffset(physical), bytes);
        bytes.pop_back();
        std::uint8_t newCount[4];
        storeLe32(newCount, physical + 1);
        post.table.write(layout::kRecordCount, newCount);
        HV_TRY_VOID(w.stampDate(post.table));
        return w.commit(PostKind::Append, physical, post, index, dateBefore);
    }();
    if (!written) {
        index.abandon();
        t.header.lastUpdate = dateBefore;
        return tl::unexpected(std::move(written.error()));
    }
    t.header.headerRecordCount = physical + 1;

    edit.original = bytes;
    edit.bytes = bytes;
    edit.memos.clear();
    return physical;
}

void Table::setDurable(bool durable) { m_impl->durable = durable; }

} // namespace dbase
