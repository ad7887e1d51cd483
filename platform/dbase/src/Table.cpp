#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <thread>
#include <utility>

#include "BesideFiles.h"
#include "Damage.h"
#include "FirstRecords.h"
#include "Journal.h"
#include "TableHeader.h"
#include "TableImpl.h"
#include "TableTail.h"
#include "WriteRefusal.h"
#include "LockProtocol.h"
#include "dbase/FileLayout.h"
#include "dbase/LittleEndian.h"
#include "dbase/Try.h"
#include "index/IndexMaintenance.h"
#include "ndx/NdxMaintenance.h"

namespace dbase {

namespace {

tl::unexpected<Error> openFailure(const std::filesystem::path& path, const Error& why)
{
    if (why.code == ErrorCode::NotFound)
        return fail(ErrorCode::NotFound, ReasonId::OsNotFound, "The table " + path.string() + " does not exist.",
                    {path.filename().string()});
    if (why.osError == EINVAL || why.osError == EISDIR)
        return tl::unexpected(why); // not a regular file: the layer's own words say so
    Error e = ioError("Opening the table " + path.string() + " failed", why.osError ? why.osError : EIO,
                      path.filename().string());
    return tl::unexpected(std::move(e));
}

// Opens for reading and writing where allowed; a regular file only (a FIFO would block us).
// refused: why the system would not open it for writing, when it would not.
Result<FileHandle> openFile(FileSystem& fs, const std::filesystem::path& path, bool wantWrite, bool& writable,
                            std::optional<ReadOnlyReason>& refused)
{
    writable = false;
    if (wantWrite) {
        auto file = fs.open(path, OpenMode::ReadWrite);
        if (file) {
            writable = true;
            return FileHandle(std::move(*file));
        }
        const int err = file.error().osError;
        if (file.error().code == ErrorCode::NotFound ||
            (err != EISDIR && !(refused = writeRefusal(err, path.filename().string()))))
            return openFailure(path, file.error());
    }
    auto file = fs.open(path, OpenMode::Read);
    if (!file)
        return openFailure(path, file.error());
    return FileHandle(std::move(*file));
}

// A .cpg beside the table names its code page ("UTF-8", "1252", "ANSI 1252", "88591").
std::optional<CodePage> codePageFromCpg(const std::filesystem::path& table)
{
    const auto cpg = findBeside(table, ".cpg");
    if (cpg.empty())
        return std::nullopt;
    std::ifstream in(cpg, std::ios::binary);
    char buf[64] = {};
    in.read(buf, sizeof buf - 1);
    std::string text(buf, std::size_t(in.gcount()));
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    if (text.starts_with("ANSI ") || text.starts_with("ansi "))
        text.erase(0, 5);
    if (text.size() >= 5 && text.starts_with("8859"))
        text = "iso-8859-" + text.substr(4);
    auto page = CodePage::byName(text);
    if (!page)
        return std::nullopt;
    return *page;
}

// settled() looks at the table's tail, and at its count and size again when they do not
// agree; while they do not and another program appends (it holds the header lock), it is
// asked again, for a while.
template <class Settled>
Result<void> waitForAppender(const File& file, Settled settled)
{
    constexpr auto kPatience = std::chrono::milliseconds(2000);
    constexpr auto kPause = std::chrono::microseconds(100);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    // It stands once a look taken while nobody appended (an append may have ended just
    // before it) finds nobody appending after it either.
    bool lookedWhileFree = false;
    for (;;) {
        HV_TRY(done, settled());
        if (done)
            return {};
        HV_TRY(busy, file.lockedElsewhere(locks::header.start, locks::header.length));
        if (!busy) {
            if (lookedWhileFree)
                return {};
            lookedWhileFree = true;
            continue;
        }
        lookedWhileFree = false;
        if (std::chrono::steady_clock::now() >= until)
            return {};
        std::this_thread::sleep_for(kPause);
    }
}

std::string recordsText(std::uint64_t n)
{
    return std::to_string(n) + (n == 1 ? " record" : " records");
}

// The flag bytes of records [first, first + count), in reads of at most about a megabyte
// whatever the record length. Safe beside every other read of the file.
Result<std::uint32_t> readFlags(const Table::Impl& t, std::uint32_t first, std::uint32_t count,
                                std::vector<std::uint8_t>& flags)
{
    const std::uint64_t recLen = t.header.recordLength;
    constexpr std::uint64_t kChunk = 1 << 20;
    const std::uint64_t perChunk = std::max<std::uint64_t>(1, kChunk / recLen);
    std::vector<std::uint8_t> buf(std::size_t(std::min<std::uint64_t>(perChunk, count) * recLen));
    flags.clear();
    flags.reserve(count);
    std::uint32_t seen = 0;
    while (seen < count) {
        const std::uint64_t want = std::min<std::uint64_t>(perChunk, count - seen);
        HV_TRY(n, t.file.readAt(t.recordOffset(first + seen), buf.data(), std::size_t(want * recLen)));
        const std::uint64_t got = n / recLen;
        for (std::uint64_t i = 0; i < got; ++i) {
            const std::uint8_t flag = buf[std::size_t(i * recLen)];
            flags.push_back(flag);
            if (flag != ' ' && flag != '*' && t.badFlag.load(std::memory_order_relaxed) == 0) {
                const std::uint64_t record = std::uint64_t(first) + seen + i + 1;
                std::uint64_t none = 0;
                t.badFlag.compare_exchange_strong(none, record << 8 | flag);
            }
        }
        seen += std::uint32_t(got);
        if (got < want)
            break;
    }
    return seen;
}

} // namespace

Table::Impl::Impl(CodePage page) : codePage(std::move(page)) {}
Table::Impl::~Impl()
{
    // The index's housekeeping goes through the journal; then the journal this open posted
    // through goes, when nothing is pending and no other writer is posting (Journal.h, rule 9).
    index.reset();
    if (journal && journal->used() && writable && file.valid()) {
        if (auto lock = Journal::lock(file.file(), std::chrono::milliseconds(0)))
            journal->removeIfSettled(durable);
    }
}

namespace {

// The read-only reasons a production index of the table gives of itself.
bool isIndexReason(ReasonId id)
{
    switch (id) {
    case ReasonId::IndexStale:
    case ReasonId::IndexDamaged:
    case ReasonId::IndexForeign:
    case ReasonId::IndexMismatch:
    case ReasonId::IndexExpression:
    case ReasonId::IndexUnreadable:
        return true;
    default:
        return false;
    }
}

} // namespace

void Table::Impl::reopenReplacedIndex()
{
    if (!refusedIndex || !writable || !file.valid())
        return;
    if (!std::all_of(readOnlyReasons.begin(), readOnlyReasons.end(),
                     [](const ReadOnlyReason& r) { return isIndexReason(r.id); }))
        return;
    auto now = fileSystem->identityOf(indexPath);
    if (!now || now->sameFileAs(*refusedIndex))
        return;
    auto opened = mdx::IndexMaintenance::open(*this, indexPath);
    if (!opened)
        return;
    std::erase_if(readOnlyReasons, [](const ReadOnlyReason& r) { return isIndexReason(r.id); });
    std::erase_if(fileNotices, [](const FileNotice& n) { return isIndexReason(n.id); });
    index.reset();
    refusedIndex = opened->identity ? *opened->identity : *now;
    if (opened->refused) {
        fileNotices.push_back({opened->refused->id, opened->refused->details, opened->refused->text, true});
        readOnlyReasons.push_back(std::move(*opened->refused));
        return;
    }
    index = std::move(opened->index);
    refusedIndex.reset();
}

Table::Table(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Table::~Table() = default;

Result<std::unique_ptr<Table>> Table::open(const std::filesystem::path& path, const OpenOptions& options)
{
    bool writable = false;
    FileSystem& fs = fileSystemOr(options.fileSystem);
    std::optional<ReadOnlyReason> refused;
    HV_TRY(file, openFile(fs, path, !options.readOnly, writable, refused));

    // The files beside the table are those beside the file itself, not beside a link to it.
    const std::filesystem::path real = resolvedTablePath(path);

    // Before anything else is read: a change a cut left half done is settled, or said to be
    // (Journal.h, rules 6 to 9).
    auto journal = std::make_unique<Journal>(fs, real);
    std::optional<ReadOnlyReason> unsettled;
    bool cutOff = false;
    if (writable) {
        if (auto lock = Journal::lock(file.file(), std::chrono::milliseconds(0))) {
            auto looked = journal->settle(file.file(), true);
            if (!looked) {
                const std::string failed =
                    looked.error().details.empty() ? path.filename().string() : looked.error().details.front();
                const std::vector<std::string> details{journal->path().filename().string(), failed};
                unsettled = ReadOnlyReason{ReasonId::ChangeNotSettled, details,
                                           englishText(ReasonId::ChangeNotSettled, details) + " (" + looked.error().message + ")"};
            } else if (looked->refused) {
                unsettled = std::move(looked->refused);
            } else {
                journal->removeIfSettled(false);
            }
        }
        // else a writer is posting right now: its record is its own, and it clears it.
    } else if (auto pending = journal->cutOff(file.file()); pending && *pending) {
        cutOff = true;
    }

    HV_TRY(fileSize, file.size());

    std::vector<std::uint8_t> head(std::size_t(std::min<std::uint64_t>(fileSize, layout::kMaxHeaderLength)));
    HV_TRY(got, file.readAt(0, head.data(), head.size()));
    head.resize(got);
    // Appenders write the record before the count: a size taken after the header always
    // holds what its count claims, one taken before may not (and the table would look
    // damaged while another program appends to it).
    HV_TRY(sizeAfterHeader, file.size());
    fileSize = sizeAfterHeader;
    HV_TRY(parsed, parseHeader(path, head, fileSize));

    std::optional<CodePage> page;
    if (options.codePage) {
        HV_TRY(named, CodePage::byName(*options.codePage));
        page = named;
    } else {
        page = codePageFromCpg(real);
        if (!page)
            page = CodePage::forLanguageDriver(parsed.info.languageDriver);
    }

    auto impl = std::make_unique<Impl>(*page);
    impl->file = std::move(file);
    impl->fileSystem = &fs;
    impl->writable = writable;
    impl->path = path;
    impl->realPath = real;
    impl->fileSizeAtOpen = fileSize;
    impl->header = parsed.info;
    impl->headerFlags = parsed.indexFlag;
    impl->transactionFlag = parsed.transactionFlag;
    impl->fields = std::move(parsed.fields);
    impl->journal = std::move(journal);
    for (std::size_t i = 0; i < impl->fields.size(); ++i)
        impl->codePage.decode(parsed.rawNames[i], impl->fields[i].name);

    struct Reasons {
        Impl& t;
        void access(ReasonId id, std::vector<std::string> details, const std::string& why)
        {
            t.readOnlyReasons.push_back({id, std::move(details), why});
        }
        void access(ReadOnlyReason reason) { t.readOnlyReasons.push_back(std::move(reason)); }
        // A problem of the file itself: read-only, and shown to the user at open.
        void add(ReasonId id, std::vector<std::string> details, const std::string& why)
        {
            t.fileNotices.push_back({id, details, why, true});
            access(id, std::move(details), why);
        }
        // Shown to the user at open; the table stays writable.
        void warn(ReasonId id, std::vector<std::string> details, const std::string& why)
        {
            t.fileNotices.push_back({std::move(id), std::move(details), why, false});
        }
    } reasons{*impl};
    if (options.readOnly)
        reasons.access(ReasonId::OpenedReadOnly, {}, "The table was opened read-only.");
    else if (refused)
        reasons.access(std::move(*refused));
    if (unsettled)
        reasons.add(unsettled->id, unsettled->details, unsettled->text);
    if (cutOff) {
        const std::vector<std::string> details{impl->journal->path().filename().string()};
        reasons.warn(ReasonId::ChangeCutOff, details, englishText(ReasonId::ChangeCutOff, details));
    }

    // A version byte that names no dBASE III/IV/5 layout may be another format that happens
    // to parse: readable as far as it goes, but a post could break what that format keeps.
    if (!isKnownVersion(impl->header.version)) {
        constexpr char digits[] = "0123456789ABCDEF";
        const std::string hex{digits[impl->header.version >> 4], digits[impl->header.version & 0x0F]};
        reasons.add(ReasonId::UnknownVersion, {hex},
                    "The table's version byte 0x" + hex +
                        " is not one of the dBASE III, IV and 5 versions this program knows.");
    }
    // A record must be exactly the flag byte and the fields. Longer, or with a field of no
    // width, the descriptors no longer say where the values are (a width changed or a field
    // lost): the columns show what the descriptors place there, and a post would write a
    // value over its neighbour's bytes.
    if (impl->header.recordLength != parsed.fieldsCover)
        reasons.add(ReasonId::RecordLayout,
                    {std::to_string(impl->header.recordLength), std::to_string(parsed.fieldsCover)},
                    "The table's layout does not add up: its records are " +
                        std::to_string(impl->header.recordLength) +
                        " bytes long but the deletion flag and the fields take " +
                        std::to_string(parsed.fieldsCover) + " bytes.");
    impl->placedFields = impl->fields.size();
    for (std::size_t i = 0; i < impl->fields.size(); ++i) {
        const Field& f = impl->fields[i];
        if (f.length == 0) {
            reasons.add(ReasonId::FieldWidthZero, {f.name}, "The field " + f.name + " has a width of 0 bytes.");
            // Its width was lost, where the record is longer than the fields: every field from
            // it on lies somewhere else than the widths say, and shows no value.
            if (impl->header.recordLength != parsed.fieldsCover)
                impl->placedFields = i;
            break;
        }
    }

    // The record set: the header's count, but never more than the file holds; and the whole
    // records after the count too, when nothing else follows them. Readers that trust the
    // count do not show those, readers that read to the end mark do; the next append counts
    // them in, so the user sees now what that append will keep.
    std::uint64_t fits = (fileSize - impl->header.headerLength) / impl->header.recordLength;
    impl->recordCount = std::uint32_t(std::min<std::uint64_t>(impl->header.headerRecordCount, fits));
    // An appender writes its record before the count: a reader that comes between finds a
    // record after the count, or part of one. While another program appends (it holds the
    // header lock), the reader looks again at the count and the size until they agree or
    // the appender lets go.
    TableTail tail;
    bool first = true;
    HV_TRY_VOID(waitForAppender(impl->file.file(), [&]() -> Result<bool> {
        if (!std::exchange(first, false)) {
            // The count and then the size again: a size taken after the count holds the
            // records it counts.
            std::uint8_t count[4] = {};
            HV_TRY(got, impl->file.readAt(layout::kRecordCount, count, sizeof count));
            HV_TRY(size, impl->file.size());
            if (got == sizeof count && size >= impl->header.headerLength) {
                impl->header.headerRecordCount = loadLe32(count);
                fileSize = size;
                impl->fileSizeAtOpen = size;
                fits = (fileSize - impl->header.headerLength) / impl->header.recordLength;
                impl->recordCount = std::uint32_t(std::min<std::uint64_t>(impl->header.headerRecordCount, fits));
            }
        }
        if (impl->header.headerRecordCount > fits)
            return true;
        HV_TRY(looked, examineTail(impl->file.file(), impl->header, impl->recordCount, fileSize));
        tail = looked;
        return !tail.torn() && tail.wholeRecords == 0;
    }));
    if (impl->header.headerRecordCount > fits) {
        reasons.add(ReasonId::RecordCountBeyondFile,
                    {std::to_string(impl->header.headerRecordCount), std::to_string(fits),
                     std::to_string(layout::kRecordCount)},
                    "The table is damaged: its header counts " +
                        recordsText(impl->header.headerRecordCount) + " but the file holds " +
                        recordsText(fits) + " (byte " + std::to_string(layout::kRecordCount) + ").");
    } else {
        // The tail as last looked at: a look after that could find the next append's bytes.
        if (tail.torn()) {
            reasons.warn(ReasonId::TornTail, {std::to_string(tail.tornBytes)}, tornTailText(tail.tornBytes));
        } else if (tail.wholeRecords > 0) {
            impl->recordCount += tail.wholeRecords;
            reasons.warn(ReasonId::RecordsAfterEnd, {std::to_string(tail.wholeRecords)},
                         recordsAfterEndText(tail.wholeRecords));
        }
    }
    if (parsed.transactionFlag != 0)
        reasons.add(ReasonId::IncompleteTransaction, {},
                    "An incomplete transaction is marked in the table's header.");
    // A file beside a link to the table that is not the one beside the table itself: one of
    // them belongs to another table, or is left from before the table moved.
    if (const auto other = besideLinkDiffers(fs, path, real))
        reasons.add(ReasonId::BesideLinkDiffers, {path.filename().string(), *other},
                    englishText(ReasonId::BesideLinkDiffers, {path.filename().string(), *other}));
    // The production index is kept up to date by every post, when it can be: otherwise the
    // table is read-only and the reason says what stands in the way. A table that cannot be
    // written anyway does not look at it, unless it is gone.
    const auto mdx = findBeside(real, ".mdx");
    if ((parsed.indexFlag & 0x01) != 0 && mdx.empty()) {
        const std::string name = productionIndexPath(real).filename().string();
        reasons.add(ReasonId::IndexMissing, {name}, englishText(ReasonId::IndexMissing, {name}));
    }
    if ((parsed.indexFlag & 0x01) != 0 && !mdx.empty() && writable && impl->readOnlyReasons.empty()) {
        HV_TRY(index, mdx::IndexMaintenance::open(*impl, mdx));
        if (index.refused) {
            reasons.add(index.refused->id, index.refused->details, index.refused->text);
            impl->indexPath = mdx;
            impl->refusedIndex = index.identity;
        } else {
            impl->index = std::move(index.index);
        }
    }
    // The indexes the table's .inf names must be kept too, or the table is read-only.
    if (writable)
        for (auto& r : ndx::NamedIndexes::open(*impl, (parsed.indexFlag & 0x01) != 0 ? productionIndexPath(real)
                                                                                      : std::filesystem::path()))
            reasons.add(r.id, r.details, r.text);
    for (const auto& f : impl->fields) {
        if (f.type == FieldType::Unknown) {
            reasons.add(ReasonId::UnknownFieldType, {f.name, std::string(1, f.typeByte)},
                        "The field " + f.name + " has the type '" + std::string(1, f.typeByte) +
                            "', which this program does not know.");
            break;
        }
    }

    const bool hasMemo = std::any_of(impl->fields.begin(), impl->fields.end(),
                                     [](const Field& f) { return f.isMemo(); });
    if (hasMemo) {
        const auto memoPath = findBeside(real, ".dbt");
        if (memoPath.empty()) {
            impl->memoMissing = true;
            reasons.add(ReasonId::MemoMissing, {real.stem().string() + ".dbt"},
                        "The memo file " + real.stem().string() + ".dbt is missing.");
        } else {
            auto memo = MemoFile::open(fs, memoPath, writable);
            if (!memo) {
                impl->memoMissing = true;
                // A damaged memo file names the rule it breaks, with its values and byte.
                const Error& why = memo.error();
                if (why.code == ErrorCode::Damaged)
                    reasons.add(why.id, why.details, why.message);
                else
                    reasons.add(ReasonId::MemoUnreadable, {memoPath.filename().string()}, why.message);
            } else {
                if (memo->writeRefused)
                    reasons.access(std::move(*memo->writeRefused));
                impl->memo = std::move(*memo);
            }
        }
    }

    // Nothing that grows with the table is read here: the live records are found block by
    // block as they are needed, or by the provider's pass (scanLive).
    const Impl* owner = impl.get();
    impl->live = std::make_unique<LiveSet>(
        impl->recordCount, [owner](std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& flags) {
            return readFlags(*owner, first, count, flags);
        });
    // The first records' flags come with the header's read: the first rows are known
    // without reading more.
    std::vector<std::uint8_t> firstFlags;
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(impl->recordCount, LiveSet::kBlock); ++i) {
        const std::uint64_t at = impl->recordOffset(i);
        if (at + impl->header.recordLength > head.size())
            break;
        firstFlags.push_back(head[std::size_t(at)]);
    }
    for (auto& f : examineFirstRecords(head, impl->header, impl->recordCount, parsed.fieldListEnd, impl->fields,
                                       impl->placedFields)) {
        const std::string text = englishText(f.id, f.details);
        if (f.makesReadOnly)
            reasons.add(f.id, std::move(f.details), text);
        else
            reasons.warn(f.id, std::move(f.details), text);
    }
    impl->live->seed(std::move(firstFlags));
    return std::unique_ptr<Table>(new Table(std::move(impl)));
}

std::size_t Table::placedFields() const { return m_impl->placedFields; }
const std::filesystem::path& Table::path() const { return m_impl->path; }
const HeaderInfo& Table::header() const { return m_impl->header; }
const std::vector<Field>& Table::fields() const { return m_impl->fields; }
const CodePage& Table::codePage() const { return m_impl->codePage; }
MemoFlavour Table::memoFlavour() const
{
    return m_impl->memo ? m_impl->memo->flavour : MemoFlavour::None;
}
std::string joinReasons(std::span<const ReadOnlyReason> reasons, std::optional<ReadOnlyKind> only)
{
    std::string text;
    for (const ReadOnlyReason& r : reasons) {
        if (only && r.kind() != *only)
            continue;
        if (!text.empty())
            text += ' ';
        text += r.text;
    }
    return text;
}

const std::vector<ReadOnlyReason>& Table::readOnlyReasons() const { return m_impl->readOnlyReasons; }
const std::vector<FileNotice>& Table::fileNotices() const { return m_impl->fileNotices; }

std::uint32_t Table::recordCount() const { return m_impl->recordCount; }

std::uint32_t Table::liveCount() const { return m_impl->live->count(); }
std::uint32_t Table::liveCountEstimate() const { return m_impl->live->estimate(); }
bool Table::liveCountKnown() const { return m_impl->live->complete(); }
bool Table::scanLive() const { return m_impl->live->scanNext(); }
std::optional<Error> Table::liveScanError() const { return m_impl->live->error(); }
std::size_t Table::liveSummaryBytes() const { return m_impl->live->memoryBytes(); }

std::optional<std::uint32_t> Table::findLive(std::uint32_t liveIndex) const
{
    return m_impl->live->find(liveIndex);
}

std::optional<std::uint32_t> Table::findLiveKnown(std::uint32_t liveIndex, bool& pending) const
{
    return m_impl->live->findKnown(liveIndex, pending);
}

std::uint32_t Table::physicalOf(std::uint32_t liveIndex) const
{
    const auto physical = m_impl->live->find(liveIndex);
    assert(physical);
    return *physical;
}

void Table::forgetLive(std::uint32_t liveIndex) { m_impl->live->forget(liveIndex); }
void Table::addLive(std::uint32_t physical) { m_impl->live->add(physical); }

namespace {

tl::unexpected<Error> recordUnavailable(std::uint32_t physical)
{
    return fail(ErrorCode::RecordUnavailable, ReasonId::RecordGone,
                "Record " + std::to_string(std::uint64_t(physical) + 1) +
                    " is no longer in the file; another program may have cut the table short.");
}

} // namespace

Result<RecordBytes> Table::readRecord(std::uint32_t physical) const
{
    const auto& t = *m_impl;
    RecordBytes bytes(t.header.recordLength);
    HV_TRY(n, t.cache.read(t.file, t.recordOffset(physical), bytes.data(), bytes.size()));
    if (n < bytes.size())
        return recordUnavailable(physical);
    return bytes;
}

Result<RecordBytes> Table::readRecordNow(std::uint32_t physical) const
{
    return m_impl->readRecordDirect(physical);
}

Result<RecordBytes> Table::Impl::readRecordDirect(std::uint32_t physical) const
{
    RecordBytes bytes(header.recordLength);
    HV_TRY(n, file.readAt(recordOffset(physical), bytes.data(), bytes.size()));
    if (n < bytes.size())
        return recordUnavailable(physical);
    return bytes;
}

namespace {

constexpr std::uint64_t kReadUnchecked = 4 << 20;

} // namespace

Result<std::uint32_t> Table::readRecords(std::uint32_t first, std::uint32_t count,
                                         std::vector<std::uint8_t>& out) const
{
    const auto& t = *m_impl;
    const std::uint64_t offset = t.recordOffset(first);
    // A read's own end tells where the file ends: a full scan reads a megabyte at a time and
    // needs no look at the file for each. Only a larger request, which would allocate for
    // whatever count says, is first cut to what the file holds now.
    if (std::uint64_t(count) * t.header.recordLength > kReadUnchecked) {
        HV_TRY(size, t.file.size());
        const std::uint64_t available = size > offset ? (size - offset) / t.header.recordLength : 0;
        count = std::uint32_t(std::min<std::uint64_t>(count, available));
    }
    out.resize(std::size_t(count) * t.header.recordLength);
    if (count == 0)
        return 0u;
    HV_TRY(n, t.file.readAt(offset, out.data(), out.size()));
    const auto whole = std::uint32_t(n / t.header.recordLength);
    out.resize(std::size_t(whole) * t.header.recordLength);
    return whole;
}

} // namespace dbase
