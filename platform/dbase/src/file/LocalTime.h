#pragma once
// The local calendar time of a moment (localtime_r is POSIX only; localtime_s is Windows').
#include <ctime>

namespace dbase {

inline std::tm localTime(std::time_t moment)
{
    std::tm local{};
#ifdef _WIN32
    ::localtime_s(&local, &moment);
#else
    ::localtime_r(&moment, &local);
#endif
    return local;
}

} // namespace dbase
