#include "Journal.h"

#include <chrono>
#include <random>

#include "write/WriteRefusal.h"
#include "dbase/Narrow.h"
#include "dbase/Try.h"

namespace dbase {
namespace {

std::string lockedMessage() { return "The table is being changed by another user; try again in a moment."; }

// A journal made afresh starts its numbers where no earlier journal under the name (whose
// file number the system may give again) is likely to have been.
std::uint64_t freshSequence()
{
    std::random_device seed;
    const auto now = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    return ((std::uint64_t(seed()) << 32) ^ seed() ^ now) & 0x00FFFFFFFFFFFFFFull;
}

// The head of the record the journal holds (nullopt when it holds none that reads).
Result<std::optional<JournalRecord::Head>> readHead(const File& journal)
{
    std::uint8_t bytes[JournalRecord::kHeadBytes] = {};
    HV_TRY(got, journal.readAt(0, bytes, sizeof bytes));
    return JournalRecord::head(std::span(bytes, got));
}

std::filesystem::path folderOf(const std::filesystem::path& p)
{
    return p.parent_path().empty() ? std::filesystem::path(".") : p.parent_path();
}

// One run of a staged file as the record keeps it: what the file holds there now (the
// bytes the run overwrites), what the run writes over them, and a digest of each piece it
// adds past the file's end (rule 1).
Result<JournalRecord::Range> rangeOf(const StagedFile& staged, std::uint8_t file, std::uint64_t offset,
                                     const std::vector<std::uint8_t>& bytes, std::uint64_t sizeBefore)
{
    JournalRecord::Range range;
    range.file = file;
    range.offset = offset;
    range.length = narrow<std::uint32_t>(bytes.size());
    if (offset < sizeBefore) {
        const auto overwritten = narrow<std::size_t>(std::min<std::uint64_t>(bytes.size(), sizeBefore - offset));
        range.before.resize(overwritten);
        HV_TRY(got, staged.file().readAt(offset, range.before.data(), overwritten));
        if (got != overwritten) // shorter than its size said: another program cut it
            return tl::unexpected(
                makeError(ErrorCode::Conflict, ReasonId::TableChanged,
                          "The file " + staged.name() + " was changed by another program; nothing was written.",
                          {staged.name()}));
        range.after.assign(bytes.begin(), bytes.begin() + std::ptrdiff_t(overwritten));
    }
    JournalRecord::forEachAddedPiece(offset, bytes.size(), sizeBefore, [&](std::uint64_t from, std::uint64_t to) {
        range.added.push_back(
            JournalRecord::digest(std::span(bytes.data() + (from - offset), narrow<std::size_t>(to - from))));
    });
    return range;
}

// The record of a post: each staged file that holds writes, its sizes and its runs. The
// files that hold writes, in the order given.
Result<std::vector<StagedFile*>> describePost(JournalRecord& record, std::span<StagedFile* const> files)
{
    std::vector<StagedFile*> written;
    for (StagedFile* staged : files) {
        if (!staged || staged->empty())
            continue;
        HV_TRY(sizeBefore, staged->file().size());
        HV_TRY(sizeAfter, staged->size());
        const auto file = narrow<std::uint8_t>(record.files.size());
        record.files.push_back({staged->role(), staged->name(), sizeBefore, sizeAfter});
        for (const auto& [offset, bytes] : staged->runs()) {
            HV_TRY(range, rangeOf(*staged, file, offset, bytes, sizeBefore));
            record.ranges.push_back(std::move(range));
        }
        written.push_back(staged);
    }
    return written;
}

// Rule 4: the files, each synced once. No order is needed for a cut, but programs reading
// meanwhile need one: the files in the order given (the memo before the record that points
// at it), and each from its end to its start, so that a record is there before the count
// that counts it and a page before the header that points at it.
Result<void> applyStaged(const std::vector<StagedFile*>& written, bool durable)
{
    for (StagedFile* staged : written)
        for (auto run = staged->runs().rbegin(); run != staged->runs().rend(); ++run)
            HV_TRY_VOID(staged->file().writeAt(run->first, run->second));
    if (durable)
        for (StagedFile* staged : written)
            HV_TRY_VOID(staged->file().sync());
    return {};
}

} // namespace

Journal::Journal(FileSystem& fs, std::filesystem::path table)
    : m_fs(fs)
    , m_table(std::move(table))
    , m_path(pathFor(m_table))
{
}

std::filesystem::path Journal::pathFor(const std::filesystem::path& table)
{
    auto p = table;
    p += "-journal";
    return p;
}

Result<FileLock> Journal::lock(File& table, std::chrono::milliseconds wait)
{
    return FileLock::acquire(table, locks::journal, lockedMessage(), wait);
}

Result<File*> Journal::file()
{
    auto named = m_fs.identityOf(m_path);
    if (!named && named.error().code != ErrorCode::NotFound && m_file) {
        // Where a removed file keeps its name until its last handle goes (Windows), another
        // writer's removal waits for ours.
        m_file.reset();
        named = m_fs.identityOf(m_path);
    }
    if (!named) {
        m_file.reset();
        if (named.error().code == ErrorCode::NotFound)
            return static_cast<File*>(nullptr);
        return tl::unexpected(named.error());
    }
    if (m_file && *named == m_identity)
        return m_file.get();
    m_file.reset();
    auto opened = m_fs.open(m_path, OpenMode::ReadWrite);
    if (!opened) {
        if (opened.error().code == ErrorCode::NotFound)
            return static_cast<File*>(nullptr);
        return tl::unexpected(opened.error());
    }
    HV_TRY(id, (*opened)->identity());
    m_file = std::move(*opened);
    m_identity = id;
    return m_file.get();
}

Result<std::vector<std::uint8_t>> Journal::readRecordBytes(const File& file) const
{
    HV_TRY(size, file.size());
    std::vector<std::uint8_t> bytes(std::size_t(std::min<std::uint64_t>(size, JournalRecord::kMaxBytes)));
    HV_TRY(got, file.readAt(0, bytes.data(), bytes.size()));
    bytes.resize(got);
    return bytes;
}

void Journal::clear(bool sync)
{
    if (!m_file)
        return;
    std::uint8_t cleared = 0;
    JournalRecord::clearedHead(cleared);
    if (m_file->writeAt(0, std::span(&cleared, 1)) && sync)
        (void)m_file->sync();
}

Result<Journal::Looked> Journal::settle(File& table, bool durable)
{
    m_seen.reset();
    HV_TRY(journal, file());
    if (!journal)
        return Looked{};
    Looked looked;
    looked.found = true;
    HV_TRY(head, readHead(*journal));
    if (!head || !head->pending) {
        m_seen = Mark{m_identity, head ? head->sequence : 0};
        return looked;
    }
    HV_TRY(bytes, readRecordBytes(*journal));
    const auto record = JournalRecord::decode(bytes);
    if (!record) { // cut off while it was written: nothing else was touched (rule 7)
        clear(false);
        m_seen = Mark{m_identity, head->sequence};
        return looked;
    }
    std::vector<std::unique_ptr<File>> opened;
    auto open = [&](const JournalRecord::FileEntry& entry) -> Result<File*> {
        if (entry.role == JournalRole::Table)
            return &table;
        auto f = m_fs.open(m_table.parent_path() / entry.name, OpenMode::ReadWrite);
        if (!f) {
            if (f.error().code == ErrorCode::NotFound)
                return static_cast<File*>(nullptr);
            return tl::unexpected(f.error());
        }
        opened.push_back(std::move(*f));
        return opened.back().get();
    };
    HV_TRY(settled, settleRecord(*record, open, durable));
    if (settled.outcome == Settled::Outcome::Changed) {
        const std::string name = m_path.filename().string();
        std::vector<std::string> details{name, settled.file};
        looked.refused =
            ReadOnlyReason{ReasonId::ChangeNotSettled, details, englishText(ReasonId::ChangeNotSettled, details)};
        return looked;
    }
    clear(durable && settled.outcome == Settled::Outcome::Undone);
    m_seen = Mark{m_identity, record->sequence};
    looked.settled = true;
    return looked;
}

tl::expected<void, Journal::Failure> Journal::writeRecord(JournalRecord& record, bool durable)
{
    auto failure = [](Error e) { return tl::unexpected(Failure{std::move(e), std::nullopt, std::nullopt}); };
    m_used = true;
    auto journal = file();
    if (!journal)
        return failure(journal.error());
    bool created = false;
    if (!*journal) {
        auto made = m_fs.create(m_path);
        if (!made) {
            // A folder this user may not write (or a read-only one): no post can be made safe
            // there, so none is made.
            Failure refused{made.error(), std::nullopt, writeRefusal(made.error().osError, m_path.filename().string())};
            return tl::unexpected(std::move(refused));
        }
        auto id = (*made)->identity();
        if (!id) {
            made->reset();
            (void)m_fs.remove(m_path);
            return failure(id.error());
        }
        m_fs.sharePermissions(m_table, m_path);
        m_file = std::move(*made);
        m_identity = *id;
        created = true;
        record.sequence = freshSequence() + 1;
    }
    const auto bytes = record.encode();
    auto written = m_file->writeAt(0, bytes);
    if (written && durable)
        written = m_file->sync();
    if (written && durable && created)
        written = m_fs.syncFolder(folderOf(m_path));
    if (!written) {
        // Part of it may be on the disk, which reads back as no record (rule 7).
        clear(false);
        if (created) {
            m_file.reset();
            (void)m_fs.remove(m_path);
        }
        return failure(written.error());
    }
    m_written = Mark{m_identity, record.sequence};
    return {};
}

Journal::Failure Journal::undoFailedApply(const JournalRecord& record, const std::vector<StagedFile*>& written,
                                          bool durable, Error why)
{
    std::vector<File*> targets;
    for (StagedFile* staged : written)
        targets.push_back(&staged->file());
    auto back = undoRecord(record, targets, durable);
    if (back)
        clear(false);
    m_seen.reset();
    m_written.reset();
    Failure failed{std::move(why), std::nullopt, std::nullopt};
    if (!back)
        failed.notUndone = std::move(back.error());
    return failed;
}

tl::expected<void, Journal::Failure> Journal::commit(PostKind kind, std::uint32_t recordNumber,
                                                     std::span<StagedFile* const> files, bool durable)
{
    JournalRecord record;
    record.kind = kind;
    record.record = recordNumber;
    record.sequence = (m_seen ? m_seen->sequence : freshSequence()) + 1;
    auto written = describePost(record, files);
    if (!written)
        return tl::unexpected(Failure{std::move(written).error(), std::nullopt, std::nullopt});
    if (written->empty())
        return {};
    // Rules 2 and 3: the record, durable, before anything else.
    if (auto recorded = writeRecord(record, durable); !recorded)
        return recorded;
    // Rule 4, then the record cleared; rule 5 when a file could not take its writes.
    if (auto applied = applyStaged(*written, durable); !applied)
        return tl::unexpected(undoFailedApply(record, *written, durable, std::move(applied).error()));
    clear(false);
    m_seen = m_written;
    return {};
}

void Journal::removeIfSettled(bool syncFolder)
{
    auto journal = file();
    if (!journal || !*journal)
        return;
    const auto head = readHead(**journal);
    if (!head)
        return;
    if (*head && (*head)->pending) {
        auto bytes = readRecordBytes(**journal);
        if (!bytes || JournalRecord::decode(*bytes))
            return; // a record still to settle stays
    }
    m_file.reset();
    m_seen.reset();
    m_written.reset();
    if (m_fs.remove(m_path) && syncFolder)
        (void)m_fs.syncFolder(folderOf(m_path));
}

Result<bool> Journal::cutOff(const File& table)
{
    // A writer holds the lock while its record is pending, and clears the record before it
    // lets go: a record found pending between two looks that found the lock free, and still
    // the same record after the second, is one no writer is making.
    auto locked = [&] { return table.lockedElsewhere(locks::journal.start, locks::journal.length); };
    HV_TRY(heldBefore, locked());
    if (heldBefore)
        return false;
    HV_TRY(opened, openForReading());
    if (!opened)
        return false;
    HV_TRY(bytes, readRecordBytes(*opened));
    const auto record = JournalRecord::decode(bytes);
    if (!record)
        return false;
    HV_TRY(heldAfter, locked());
    if (heldAfter)
        return false;
    HV_TRY(head, readHead(*opened));
    return head && head->pending && head->sequence == record->sequence;
}

Result<std::unique_ptr<File>> Journal::openForReading() const
{
    auto opened = m_fs.open(m_path, OpenMode::Read);
    if (!opened && opened.error().code == ErrorCode::NotFound)
        return std::unique_ptr<File>();
    return opened;
}

Result<bool> Journal::pending()
{
    HV_TRY(opened, openForReading());
    if (!opened)
        return false;
    HV_TRY(bytes, readRecordBytes(*opened));
    return JournalRecord::decode(bytes).has_value();
}

} // namespace dbase
