#pragma once
// OLE DB connection strings: "keyword=value;keyword=value;...".
#include <optional>
#include <utility>
#include <vector>

#include "data/WideString.h"

namespace data {

class ConnectionString {
public:
    // Parses; throws EDatabaseError(MalformedConnectionString) naming the position.
    static ConnectionString parse(const WideString& text);

    // Value of a keyword (case-insensitive); the last occurrence counts.
    std::optional<WideString> value(const WideString& keyword) const;
    void set(const WideString& keyword, const WideString& value);
    const std::vector<std::pair<WideString, WideString>>& pairs() const { return m_pairs; }

    // "k=v;k=v;" with each value quoted only when it must be.
    WideString compose() const;
    // The form of one value inside a connection string: as it is, or quoted when it holds
    // ';', a quote, leading or trailing spaces, or starts with '='.
    static WideString quoteValue(const WideString& value);

private:
    std::vector<std::pair<WideString, WideString>> m_pairs; // keywords as written, trimmed
};

} // namespace data
