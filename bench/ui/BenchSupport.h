#pragma once
// What the window and grid benchmarks share: the table size, memory readings, and timing.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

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

inline double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

inline double ratio(Clock::duration measured, Clock::duration baseline)
{
    return seconds(measured) / std::max(seconds(baseline), 1e-12);
}

} // namespace bench
