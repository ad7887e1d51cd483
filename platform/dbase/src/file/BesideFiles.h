#pragma once
// The files that belong to a table lie beside it under its name: its memo file (.dbt), its
// production index (.mdx), its code page (.cpg) and its journal. Beside the table file
// itself, that is: a table reached through a link has them beside the file the link leads to.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace dbase {

class FileSystem;

// The file of that extension beside a table, matched ignoring case ("HOLDINGS.DBT" for
// "holdings.dbf"); empty when there is none.
std::filesystem::path findBeside(const std::filesystem::path& table, std::string_view extension);
// The file of that name in folder, matched ignoring case; empty when there is none.
std::filesystem::path findInFolder(const std::filesystem::path& folder, std::string_view name);

// The table file itself, every link on the way resolved. The path as given when it cannot
// be resolved (and on Windows, where a table is not reached through links).
std::filesystem::path resolvedTablePath(const std::filesystem::path& table);

// Where the table's production index is, or would be written: the one beside it, else its
// name with .mdx (.MDX beside a table named in capitals).
std::filesystem::path productionIndexPath(const std::filesystem::path& table);

// A table opened through a link (given) that resolves to real: the name of a memo file,
// index or journal beside the link that is not the same file as the one beside the table
// itself, or has no counterpart there; nullopt when there is none (or no link).
std::optional<std::string> besideLinkDiffers(FileSystem& fs, const std::filesystem::path& given,
                                             const std::filesystem::path& real);

} // namespace dbase
