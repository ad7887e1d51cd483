#pragma once
// How a fuzz input holds a table and its memo file: a 4-byte little-endian length, that many
// bytes of table file, and the rest as the memo file (none when empty).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
    const std::uint32_t n = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 |
                            std::uint32_t(data[2]) << 16 | std::uint32_t(data[3]) << 24;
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
    const auto n = std::uint32_t(table.size());
    for (int i = 0; i < 4; ++i)
        out[std::size_t(i)] = char(n >> (8 * i));
    out.append(table);
    out.append(memo);
    return out;
}

} // namespace fuzzinput
