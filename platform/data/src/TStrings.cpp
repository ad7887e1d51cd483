/*
 * Keeps a list of lines and calls an optional callback after each change.
 */
#include "data/TStrings.h"

namespace data {

void TStrings::Clear()
{
    m_lines.clear();
    if (m_onChange)
        m_onChange();
}

void TStrings::Add(const WideString& line)
{
    m_lines.push_back(line);
    if (m_onChange)
        m_onChange();
}

WideString TStrings::Text() const
{
    WideString text;
    for (const WideString& line : m_lines) {
        text += line;
        // The last line is terminated too: "a", "b" gives "a\r\nb\r\n".
        text += u"\r\n";
    }
    return text;
}

} // namespace data
