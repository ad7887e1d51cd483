#pragma once
// Parsing a table's header and field descriptors from untrusted bytes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dbase/Table.h"

namespace dbase {

struct ParsedHeader {
    HeaderInfo info;
    std::uint8_t transactionFlag = 0;
    std::uint8_t indexFlag = 0;
    // Descriptors with names as stored (not yet decoded: the code page may come from a .cpg).
    std::vector<Field> fields;
    std::vector<std::string> rawNames;
    // 1 + the sum of the field widths: what the descriptors say a record holds. Never more
    // than the header's record length (a shorter record is damage, refused here); a longer
    // one is left to the open to judge.
    std::uint64_t fieldsCover = 1;
    // The byte after the field list's end mark: where the records start unless the header
    // is padded.
    std::uint64_t fieldListEnd = 0;
};

// The version bytes of the dBASE III, IV and 5 layouts this program reads and writes.
bool isKnownVersion(std::uint8_t version);

// Refuses other table formats by their version byte before anything else.
Result<void> checkVersion(const std::filesystem::path& file, std::span<const std::uint8_t> head);

// The 32-byte header and the descriptors. bytes holds the file's first bytes (up to the
// header length, or all of a shorter file); fileSize is the file's size.
Result<ParsedHeader> parseHeader(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                                 std::uint64_t fileSize);

} // namespace dbase
