#include "dbase/ProductionIndex.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "file/BesideFiles.h"
#include "file/FileLock.h"
#include "file/HeldTable.h"
#include "file/Journal.h"
#include "file/FileSystem.h"
#include "file/FileHandle.h"
#include "read/MemoFile.h"
#include "EntrySort.h"
#include "KeyCollect.h"
#include "IndexBuild.h"
#include "IndexMaintenance.h"
#include "IndexOpenChecks.h"
#include "IndexSnapshot.h"
#include "MdxFile.h"
#include "PageStore.h"
#include "TagKeys.h"
#include "TagWalk.h"
#include "dbase/FileLayout.h"
#include "dbase/Table.h"
#include "dbase/Try.h"
#include "dbase/UsableCpus.h"

namespace dbase {

namespace {

using namespace mdx;

// Limits the entry differences listed for one tag, so that a badly outdated tag does not flood the
// result; the rest are only counted.
constexpr std::size_t kProblemsPerTag = 20;
// Records fetched in one read: a table of 10000 is read as 4096, 4096 and 1808.
constexpr std::uint32_t kChunk = 4096;

Result<std::unique_ptr<Table>> openTable(const std::filesystem::path& table)
{
    OpenOptions options;
    options.readOnly = true;
    return Table::open(table, options);
}

// Every tag's entries as the table's records give them, sorted in the tag's order.
Result<void> collectEntries(const Table& table, const std::vector<const TagKeys*>& keys,
                            std::vector<SortedEntries>& out)
{
    // out runs parallel to keys. A null pointer in keys stands for a tag whose keys cannot be
    // computed, and its slot stays empty.
    out.assign(keys.size(), {});
    const std::uint32_t count = table.recordCount();
    // Every record gives a key but where a FOR clause leaves it out: room for all at once.
    for (std::size_t t = 0; t < keys.size(); ++t) {
        if (!keys[t])
            continue;
        out[t].keys.reserve(std::size_t(count) * keys[t]->keyLength());
        out[t].records.reserve(count);
    }
    const std::size_t recLen = table.header().recordLength;
    std::vector<std::uint8_t> buffer;
    for (std::uint32_t first = 0; first < count; first += kChunk) {
        const std::uint32_t want = std::min(kChunk, count - first);
        HV_TRY(got, table.readRecords(first, want, buffer));
        for (std::uint32_t i = 0; i < got; ++i) {
            const std::span<const std::uint8_t> record(buffer.data() + std::size_t(i) * recLen, recLen);
            for (std::size_t t = 0; t < keys.size(); ++t) {
                if (!keys[t])
                    continue;
                // The record number is added only when a key was, so entry i's key stays at i *
                // keyLength. Record numbers start at 1: the first record of the second chunk is
                // 4096 + 0 + 1 = 4097.
                if (keys[t]->appendKeyTo(record, out[t].keys))
                    out[t].records.push_back(first + i + 1);
            }
        }
        // A short read ends the scan without an error; the entries then cover the records that
        // were read.
        if (got < want)
            break;
    }
    return {};
}

// Writes the index to a new file beside the final one and moves it into place.
Result<void> writeIndexFile(const std::filesystem::path& table, const std::filesystem::path& target,
                            const std::string& tableName, const std::vector<TagDefinition>& defs,
                            const std::vector<EntrySource*>& sources)
{
    auto temp = target;
    temp += ".new";
    HV_TRY(io, FileIndexIo::create(temp));
    FileSystem::os().sharePermissions(permissionsModel(target, table), temp);
    if (auto w = writeIndex(*io, tableName, defs, sources, usableCpus()); !w) {
        std::error_code ec;
        std::filesystem::remove(temp, ec);
        return w;
    }
    io.reset();
    FileSystem& fs = FileSystem::os();
    if (auto moved = fs.rename(temp, target); !moved) {
        (void)fs.remove(temp);
        return moved;
    }
    return fs.syncFolder(target.parent_path());
}

// What the sort of a new index's entries may hold in memory, all tags together: past it,
// sorted runs go to scratch files beside the index and are merged as the tree is written,
// so a table of any size takes about this much.
constexpr std::size_t kSortBytes = 64 << 20;

// Writes a new index of these tags over the table's records at target.
Result<void> buildIndexFile(const Table& table, const std::filesystem::path& target, const std::string& tableName,
                            const std::vector<TagDefinition>& defs)
{
    std::vector<TagKeys> keys;
    keys.reserve(defs.size());
    for (const TagDefinition& d : defs) {
        HV_TRY(k, TagKeys::make(d.keyExpression, d.forExpression, d.keyType, d.keyLength, table.fields(),
                                table.codePage()));
        keys.push_back(std::move(k));
    }
    const std::uint32_t count = table.recordCount();
    std::vector<std::unique_ptr<EntrySorter>> sorters;
    std::vector<EntrySource*> sources;
    for (std::size_t t = 0; t < defs.size(); ++t) {
        // An entry takes its key and record twice (the run filling and the run being written)
        // and two sort items while its run is sorted.
        const std::size_t perEntry = 2 * (defs[t].keyLength + 4) + 2 * sizeof(SortItem);
        const std::size_t runEntries = std::max<std::size_t>(4096, kSortBytes / defs.size() / perEntry);
        auto scratch = target;
        scratch += ".sort" + std::to_string(t + 1);
        sorters.push_back(std::make_unique<EntrySorter>(defs[t], runEntries, scratch));
        sorters.back()->reserve(std::min<std::size_t>(count, runEntries));
        sources.push_back(sorters.back().get());
    }
    HV_TRY_VOID(collectKeys(table, keys, sorters, usableCpus()));
    for (auto& s : sorters)
        HV_TRY_VOID(s->finish());
    return writeIndexFile(table.path(), target, tableName, defs, sources);
}

// Changes the single flag byte in place and syncs it. The caller does this last, so the table does
// not announce an index before the index is there.
Result<void> setIndexFlag(const std::filesystem::path& table)
{
    HV_TRY(file, FileSystem::os().open(table, OpenMode::ReadWrite));
    const std::uint8_t one = 1;
    auto w = file->writeAt(layout::kIndexFlag, std::span(&one, 1));
    if (w)
        w = file->sync();
    return w;
}

// The production index beside a table, which check and rebuild need.
Result<std::filesystem::path> indexBeside(const std::filesystem::path& tablePath)
{
    auto found = findBeside(resolvedTablePath(tablePath), ".mdx");
    if (found.empty())
        return fail(ErrorCode::NotFound, ReasonId::NoIndex,
                    "The table " + tablePath.filename().string() + " has no production index beside it.",
                    {tablePath.filename().string()});
    return found;
}

} // namespace

namespace {

// A post cut off before it was done: table and index may each hold part of it until the
// next open of the table for writing settles it. journalHeld: this process holds the
// journal lock (so a pending record is one a cut left, whatever the lock says).
Result<void> noteCutOff(const std::filesystem::path& tablePath, const Table& table, bool journalHeld,
                        std::vector<IndexProblem>& problems)
{
    if (!journalHeld) {
        for (const FileNotice& notice : table.fileNotices())
            if (notice.id == ReasonId::ChangeCutOff)
                problems.push_back({"", notice.id, notice.text});
        return {};
    }
    Journal journal(FileSystem::os(), resolvedTablePath(tablePath));
    HV_TRY(pending, journal.pending());
    if (pending) {
        const std::vector<std::string> details{journal.path().filename().string()};
        problems.push_back({"", ReasonId::ChangeCutOff, englishText(ReasonId::ChangeCutOff, details)});
    }
    return {};
}

// An index whose header names another table.
void noteOtherTable(const MdxFile& file, const Table& table, const std::filesystem::path& tablePath,
                    const std::filesystem::path& mdxPath, std::vector<IndexProblem>& problems)
{
    const std::string named = indexedTableName(file, table.codePage());
    if (namesTable(named, resolvedTablePath(tablePath).stem().string()))
        return;
    const std::vector<std::string> details{mdxPath.filename().string(), named.substr(0, named.find('\n'))};
    problems.push_back({"", ReasonId::MdxOtherTable, englishText(ReasonId::MdxOtherTable, details)});
}

// Who holds each node page: a tag's name, or "(free)" for the free chain's pages.
using PageOwners = std::map<std::uint32_t, std::string>;

PageOwners freePages(const MdxPageStore& store, std::vector<IndexProblem>& problems)
{
    PageOwners owners;
    auto chain = store.freeChain();
    if (!chain) {
        problems.push_back({"", chain.error().id, chain.error().message});
        return owners;
    }
    for (std::uint32_t page : *chain)
        owners[page] = "(free)";
    return owners;
}

// Each tag's keys as the table gives them; none for a tag whose expressions we do not
// evaluate (a problem says so).
std::vector<std::optional<TagKeys>> tableKeys(const MdxFile& file, const Table& table,
                                              std::vector<IndexProblem>& problems)
{
    std::vector<std::optional<TagKeys>> keys;
    for (const Tag& tag : file.tags()) {
        auto tagKeys = TagKeys::forTag(tag, table.fields(), table.codePage());
        if (!tagKeys) {
            problems.push_back({tag.name, tagKeys.error().id, tagKeys.error().message});
            keys.emplace_back();
        } else {
            keys.emplace_back(std::move(*tagKeys));
        }
    }
    return keys;
}

// A tag's tree walked: its pages its own, its leaf links and separators as its header and
// nodes say, its records in the table. The entries it holds go to walked; false when the
// walk could not finish.
bool checkTree(const MdxFile& file, MdxPageStore& store, const Tag& tag, const Table& table, PageOwners& owners,
               SortedEntries& walked, std::vector<IndexProblem>& problems)
{
    bool beyond = false;
    auto stats = walkTag(file, store, tag, [&](std::span<const std::uint8_t> key, std::uint32_t record) {
        walked.keys.insert(walked.keys.end(), key.begin(), key.end());
        walked.records.push_back(record);
        beyond = beyond || record > table.recordCount();
        return true;
    });
    if (!stats) {
        problems.push_back({tag.name, stats.error().id, stats.error().message});
        return false;
    }
    for (std::uint32_t page : stats->pages) {
        auto [it, added] = owners.emplace(page, tag.name);
        if (!added)
            problems.push_back({tag.name, ReasonId::MdxNodeShared,
                                "Page " + std::to_string(page) + " of tag " + tag.name + " also belongs to " +
                                    (it->second == "(free)" ? std::string("the free chain") : "tag " + it->second) +
                                    "."});
    }
    if (stats->firstLeaf != tag.firstLeaf || stats->lastLeaf != tag.lastLeaf)
        problems.push_back({tag.name, ReasonId::MdxLeafLinks,
                            "The header of tag " + tag.name + " names leaves " + std::to_string(tag.firstLeaf) +
                                " and " + std::to_string(tag.lastLeaf) + " as its first and last, but they are " +
                                std::to_string(stats->firstLeaf) + " and " + std::to_string(stats->lastLeaf) + "."});
    if (stats->inexactSeparators > 0)
        problems.push_back({tag.name, ReasonId::MdxSeparator,
                            std::to_string(stats->inexactSeparators) + " interior keys of tag " + tag.name +
                                " are not the last key of their child."});
    if (beyond)
        problems.push_back(
            {tag.name, ReasonId::MdxRecordNumber,
             "Tag " + tag.name + " points past the table's " + std::to_string(table.recordCount()) + " records."});
    return true;
}

// The entries the table gives a tag (want, sorted here) against those its tree holds
// (walked, in the tree's order): each one missing or extra, up to kProblemsPerTag of them.
void compareEntries(const Tag& tag, SortedEntries& want, const SortedEntries& walked,
                    std::vector<IndexProblem>& problems)
{
    sortEntries(want, tag.keyLength, tag.keyType, tag.descending, tag.unique);
    const KeyOrder order = tag.order();
    const std::size_t keyLength = tag.keyLength;
    const auto keyAt = [keyLength](const SortedEntries& entries, std::size_t i) {
        return std::span(entries.keys.data() + i * keyLength, keyLength);
    };
    std::size_t reported = 0, more = 0;
    const auto report = [&](ReasonId rule, std::string text) {
        if (reported < kProblemsPerTag) {
            problems.push_back({tag.name, rule, std::move(text)});
            ++reported;
        } else {
            ++more;
        }
    };
    std::size_t wanted = 0, held = 0;
    while (wanted < want.records.size() || held < walked.records.size()) {
        int c = 0;
        if (wanted == want.records.size())
            c = 1;
        else if (held == walked.records.size())
            c = -1;
        else
            c = order.compare(keyAt(want, wanted), want.records[wanted], keyAt(walked, held), walked.records[held]);
        if (c == 0) {
            ++wanted;
            ++held;
        } else if (c < 0) {
            report(ReasonId::MdxEntryMissing, "Tag " + tag.name + " lacks record " +
                                                  std::to_string(want.records[wanted]) + " under " +
                                                  describeKey(tag.keyType, keyAt(want, wanted)) + ".");
            ++wanted;
        } else {
            report(ReasonId::MdxEntryExtra,
                   "Tag " + tag.name + " holds record " + std::to_string(walked.records[held]) + " under " +
                       describeKey(tag.keyType, keyAt(walked, held)) + ", which the table does not give it.");
            ++held;
        }
    }
    if (more > 0)
        problems.push_back({tag.name, ReasonId::MdxEntryMissing,
                            "... and " + std::to_string(more) + " more differences in tag " + tag.name + "."});
}

// One check, as checkProductionIndex says; journalHeld: as noteCutOff.
Result<std::vector<IndexProblem>> checkOnce(const std::filesystem::path& tablePath, bool journalHeld)
{
    HV_TRY(table, openTable(tablePath));
    HV_TRY(mdxPath, indexBeside(tablePath));
    HV_TRY(io, FileIndexIo::open(mdxPath, false));
    std::vector<IndexProblem> problems;
    HV_TRY_VOID(noteCutOff(tablePath, *table, journalHeld, problems));
    auto file = MdxFile::read(*io);
    if (!file) {
        if (file.error().code != ErrorCode::Damaged)
            return tl::unexpected(file.error());
        problems.push_back({"", file.error().id, file.error().message});
        return problems;
    }
    noteOtherTable(*file, *table, tablePath, mdxPath, problems);
    MdxPageStore store(*file);
    PageOwners owners = freePages(store, problems);

    const auto keys = tableKeys(*file, *table, problems);
    std::vector<const TagKeys*> keysOrNone;
    for (const auto& tagKeys : keys)
        keysOrNone.push_back(tagKeys ? &*tagKeys : nullptr);
    std::vector<SortedEntries> expected;
    HV_TRY_VOID(collectEntries(*table, keysOrNone, expected));

    for (std::size_t tag = 0; tag < file->tags().size(); ++tag) {
        SortedEntries walked;
        if (checkTree(*file, store, file->tags()[tag], *table, owners, walked, problems) && keys[tag])
            compareEntries(file->tags()[tag], expected[tag], walked, problems);
    }
    return problems;
}

} // namespace

Result<std::vector<IndexProblem>> checkProductionIndex(const std::filesystem::path& tablePath)
{
    // Beside writers: a check reads without the lock, and takes what it read for one state of
    // the files only when the bytes every post changes were the same before and after it, and
    // no post was under way at either look (IndexSnapshot.h).
    const auto real = resolvedTablePath(tablePath);
    const auto mdxPath = findBeside(real, ".mdx");
    std::unique_ptr<File> handle;
    if (auto rw = FileSystem::os().open(real, OpenMode::ReadWrite))
        handle = std::move(*rw);
    else if (auto ro = FileSystem::os().open(real, OpenMode::Read))
        handle = std::move(*ro);
    if (!handle || mdxPath.empty())
        return checkOnce(tablePath, false); // says what stands in the way
    return checkBesideWriters<std::vector<IndexProblem>>(
        *handle, [&] { return takeSnapshot(*handle, real, mdxPath); },
        [&](bool underLock) { return checkOnce(tablePath, underLock); },
        [&]() -> Result<std::vector<IndexProblem>> {
            const std::string name = mdxPath.filename().string();
            return fail(ErrorCode::Locked, ReasonId::IndexBusy,
                        "The index " + name + " is being changed by another program; try the check again in a moment.",
                        {name});
        });
}

namespace {

bool saysIndexIsMissing(const Table& table)
{
    return std::any_of(table.fileNotices().begin(), table.fileNotices().end(),
                       [](const FileNotice& n) { return n.id == ReasonId::IndexMissing; });
}

// The tags to build: each stored definition, its key's type and length from its expression.
Result<std::vector<TagDefinition>> definitionsToBuild(const std::vector<StoredTagDefinition>& stored,
                                                      const Table& table)
{
    std::vector<TagDefinition> defs;
    for (const StoredTagDefinition& s : stored) {
        auto e = Expression::parse(s.keyExpression, table.fields());
        auto shape = e ? keyShapeOf(*e) : tl::unexpected(e.error());
        if (!shape) {
            Error why = shape.error();
            why.message = "The index tag " + s.name + " cannot be rebuilt: " + why.message;
            return tl::unexpected(std::move(why));
        }
        TagDefinition d;
        d.name = s.name;
        d.keyExpression = s.keyExpression;
        d.forExpression = s.forExpression;
        d.keyType = shape->first;
        d.keyLength = shape->second;
        d.descending = s.descending;
        d.unique = s.unique;
        d.fieldKey = e->isField();
        defs.push_back(std::move(d));
    }
    return defs;
}

} // namespace

Result<void> rebuildProductionIndex(const std::filesystem::path& tablePath)
{
    const auto real = resolvedTablePath(tablePath);
    HV_TRY(held, holdTable(real));
    HV_TRY(table, openTable(tablePath));
    const auto mdxPath = findBeside(real, ".mdx");
    if (mdxPath.empty()) {
        const std::string name = tablePath.filename().string();
        if (saysIndexIsMissing(*table))
            return fail(ErrorCode::NotFound, ReasonId::IndexMissing,
                        "The table " + name + " says it has a production index, but " +
                            productionIndexPath(real).filename().string() +
                            " is missing, and the definitions of its tags are nowhere else; with --drop, "
                            "the rebuild clears the table's index flag instead.",
                        {productionIndexPath(real).filename().string()});
        return fail(ErrorCode::NotFound, ReasonId::NoIndex, "The table " + name + " has no production index beside it.",
                    {name});
    }
    std::vector<StoredTagDefinition> stored;
    {
        HV_TRY(io, FileIndexIo::open(mdxPath, false));
        auto read = readTagDefinitions(*io);
        if (!read) {
            Error why = read.error();
            why.message = "The index cannot be rebuilt, since a tag's definition cannot be read: " + why.message;
            return tl::unexpected(std::move(why));
        }
        stored = std::move(*read);
    }
    HV_TRY(defs, definitionsToBuild(stored, *table));
    HV_TRY_VOID(buildIndexFile(*table, mdxPath, real.stem().string(), defs));
    return {};
}

Result<bool> dropMissingProductionIndex(const std::filesystem::path& tablePath)
{
    const auto real = resolvedTablePath(tablePath);
    HV_TRY(held, holdTable(real));
    if (!held.handle)
        return fail(ErrorCode::ReadOnly, ReasonId::NoWritePermission,
                    "The table " + tablePath.filename().string() + " cannot be written, so its index flag stays.",
                    {tablePath.filename().string()});
    if (!findBeside(real, ".mdx").empty())
        return false;
    std::uint8_t flag = 0;
    HV_TRY(got, held.handle->readAt(layout::kIndexFlag, &flag, 1));
    if (got != 1 || (flag & 0x01) == 0)
        return false;
    const std::uint8_t cleared = std::uint8_t(flag & ~0x01);
    HV_TRY_VOID(held.handle->writeAt(layout::kIndexFlag, std::span(&cleared, 1)));
    HV_TRY_VOID(held.handle->sync());
    return true;
}

Result<void> createProductionIndex(const std::filesystem::path& tablePath, const std::vector<IndexTagSpec>& tags)
{
    HV_TRY(table, openTable(tablePath));
    std::vector<TagDefinition> defs;
    std::set<std::string> names;
    for (const IndexTagSpec& s : tags) {
        std::string upperName;
        for (char c : s.name)
            upperName += char(std::toupper(static_cast<unsigned char>(c)));
        if (!names.insert(upperName).second)
            return fail(ErrorCode::ValueRefused, ReasonId::IndexDefinition, "Two tags are named " + s.name + ".");
        HV_TRY(e, Expression::parse(s.keyExpression, table->fields()));
        HV_TRY(shape, keyShapeOf(e));
        TagDefinition d;
        d.name = upperName;
        d.keyExpression = s.keyExpression;
        d.forExpression = s.forExpression;
        d.keyType = shape.first;
        d.keyLength = shape.second;
        d.descending = s.descending;
        d.unique = s.unique;
        d.fieldKey = e.isField();
        defs.push_back(std::move(d));
    }
    const auto real = resolvedTablePath(tablePath);
    const auto mdxPath = productionIndexPath(real);
    HV_TRY_VOID(buildIndexFile(*table, mdxPath, real.stem().string(), defs));
    table.reset();
    return setIndexFlag(tablePath);
}

} // namespace dbase
