#pragma once
#include <functional>
#include <vector>

#include "data/WideString.h"

namespace data {

// A list of text lines; every change is reported to its owner.
class TStrings {
public:
    explicit TStrings(std::function<void()> onChange = {})
        : m_onChange(std::move(onChange))
    {
    }

    void Clear();
    void Add(const WideString& line);
    int Count() const { return static_cast<int>(m_lines.size()); }
    const WideString& operator[](int index) const { return m_lines.at(static_cast<std::size_t>(index)); }
    // All lines, each followed by CR LF.
    WideString Text() const;

private:
    std::vector<WideString> m_lines;
    std::function<void()> m_onChange;
};

} // namespace data
