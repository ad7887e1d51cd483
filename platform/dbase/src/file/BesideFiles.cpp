/*
 * Finds the files that share a table's folder and base name, whatever the case of their names, and
 * checks whether a link to the table has different ones beside it. Lookups go through
 * findInFolder, where an empty path means nothing was found. besideLinkDiffers runs the same
 * lookup beside the given path and beside the real one, then compares file identities.
 */
#include "BesideFiles.h"

#include <algorithm>
#include <cctype>

#include "FileSystem.h"
#include "Journal.h"

namespace dbase {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The size test must come first: std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

} // namespace

std::filesystem::path findBeside(const std::filesystem::path& table, std::string_view extension)
{
    return findInFolder(table.parent_path(), table.stem().string() + std::string(extension));
}

std::filesystem::path findInFolder(const std::filesystem::path& where, std::string_view wanted)
{
    // A bare "t.dbf" has an empty parent path, which cannot be listed, so "." stands in.
    const std::filesystem::path folder = where.empty() ? std::filesystem::path(".") : where;
    std::error_code ec;
#ifndef _WIN32
    // On a file system that ignores case the exact name would be found whatever the file's
    // own name is; there the folder is read, so the name shown is the file's own.
    const auto exact = folder / std::string(wanted);
    if (std::filesystem::is_regular_file(exact, ec))
        return exact;
#endif
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        return {};
    for (const auto& entry : it) {
        std::error_code typeError;
        // A folder with the wanted name is passed over. Among names differing only in case, the
        // first one listed wins.
        if (equalsIgnoringCase(entry.path().filename().string(), wanted) && entry.is_regular_file(typeError))
            return entry.path();
    }
    return {};
}

std::filesystem::path resolvedTablePath(const std::filesystem::path& table)
{
#ifdef _WIN32
    return table;
#else
    std::error_code ec;
    auto real = std::filesystem::canonical(table, ec);
    // canonical fails when the table does not exist; the path then comes back as given.
    return ec ? table : real;
#endif
}

std::filesystem::path productionIndexPath(const std::filesystem::path& table)
{
    auto found = findBeside(table, ".mdx");
    if (!found.empty())
        return found;
    const std::string ext = table.extension().string();
    // ext[0] is the dot, so the first letter decides: "A.DBF" gives "A.MDX", "a.dbf" gives
    // "a.mdx".
    const bool upper = ext.size() > 1 && std::isupper(static_cast<unsigned char>(ext[1]));
    auto p = table;
    p.replace_extension(upper ? ".MDX" : ".mdx");
    return p;
}

std::optional<std::string> besideLinkDiffers(FileSystem& fs, const std::filesystem::path& given,
                                             const std::filesystem::path& real)
{
    std::error_code ec;
    // Normalising is purely lexical and follows no links, so a path through a link still differs
    // from real.
    const auto absolute = std::filesystem::absolute(given, ec).lexically_normal();
    if (ec || absolute == real)
        return std::nullopt;
    auto differs = [&](const std::filesystem::path& atLink, const std::filesystem::path& atTable) {
        if (atLink.empty())
            return false;
        auto a = fs.identityOf(atLink);
        if (!a)
            return false;
        if (atTable.empty())
            return true;
        auto b = fs.identityOf(atTable);
        // A file beside the link with no identifiable counterpart beside the table counts as
        // different.
        return !b || !a->sameFileAs(*b);
    };
    for (const char* ext : {".dbt", ".mdx", ".inf"}) {
        const auto atLink = findBeside(given, ext);
        if (differs(atLink, findBeside(real, ext)))
            return atLink.filename().string();
    }
    const auto journal = Journal::pathFor(given);
    if (std::filesystem::exists(journal, ec) && differs(journal, Journal::pathFor(real)))
        return journal.filename().string();
    return std::nullopt;
}

} // namespace dbase
