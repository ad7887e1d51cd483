#pragma once
// How a fuzz input holds a table and its memo file: a 4-byte little-endian length, that many
// bytes of table file, and the rest as the memo file (none when empty).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/LittleEndian.h"

namespace fuzzinput {

struct Files {
    std::string_view table;
    std::string_view memo;
    bool hasMemo = false;
};

inline Files split(const std::uint8_t* data, std::size_t size)
{
    Files f;
    if (size < 4) {
        f.table = {reinterpret_cast<const char*>(data), size};
        return f;
    }
    const std::uint32_t n = dbase::loadLe32(data);
    const std::size_t rest = size - 4;
    const std::size_t tableSize = n < rest ? n : rest;
    f.table = {reinterpret_cast<const char*>(data + 4), tableSize};
    f.memo = {reinterpret_cast<const char*>(data + 4 + tableSize), rest - tableSize};
    f.hasMemo = !f.memo.empty();
    return f;
}

inline std::string join(std::string_view table, std::string_view memo)
{
    std::string out(4, '\0');
    dbase::storeLe32(out.data(), std::uint32_t(table.size()));
    out.append(table);
    out.append(memo);
    return out;
}

} // namespace fuzzinput
