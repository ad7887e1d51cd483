/*
 * Checks, rebuilds and creates the .ndx indexes that a table's .inf names. A check walks an
 * index's tree into a list and merges it with the entries computed from the records, so
 * differences end up as counts in a report. Damage in one index goes into that index's report and
 * the next is still looked at, while other read errors end the whole call. A check compares
 * nothing under a hold but works from snapshots beside writers; a rebuild holds the table before
 * it looks at anything. Creation builds the .ndx first and names it in the .inf last.
 */
#include "dbase/SingleKeyIndex.h"

#include <algorithm>

#include "file/BesideFiles.h"
#include "file/FileSystem.h"
#include "file/LockProtocol.h"
#include "file/HeldTable.h"
#include "index/IndexSnapshot.h"
#include "NamedIndexes.h"
#include "NdxBuild.h"
#include "NdxTree.h"
#include "dbase/Table.h"
#include "dbase/Try.h"

namespace dbase {

namespace {

IndexProblem problemOf(const Error& e) { return {{}, e.id, e.message}; }

// The open table and what its .inf says, kept together so that the reports of one call rest on a
// single reading of the .inf.
struct Looked {
    std::unique_ptr<Table> table;
    ndx::InfLook inf;
};

Result<Looked> look(const std::filesystem::path& path)
{
    OpenOptions options;
    options.readOnly = true;
    HV_TRY(table, Table::open(path, options));
    // The .inf is looked up from the resolved path, not from the path as given.
    const auto real = resolvedTablePath(path);
    Looked l{std::move(table), ndx::lookAtInf(FileSystem::os(), real, {})};
    return l;
}

// The reports of the names the .inf may not hold, and of the .ndx files not there.
std::vector<NamedIndexReport> unusable(const ndx::InfLook& inf)
{
    std::vector<NamedIndexReport> out;
    for (const ReadOnlyReason& r : inf.refused) {
        if (r.id == ReasonId::InfIndexNotKept)
            continue; // an MDX line: the production index's own check says what it holds
        NamedIndexReport report;
        // The name is the second detail when there are two or more, as in the {"", name} that
        // createSingleKeyIndex gives with its refusal. A single detail is taken as the name
        // itself, and with none the report's name stays empty.
        report.name = r.details.size() > 1 ? r.details[1] : (r.details.empty() ? std::string() : r.details[0]);
        report.missing = r.id == ReasonId::InfIndexMissing;
        report.problems.push_back({{}, r.id, r.text});
        out.push_back(std::move(report));
    }
    return out;
}

// The problems of one .ndx against the table's records.
Result<std::vector<IndexProblem>> checkOne(const Table& table, const std::filesystem::path& path)
{
    HV_TRY(io, mdx::FileIndexIo::open(path, false));
    auto header = ndx::readHeader(*io);
    if (!header) {
        // A damaged header is a finding about this index; any other error means the check itself
        // could not be done and is passed up.
        if (header.error().code != ErrorCode::Damaged)
            return tl::unexpected(header.error());
        return std::vector<IndexProblem>{problemOf(header.error())};
    }
    // Without an expression that can be evaluated there is nothing to compare the tree with, so
    // the index gets this one problem and its tree is not walked.
    auto keys = ndx::NdxKeys::make(header->expression, table.fields(), table.codePage());
    if (!keys)
        return std::vector<IndexProblem>{
            {{},
             ReasonId::IndexExpression,
             "Its key \"" + ndx::shownName(header->expression) +
                 "\" is not an expression this program evaluates: " + keys.error().message}};
    std::vector<IndexProblem> problems;
    // Noted without returning, so that the walk below can still add damage in the tree to the same
    // report.
    if (keys->numeric() != header->numeric || keys->keyLength() != header->keyLength)
        problems.push_back(
            {{}, ReasonId::MdxKeyLength, "Its keys are not of the length or type its expression gives."});
    std::vector<ndx::NdxEntry> held;
    ndx::NdxTree tree(*io, *header, table.recordCount());
    auto walked = tree.walk([&](std::span<const std::uint8_t> key, std::uint32_t record) {
        held.push_back({ndx::Key(key.begin(), key.end()), record});
        // Bounds the memory that a tree with too many entries can take: for a table of 100 records
        // the walk goes on through the 101st entry and stops at the 102nd.
        return held.size() <= std::size_t(table.recordCount()) + 1;
    });
    if (!walked) {
        if (walked.error().code != ErrorCode::Damaged)
            return tl::unexpected(walked.error());
        problems.push_back(problemOf(walked.error()));
        return problems;
    }
    // Keys of another length or type would differ from the wanted ones throughout, so the counts
    // would say nothing.
    if (!problems.empty())
        return problems;
    // The walk found the held entries in order, from leaf to leaf.
    const bool numeric = header->numeric;
    HV_TRY(wanted, ndx::entriesOf(table, *keys, header->unique));
    std::size_t missing = 0, extra = 0;
    std::size_t i = 0, j = 0;
    // Key and record are compared together: the same key under another record is a different
    // entry, and a record whose key has changed counts once as missing and once as extra.
    auto less = [numeric](const ndx::NdxEntry& a, const ndx::NdxEntry& b) {
        return ndx::compareEntries(numeric, a.key, a.record, b.key, b.record) < 0;
    };
    // A merge of two lists that must both be in this order. Wanted A1, B2, C3 against held A1, C3,
    // D4: A1 matches, B2 comes before C3 and is missing, C3 matches, and D4 is left over as extra.
    // Each branch tests for the end of a list before it reads an entry there.
    while (i < wanted.size() || j < held.size()) {
        if (j == held.size() || (i < wanted.size() && less(wanted[i], held[j]))) {
            ++missing;
            ++i;
        } else if (i == wanted.size() || less(held[j], wanted[i])) {
            ++extra;
            ++j;
        } else {
            ++i;
            ++j;
        }
    }
    const std::string name = path.filename().string();
    if (missing > 0)
        problems.push_back({{},
                            ReasonId::MdxEntryMissing,
                            "The index " + name + " lacks " + std::to_string(missing) + " of the table's records."});
    if (extra > 0)
        problems.push_back(
            {{},
             ReasonId::MdxEntryExtra,
             "The index " + name + " holds " + std::to_string(extra) + " entries the table does not give it."});
    return problems;
}

// What every post changes (IndexSnapshot.h), and each .ndx's identity, size and header.
Result<mdx::IndexSnapshot> snapshot(const File& table, const std::filesystem::path& real, const ndx::InfLook& inf)
{
    HV_TRY(out, mdx::takeSnapshot(table, real, findBeside(real, ".mdx")));
    for (const ndx::NamedIndex& named : inf.indexes) {
        if (named.path.empty())
            continue;
        auto file = FileSystem::os().open(named.path, OpenMode::Read);
        if (!file) {
            // A file that cannot be opened still leaves a mark, so its coming or going between two
            // snapshots changes the bytes.
            out.bytes.push_back(0);
            continue;
        }
        HV_TRY(id, (*file)->identity());
        HV_TRY(size, (*file)->size());
        // Eight bytes for each number, lowest first: a size of 1024 gives 0, 4 and six zeros.
        for (const std::uint64_t v : {id.device, id.inode, size})
            for (int i = 0; i < 8; ++i)
                out.bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        std::vector<std::uint8_t> head(ndx::kBlockSize);
        HV_TRY(got, (*file)->readAt(0, head.data(), head.size()));
        // Only the bytes really read are added, so a file shorter than one block gives what it
        // has.
        out.bytes.insert(out.bytes.end(), head.begin(), head.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return out;
}

// A report for each index the .inf names that cannot be kept, then one for each .ndx that is
// kept, its problems filled by fill(path, problems).
template <typename Fill> Result<std::vector<NamedIndexReport>> reportEach(const Looked& looked, Fill fill)
{
    std::vector<NamedIndexReport> out = unusable(looked.inf);
    for (const ndx::NamedIndex& named : looked.inf.indexes) {
        if (named.kind != ndx::InfIndexKind::Ndx || named.path.empty())
            continue;
        NamedIndexReport report;
        report.name = named.path.filename().string();
        // An error from fill ends the loop and drops the reports already made; a problem that
        // should not stop the others must go into report.problems instead.
        HV_TRY_VOID(fill(named.path, report.problems));
        out.push_back(std::move(report));
    }
    return out;
}

// Opens the table and reads the .inf afresh at each call, so a repeated check does not carry over
// what an earlier one saw.
Result<std::vector<NamedIndexReport>> checkAll(const std::filesystem::path& path)
{
    HV_TRY(looked, look(path));
    return reportEach(looked,
                      [&](const std::filesystem::path& ndxPath, std::vector<IndexProblem>& problems) -> Result<void> {
                          HV_TRY(found, checkOne(*looked.table, ndxPath));
                          problems = std::move(found);
                          return {};
                      });
}

// Replaces the whole .inf through a new file beside it, so its old text stays in place until the
// new one is complete on disk.
Result<void> writeInf(const std::filesystem::path& table, const std::filesystem::path& inf,
                      const std::vector<ndx::InfEntry>& entries)
{
    std::string text = "[dBASE III]\r\n";
    // Each kind has its own count, and lines are numbered anew in list order: an NDX, an MDX and
    // an NDX entry become NDX1, MDX1 and NDX2.
    int ndx = 0, mdx = 0;
    for (const auto& e : entries)
        text += (e.kind == ndx::InfIndexKind::Ndx ? "NDX" + std::to_string(++ndx) : "MDX" + std::to_string(++mdx)) +
                "=" + e.name + "\r\n";
    auto temp = inf;
    temp += ".new";
    // The block below ends before the rename so that the new file is closed by then; a platform
    // may refuse to rename an open file.
    FileSystem& fs = FileSystem::os();
    {
        (void)fs.remove(temp);
        HV_TRY(file, fs.create(temp));
        // Done while the file is still empty, before any text is in it.
        fs.sharePermissions(permissionsModel(inf, table), temp);
        HV_TRY_VOID(file->writeAt(0, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
        // The text must reach the disk before the rename does, or a crash could leave the .inf's
        // name on an incomplete file.
        HV_TRY_VOID(file->sync());
    }
    HV_TRY_VOID(fs.rename(temp, inf));
    return fs.syncFolder(inf.parent_path());
}

} // namespace

Result<std::vector<NamedIndexReport>> checkNamedIndexes(const std::filesystem::path& path)
{
    // Beside writers, as the production index's check (IndexSnapshot.h), with each .ndx's
    // identity, size and header among the bytes every post changes.
    const auto real = resolvedTablePath(path);
    std::unique_ptr<File> handle;
    if (auto rw = FileSystem::os().open(real, OpenMode::ReadWrite))
        handle = std::move(*rw);
    else if (auto ro = FileSystem::os().open(real, OpenMode::Read))
        handle = std::move(*ro);
    if (!handle)
        return checkAll(path); // says what stands in the way
    // This look only decides which files the snapshot covers; checkAll takes its own.
    const ndx::InfLook inf = ndx::lookAtInf(FileSystem::os(), real, {});
    if (inf.indexes.empty())
        return checkAll(path);
    // The lambdas borrow handle, real and inf, which outlive the call. The check ignores the flag
    // it is given, and the last lambda supplies the error for indexes that keep changing.
    return mdx::checkBesideWriters<std::vector<NamedIndexReport>>(
        *handle, [&] { return snapshot(*handle, real, inf); }, [&](bool) { return checkAll(path); },
        [&]() -> Result<std::vector<NamedIndexReport>> {
            return fail(ErrorCode::Locked, ReasonId::IndexBusy,
                        "The indexes of " + path.filename().string() +
                            " are being changed by another program; try the check again in a moment.",
                        {path.filename().string()});
        });
}

Result<std::vector<NamedIndexReport>> rebuildNamedIndexes(const std::filesystem::path& path)
{
    // Taken before the look and kept until the return, so the .inf is read and every index built
    // under the same hold.
    HV_TRY(held, holdTable(resolvedTablePath(path)));
    HV_TRY(looked, look(path));
    return reportEach(
        looked, [&](const std::filesystem::path& ndxPath, std::vector<IndexProblem>& problems) -> Result<void> {
            HV_TRY(io, mdx::FileIndexIo::open(ndxPath, false));
            // Only the expression and the unique flag are needed from the old file, since the
            // entries are built again from the records.
            auto header = ndx::readDefinition(*io);
            // Closes the old file before buildNdxFile works on the same path.
            io.reset();
            if (!header) {
                if (header.error().code != ErrorCode::Damaged)
                    return tl::unexpected(header.error());
                problems.push_back(problemOf(header.error()));
            } else if (auto built = ndx::buildNdxFile(*looked.table, ndxPath, header->expression, header->unique);
                       !built) {
                // Unlike an error in reading the definition, a failed build is recorded whatever
                // its code, so the remaining indexes are still rebuilt.
                problems.push_back(problemOf(built.error()));
            }
            return {};
        });
}

Result<void> createSingleKeyIndex(const std::filesystem::path& path, const std::string& fileName,
                                  const std::string& expression, bool unique)
{
    // The name is joined to the table's folder below, so one that holds a path could lead out of
    // it.
    if (!ndx::isPlainFileName(fileName))
        return fail(ErrorCode::Io, ReasonId::InfIndexName,
                    "\"" + ndx::shownName(fileName) + "\" is not a file name beside the table.",
                    {std::string(), ndx::shownName(fileName)});
    OpenOptions options;
    options.readOnly = true;
    HV_TRY(table, Table::open(path, options));
    const auto real = resolvedTablePath(path);
    // Built before the .inf is touched: if this fails, the .inf does not come to name an index
    // that was not made.
    HV_TRY_VOID(ndx::buildNdxFile(*table, real.parent_path() / fileName, expression, unique));
    auto inf = findBeside(real, ".inf");
    std::vector<ndx::InfEntry> entries;
    if (!inf.empty()) {
        HV_TRY(file, FileSystem::os().open(inf, OpenMode::Read));
        HV_TRY(size, file->size());
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size, ndx::kMaxInfBytes)));
        HV_TRY(got, file->readAt(0, bytes.data(), bytes.size()));
        bytes.resize(got);
        entries = ndx::parseInf(bytes);
    } else {
        const std::string ext = real.extension().string();
        // A new .inf follows the first letter of the table's extension, which comes after the dot:
        // .DBF gives .INF and .dbf gives .inf. A table without an extension gets .inf.
        const bool upper = ext.size() > 1 && ext[1] >= 'A' && ext[1] <= 'Z';
        inf = real;
        inf.replace_extension(upper ? ".INF" : ".inf");
    }
    // A name already listed, in whatever case, is not added again: with CUST.NDX there, cust.ndx
    // adds no second line.
    if (std::none_of(entries.begin(), entries.end(),
                     [&](const ndx::InfEntry& e) { return ndx::sameNameIgnoringCase(e.name, fileName); }))
        entries.push_back({ndx::InfIndexKind::Ndx, fileName, 0});
    return writeInf(real, inf, entries);
}

} // namespace dbase
