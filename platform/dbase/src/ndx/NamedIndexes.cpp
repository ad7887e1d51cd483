/*
 * Finds a table's .inf, reads it, and sorts the names in it into index files and reasons to keep
 * the table read-only. lookAtInf drives this: no .inf gives an empty look, an unreadable one a
 * single refusal, and otherwise each name must pass as a plain file name before it is searched for
 * in the table's folder.
 */
#include "NamedIndexes.h"

#include "file/BesideFiles.h"
#include "file/FileSystem.h"
#include "dbase/Try.h"

namespace dbase::ndx {

ReadOnlyReason reasonOf(ReasonId id, std::vector<std::string> details, std::string_view why)
{
    // The text is made first, because the return below moves details away.
    std::string text = englishText(id, details);
    if (!why.empty())
        text += " (" + std::string(why) + ")";
    return {id, std::move(details), std::move(text)};
}

namespace {

// The .inf's bytes; a reason instead when it cannot be read whole.
Result<std::vector<std::uint8_t>> readInf(FileSystem& fs, const std::filesystem::path& inf)
{
    HV_TRY(file, fs.open(inf, OpenMode::Read));
    HV_TRY(size, file->size());
    // Checked before the buffer is allocated, so a huge file costs no memory.
    if (size > kMaxInfBytes)
        return fail(ErrorCode::Damaged, ReasonId::InfUnreadable,
                    "it is " + std::to_string(size) + " bytes long, more than the " + std::to_string(kMaxInfBytes) +
                        " bytes an .inf may take");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    HV_TRY(got, file->readAt(0, bytes.data(), bytes.size()));
    // A read may give fewer bytes than the size promised; the zeros left over must not reach the
    // parser.
    bytes.resize(got);
    return bytes;
}

} // namespace

ReadOnlyReason notKept(const std::filesystem::path& inf, std::string_view name, std::string_view why)
{
    return reasonOf(ReasonId::InfIndexNotKept, {inf.filename().string(), shownName(name)}, why);
}

InfLook lookAtInf(FileSystem& fs, const std::filesystem::path& realTable, const std::filesystem::path& productionIndex)
{
    InfLook look;
    look.inf = findBeside(realTable, ".inf");
    if (look.inf.empty())
        return look;
    const std::string infName = look.inf.filename().string();
    auto bytes = readInf(fs, look.inf);
    if (!bytes) {
        look.refused.push_back(reasonOf(ReasonId::InfUnreadable, {infName}, bytes.error().message));
        return look;
    }
    const std::filesystem::path folder = realTable.parent_path();
    for (InfEntry& entry : parseInf(*bytes)) {
        // Made before entry.name is moved into named below.
        const std::string shown = shownName(entry.name);
        if (!isPlainFileName(entry.name)) {
            look.refused.push_back(reasonOf(ReasonId::InfIndexName, {infName, shown}));
            continue;
        }
        NamedIndex named{entry.kind, std::move(entry.name), {}};
        named.path = findInFolder(folder, named.name);
        // Tested before the missing-file case, so an MDX line that names the production index adds
        // neither an index nor a refusal, whether or not the file was found.
        if (named.kind == InfIndexKind::Mdx && !productionIndex.empty() &&
            sameNameIgnoringCase(named.name, productionIndex.filename().string()))
            continue; // the production index, kept as the table's header says
        if (named.path.empty())
            look.refused.push_back(reasonOf(ReasonId::InfIndexMissing, {infName, shown}));
        else if (named.kind == InfIndexKind::Mdx)
            look.refused.push_back(notKept(look.inf, named.name, "a production index of another name"));
        // A missing index and a foreign .mdx are listed here as well as in refused, the missing
        // one with an empty path. An .ndx that was found gets no refusal at this point.
        look.indexes.push_back(std::move(named));
    }
    return look;
}

} // namespace dbase::ndx
