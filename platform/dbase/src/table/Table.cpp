#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <thread>
#include <utility>

#include "file/BesideFiles.h"
#include "file/FileLock.h"
#include "read/Damage.h"
#include "FirstRecords.h"
#include "file/Journal.h"
#include "TableHeader.h"
#include "TableImpl.h"
#include "TableTail.h"
#include "write/WriteRefusal.h"
#include "file/LockProtocol.h"
#include "dbase/FileLayout.h"
#include "dbase/LittleEndian.h"
#include "dbase/Narrow.h"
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
// asked again, for a while. An open that may write takes the header lock, once nobody holds
// it, for a last look that no append can come into.
template <class Settled> Result<void> waitForAppender(File& file, Settled settled)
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
            if (file.writable()) {
                if (auto held = FileLock::acquire(file, locks::header, "", std::chrono::milliseconds(0))) {
                    HV_TRY_VOID(settled());
                    return {};
                }
            }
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

std::string recordsText(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); }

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

Table::Impl::Impl(CodePage page)
    : codePage(std::move(page))
{
}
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

Table::Table(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}
Table::~Table() = default;

namespace {

// The reasons the open finds, kept in the order found (Table::readOnlyReasons and
// Table::fileNotices).
class OpenReasons {
public:
    explicit OpenReasons(Table::Impl& table)
        : m_table(table)
    {
    }
    void access(ReasonId id, std::vector<std::string> details, const std::string& why)
    {
        m_table.readOnlyReasons.push_back({id, std::move(details), why});
    }
    void access(ReadOnlyReason reason) { m_table.readOnlyReasons.push_back(std::move(reason)); }
    // A problem of the file itself: read-only, and shown to the user at open.
    void add(ReasonId id, std::vector<std::string> details, const std::string& why)
    {
        m_table.fileNotices.push_back({id, details, why, true});
        access(id, std::move(details), why);
    }
    void add(const ReadOnlyReason& reason) { add(reason.id, reason.details, reason.text); }
    // Shown to the user at open; the table stays writable.
    void warn(ReasonId id, std::vector<std::string> details, const std::string& why)
    {
        m_table.fileNotices.push_back({id, std::move(details), why, false});
    }

private:
    Table::Impl& m_table;
};

// What the journal says before anything else is read (file/Journal.h, rules 6 to 9).
struct JournalLook {
    std::optional<ReadOnlyReason> unsettled; // a change a cut left that could not be put right
    bool cutOff = false;                     // one left for the next open for writing
};

// A change a cut left half done is settled by an open for writing, or said to be; an open
// that does not write only looks.
JournalLook settleJournal(Journal& journal, FileHandle& file, bool writable, const std::filesystem::path& path)
{
    JournalLook look;
    if (!writable) {
        const auto pending = journal.cutOff(file.file());
        look.cutOff = pending && *pending;
        return look;
    }
    // A writer posting right now holds the lock: its record is its own, and it clears it.
    const auto lock = Journal::lock(file.file(), std::chrono::milliseconds(0));
    if (!lock)
        return look;
    auto settled = journal.settle(file.file(), true);
    if (!settled) {
        const Error& why = settled.error();
        const std::string failed = why.details.empty() ? path.filename().string() : why.details.front();
        const std::vector<std::string> details{journal.path().filename().string(), failed};
        look.unsettled = ReadOnlyReason{ReasonId::ChangeNotSettled, details,
                                        englishText(ReasonId::ChangeNotSettled, details) + " (" + why.message + ")"};
    } else if (settled->refused) {
        look.unsettled = std::move(settled->refused);
    } else if (settled->found) {
        journal.removeIfSettled(false);
    }
    return look;
}

// The header's bytes (as many as a header may take) and the file's size taken after them.
// Appenders write the record before the count: a size taken after the header always holds
// what its count claims, one taken before may not (and the table would look damaged while
// another program appends to it).
struct Head {
    std::vector<std::uint8_t> bytes;
    std::uint64_t fileSize = 0;
};

Result<Head> readHead(const FileHandle& file)
{
    HV_TRY(sizeBefore, file.size());
    Head head;
    head.bytes.resize(narrow<std::size_t>(std::min<std::uint64_t>(sizeBefore, layout::kMaxHeaderLength)));
    HV_TRY(got, file.readAt(0, head.bytes.data(), head.bytes.size()));
    head.bytes.resize(got);
    HV_TRY(sizeAfter, file.size());
    head.fileSize = sizeAfter;
    return head;
}

// The code page asked for, else the one the .cpg beside the table names, else the header's.
Result<CodePage> chooseCodePage(const OpenOptions& options, const std::filesystem::path& real,
                                std::uint8_t languageDriver)
{
    if (options.codePage)
        return CodePage::byName(*options.codePage);
    if (auto page = codePageFromCpg(real))
        return std::move(*page);
    return CodePage::forLanguageDriver(languageDriver);
}

// How the table was opened and what the journal said.
void noteOpening(OpenReasons& reasons, const OpenOptions& options, std::optional<ReadOnlyReason> refused,
                 const JournalLook& journal, const std::filesystem::path& journalPath)
{
    if (options.readOnly)
        reasons.access(ReasonId::OpenedReadOnly, {}, "The table was opened read-only.");
    else if (refused)
        reasons.access(std::move(*refused));
    if (journal.unsettled)
        reasons.add(*journal.unsettled);
    if (journal.cutOff) {
        const std::vector<std::string> details{journalPath.filename().string()};
        reasons.warn(ReasonId::ChangeCutOff, details, englishText(ReasonId::ChangeCutOff, details));
    }
}

// What the header says that keeps posts away: a version byte that names no dBASE III/IV/5
// layout, a record that is not exactly the flag byte and the fields, a field of no width.
void checkLayout(Table::Impl& table, const ParsedHeader& parsed, OpenReasons& reasons)
{
    const HeaderInfo& header = table.header;
    // An unknown version may be another format that happens to parse: readable as far as it
    // goes, but a post could break what that format keeps.
    if (!isKnownVersion(header.version)) {
        const std::string hex = hexByte(header.version);
        reasons.add(ReasonId::UnknownVersion, {hex},
                    "The table's version byte 0x" + hex +
                        " is not one of the dBASE III, IV and 5 versions this program knows.");
    }
    // Longer than its fields, or with a field of no width, the descriptors no longer say
    // where the values are (a width changed or a field lost): the columns show what the
    // descriptors place there, and a post would write a value over its neighbour's bytes.
    const bool layoutDiffers = header.recordLength != parsed.fieldsCover;
    if (layoutDiffers)
        reasons.add(ReasonId::RecordLayout, {std::to_string(header.recordLength), std::to_string(parsed.fieldsCover)},
                    "The table's layout does not add up: its records are " + std::to_string(header.recordLength) +
                        " bytes long but the deletion flag and the fields take " + std::to_string(parsed.fieldsCover) +
                        " bytes.");
    table.placedFields = table.fields.size();
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
        const Field& field = table.fields[i];
        if (field.length == 0) {
            reasons.add(ReasonId::FieldWidthZero, {field.name}, "The field " + field.name + " has a width of 0 bytes.");
            // Its width was lost, where the record is longer than the fields: every field from
            // it on lies somewhere else than the widths say, and shows no value.
            if (layoutDiffers)
                table.placedFields = i;
            break;
        }
    }
}

// Records the file has room for after the header.
std::uint64_t recordsThatFit(const Table::Impl& table, std::uint64_t fileSize)
{
    return (fileSize - table.header.headerLength) / table.header.recordLength;
}

// The record set: the header's count, but never more than the file holds; and the whole
// records after the count too, when nothing else follows them. Readers that trust the count
// do not show those, readers that read to the end mark do; the next append counts them in,
// so the user sees now what that append will keep.
Result<void> countRecords(Table::Impl& table, std::uint64_t fileSize, OpenReasons& reasons)
{
    HeaderInfo& header = table.header;
    std::uint64_t fits = recordsThatFit(table, fileSize);
    table.recordCount = std::uint32_t(std::min<std::uint64_t>(header.headerRecordCount, fits));
    // An appender writes its record before the count: a reader that comes between finds a
    // record after the count, or part of one. While another program appends (it holds the
    // header lock), the reader looks again at the count and the size until they agree or
    // the appender lets go.
    TableTail tail;
    bool firstLook = true;
    HV_TRY_VOID(waitForAppender(table.file.file(), [&]() -> Result<bool> {
        if (!std::exchange(firstLook, false)) {
            // The count and then the size again: a size taken after the count holds the
            // records it counts.
            std::uint8_t count[4] = {};
            HV_TRY(countRead, table.file.readAt(layout::kRecordCount, count, sizeof count));
            HV_TRY(size, table.file.size());
            if (countRead == sizeof count && size >= header.headerLength) {
                header.headerRecordCount = loadLe32(count);
                fileSize = size;
                table.fileSizeAtOpen = size;
                fits = recordsThatFit(table, fileSize);
                table.recordCount = std::uint32_t(std::min<std::uint64_t>(header.headerRecordCount, fits));
            }
        }
        if (header.headerRecordCount > fits)
            return true;
        HV_TRY(looked, examineTail(table.file.file(), header, table.recordCount, fileSize));
        tail = looked;
        return !tail.torn() && tail.wholeRecords == 0;
    }));
    if (header.headerRecordCount > fits) {
        reasons.add(
            ReasonId::RecordCountBeyondFile,
            {std::to_string(header.headerRecordCount), std::to_string(fits), std::to_string(layout::kRecordCount)},
            "The table is damaged: its header counts " + recordsText(header.headerRecordCount) +
                " but the file holds " + recordsText(fits) + " (byte " + std::to_string(layout::kRecordCount) + ").");
        return {};
    }
    // The tail as last looked at: a look after that could find the next append's bytes.
    if (tail.torn()) {
        reasons.warn(ReasonId::TornTail, {std::to_string(tail.tornBytes)}, tornTailText(tail.tornBytes));
    } else if (tail.wholeRecords > 0) {
        table.recordCount += tail.wholeRecords;
        reasons.warn(ReasonId::RecordsAfterEnd, {std::to_string(tail.wholeRecords)},
                     recordsAfterEndText(tail.wholeRecords));
    }
    return {};
}

// The production index is kept up to date by every post, when it can be: otherwise the
// table is read-only and the reason says what stands in the way. A table that cannot be
// written anyway does not look at it, unless it is gone. mdx: the one beside the table,
// empty when there is none.
Result<void> openIndex(Table::Impl& table, std::uint8_t indexFlag, const std::filesystem::path& mdx,
                       OpenReasons& reasons)
{
    if ((indexFlag & 0x01) == 0)
        return {};
    if (mdx.empty()) {
        const std::string name = productionIndexPath(table.realPath).filename().string();
        reasons.add(ReasonId::IndexMissing, {name}, englishText(ReasonId::IndexMissing, {name}));
        return {};
    }
    if (!table.writable || !table.readOnlyReasons.empty())
        return {};
    HV_TRY(index, mdx::IndexMaintenance::open(table, mdx));
    if (index.refused) {
        reasons.add(*index.refused);
        table.indexPath = mdx;
        table.refusedIndex = index.identity;
    } else {
        table.index = std::move(index.index);
    }
    return {};
}

// The indexes the table's .inf names must be kept too, or the table is read-only.
void openNamedIndexes(Table::Impl& table, std::uint8_t indexFlag, const std::filesystem::path& mdx,
                      OpenReasons& reasons)
{
    if (!table.writable)
        return;
    std::filesystem::path production;
    if ((indexFlag & 0x01) != 0)
        production = mdx.empty() ? productionIndexPath(table.realPath) : mdx;
    for (auto& reason : ndx::NamedIndexes::open(table, production))
        reasons.add(reason.id, reason.details, reason.text);
}

void noteUnknownFieldType(const std::vector<Field>& fields, OpenReasons& reasons)
{
    for (const auto& field : fields) {
        if (field.type == FieldType::Unknown) {
            const std::string letter(1, field.typeByte);
            reasons.add(ReasonId::UnknownFieldType, {field.name, letter},
                        "The field " + field.name + " has the type '" + letter +
                            "', which this program does not know.");
            return;
        }
    }
}

// The memo file, for a table with memo fields: missing or damaged, the table is read-only.
void openMemo(Table::Impl& table, OpenReasons& reasons)
{
    if (std::none_of(table.fields.begin(), table.fields.end(), [](const Field& f) { return f.isMemo(); }))
        return;
    const auto memoPath = findBeside(table.realPath, ".dbt");
    if (memoPath.empty()) {
        table.memoMissing = true;
        const std::string name = table.realPath.stem().string() + ".dbt";
        reasons.add(ReasonId::MemoMissing, {name}, "The memo file " + name + " is missing.");
        return;
    }
    auto memo = MemoFile::open(*table.fileSystem, memoPath, table.writable);
    if (!memo) {
        table.memoMissing = true;
        // A damaged memo file names the rule it breaks, with its values and byte.
        const Error& why = memo.error();
        if (why.code == ErrorCode::Damaged)
            reasons.add(why.id, why.details, why.message);
        else
            reasons.add(ReasonId::MemoUnreadable, {memoPath.filename().string()}, why.message);
        return;
    }
    if (memo->writeRefused)
        reasons.access(std::move(*memo->writeRefused));
    table.memo = std::move(*memo);
}

// The live records, found block by block as they are needed, or by the provider's pass
// (scanLive): nothing that grows with the table is read here. The first records' flags
// come with the header's read, so the first rows are known without reading more, and
// their cells are looked at.
void startLiveSet(Table::Impl& table, std::span<const std::uint8_t> head, const ParsedHeader& parsed,
                  OpenReasons& reasons)
{
    const Table::Impl* owner = &table;
    table.live = std::make_unique<LiveSet>(
        table.recordCount, [owner](std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& flags) {
            return readFlags(*owner, first, count, flags);
        });
    std::vector<std::uint8_t> firstFlags;
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(table.recordCount, LiveSet::kBlock); ++i) {
        const std::uint64_t at = table.recordOffset(i);
        if (at + table.header.recordLength > head.size())
            break;
        firstFlags.push_back(head[narrow<std::size_t>(at)]);
    }
    for (auto& found : examineFirstRecords(head, table.header, table.recordCount, parsed.fieldListEnd, table.fields,
                                           table.placedFields)) {
        const std::string text = englishText(found.id, found.details);
        if (found.makesReadOnly)
            reasons.add(found.id, std::move(found.details), text);
        else
            reasons.warn(found.id, std::move(found.details), text);
    }
    table.live->seed(std::move(firstFlags));
}

} // namespace

Result<std::unique_ptr<Table>> Table::open(const std::filesystem::path& path, const OpenOptions& options)
{
    bool writable = false;
    FileSystem& fs = fileSystemOr(options.fileSystem);
    std::optional<ReadOnlyReason> refused;
    HV_TRY(file, openFile(fs, path, !options.readOnly, writable, refused));
    // The files beside the table are those beside the file itself, not beside a link to it.
    const std::filesystem::path real = resolvedTablePath(path);
    // Before anything else is read: a change a cut left half done.
    auto journal = std::make_unique<Journal>(fs, real);
    const JournalLook journalLook = settleJournal(*journal, file, writable, path);

    HV_TRY(head, readHead(file));
    HV_TRY(parsed, parseHeader(path, head.bytes, head.fileSize));
    HV_TRY(page, chooseCodePage(options, real, parsed.info.languageDriver));

    auto impl = std::make_unique<Impl>(std::move(page));
    impl->file = std::move(file);
    impl->fileSystem = &fs;
    impl->writable = writable;
    impl->path = path;
    impl->realPath = real;
    impl->fileSizeAtOpen = head.fileSize;
    impl->header = parsed.info;
    impl->fields = std::move(parsed.fields);
    impl->journal = std::move(journal);
    for (std::size_t i = 0; i < impl->fields.size(); ++i)
        impl->codePage.decode(parsed.rawNames[i], impl->fields[i].name);

    // The reasons, in the order a reader meets them: how it was opened, the header, the
    // record count and the tail, the files beside the table, the first records.
    OpenReasons reasons(*impl);
    noteOpening(reasons, options, std::move(refused), journalLook, impl->journal->path());
    checkLayout(*impl, parsed, reasons);
    HV_TRY_VOID(countRecords(*impl, head.fileSize, reasons));
    if (parsed.transactionFlag != 0)
        reasons.add(ReasonId::IncompleteTransaction, {}, "An incomplete transaction is marked in the table's header.");
    // A file beside a link to the table that is not the one beside the table itself: one of
    // them belongs to another table, or is left from before the table moved.
    if (const auto other = besideLinkDiffers(fs, path, real)) {
        const std::vector<std::string> details{path.filename().string(), *other};
        reasons.add(ReasonId::BesideLinkDiffers, details, englishText(ReasonId::BesideLinkDiffers, details));
    }
    // The folder is looked through for the production index once, for both.
    const auto mdx = (parsed.indexFlag & 0x01) != 0 ? findBeside(real, ".mdx") : std::filesystem::path();
    HV_TRY_VOID(openIndex(*impl, parsed.indexFlag, mdx, reasons));
    openNamedIndexes(*impl, parsed.indexFlag, mdx, reasons);
    noteUnknownFieldType(impl->fields, reasons);
    openMemo(*impl, reasons);
    startLiveSet(*impl, head.bytes, parsed, reasons);
    return std::unique_ptr<Table>(new Table(std::move(impl)));
}

std::size_t Table::placedFields() const { return m_impl->placedFields; }
const std::filesystem::path& Table::path() const { return m_impl->path; }
const HeaderInfo& Table::header() const { return m_impl->header; }
const std::vector<Field>& Table::fields() const { return m_impl->fields; }
const CodePage& Table::codePage() const { return m_impl->codePage; }
MemoFlavour Table::memoFlavour() const { return m_impl->memo ? m_impl->memo->flavour : MemoFlavour::None; }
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

std::optional<std::uint32_t> Table::findLive(std::uint32_t liveIndex) const { return m_impl->live->find(liveIndex); }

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

Result<RecordBytes> Table::readRecordNow(std::uint32_t physical) const { return m_impl->readRecordDirect(physical); }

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

Result<std::uint32_t> Table::readRecords(std::uint32_t first, std::uint32_t count, std::vector<std::uint8_t>& out) const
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
