#pragma once
// What the window and grid benchmarks share: the table size, memory readings, and timing.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// HV_BENCH_ROWS, or ten million.
inline int rowsWanted()
{
    const char* text = std::getenv("HV_BENCH_ROWS");
    const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return n > 0 ? static_cast<int>(n) : 10'000'000;
}

// Kilobytes of a /proc/self/status line (VmRSS: now, VmHWM: peak).
inline long statusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    return 0;
}

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline double ratio(Clock::duration measured, Clock::duration baseline)
{
    return seconds(measured) / std::max(seconds(baseline), 1e-12);
}

// Writes a table of many rows in large blocks: the header's bytes, then each record as
// record(i, out) appends it, then the end-of-file mark.
template <class AppendRecord>
void writeBulkTable(const std::filesystem::path& path, const std::vector<std::uint8_t>& header, int rows,
                    AppendRecord&& record)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    std::string block;
    for (int i = 0; i < rows; ++i) {
        record(i, block);
        if (block.size() > (1u << 20)) {
            out.write(block.data(), std::streamsize(block.size()));
            block.clear();
        }
    }
    block.push_back('\x1A');
    out.write(block.data(), std::streamsize(block.size()));
}

} // namespace bench
