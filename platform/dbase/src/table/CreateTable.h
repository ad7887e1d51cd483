#pragma once
// Pieces of table creation that the writer shares: today's date in the header's form.
#include <cstdint>

namespace dbase {

struct HeaderDate {
    std::uint8_t year = 0; // years since 1900 (or the file's own convention)
    std::uint8_t month = 1;
    std::uint8_t day = 1;
};

// Today's local date as year - 1900, month, day.
HeaderDate todayForHeader();

} // namespace dbase
