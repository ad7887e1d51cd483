/*
 * Upper-cases text held in the bytes of one code page. The constructor picks one of two routes by
 * the page's name: a single-byte page gets a table worked out by decoding, raising and encoding
 * each byte value, while the others go through UTF-8 on each call to upper(). forPage() hands out
 * one shared, const instance per page name.
 */
#include "CaseMap.h"

#include <map>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <unicode/uchar.h>
#endif

#include "codepage/Utf8.h"

namespace dbase::mdx {

namespace {

bool isMultiByte(const std::string& name)
{
    return name == "cp932" || name == "cp936" || name == "cp949" || name == "cp950" || name == "utf-8";
}

using CodePoint = std::int32_t;

std::string utf8Of(CodePoint c)
{
    std::string out;
    utf8::append(out, char32_t(c));
    return out;
}

// The only code point of a UTF-8 text, or -1.
CodePoint soleCodePoint(const std::string& s)
{
    if (s.empty())
        return -1;
    std::size_t i = 0;
    const CodePoint c = utf8::next(s, i);
    return i == s.size() ? c : -1;
}

// The simple (one to one) upper case of a code point, as Unicode defines it.
CodePoint upperOf(CodePoint c)
{
#ifdef _WIN32
    // wchar_t has 16 bits here, so a code point past 0xFFFF would need two units; such characters
    // keep their case.
    if (c < 0 || c > 0xFFFF)
        return c;
    const wchar_t in = wchar_t(c);
    wchar_t out = 0;
    if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, nullptr, nullptr, 0) == 1)
        return CodePoint(out);
    return c;
#else
    return c < 0 ? c : CodePoint(u_toupper(UChar32(c)));
#endif
}

} // namespace

CaseMap::CaseMap(const CodePage& page)
    : m_page(page)
{
    m_singleByte = !isMultiByte(page.name());
    m_utf8 = page.name() == "utf-8";
    // Identity first: a byte keeps its own value if it does not decode to exactly one character,
    // has no other capital, or has a capital that the page cannot encode in one byte.
    for (int b = 0; b < 256; ++b)
        m_table[std::size_t(b)] = std::uint8_t(b);
    if (!m_singleByte)
        return;
    for (int b = 0; b < 256; ++b) {
        std::string text;
        if (!m_page.decode(std::string(1, char(b)), text))
            continue;
        const CodePoint c = soleCodePoint(text);
        if (c < 0)
            continue;
        const CodePoint up = upperOf(c);
        if (up == c)
            continue;
        auto encoded = m_page.encode(utf8Of(up));
        if (encoded && encoded->size() == 1)
            m_table[std::size_t(b)] = std::uint8_t((*encoded)[0]);
    }
}

std::shared_ptr<const CaseMap> CaseMap::forPage(const CodePage& page)
{
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const CaseMap>> maps;
    std::lock_guard lock(mutex);
    // The lock covers both lookup and building, so two threads asking first for the same page
    // cannot build it twice or disturb the map.
    auto& slot = maps[page.name()];
    if (!slot)
        slot = std::make_shared<const CaseMap>(page);
    return slot;
}

std::string CaseMap::upper(std::string_view bytes) const
{
    std::string out(bytes);
    if (m_singleByte) {
        for (char& ch : out)
            ch = char(m_table[static_cast<unsigned char>(ch)]);
        return out;
    }
    std::string text;
    if (!m_page.decode(bytes, text)) {
        // Bytes below 0x80 are never part of a longer character in UTF-8; in the DOS
        // double-byte pages they can be, so those stay as they are.
        if (m_utf8)
            for (char& ch : out)
                if (ch >= 'a' && ch <= 'z')
                    ch = char(ch - 'a' + 'A');
        return out;
    }
    std::string upperText;
    std::size_t i = 0;
    while (i < text.size()) {
        const CodePoint c = utf8::next(text, i);
        const CodePoint up = upperOf(c);
        std::string piece = up != c ? utf8Of(up) : utf8Of(c);
        // Each capital is tried alone, so one the page cannot hold falls back to the original
        // character here instead of making the encoding of the whole text fail below.
        if (up != c && !m_page.encode(piece))
            piece = utf8Of(c);
        upperText += piece;
    }
    auto encoded = m_page.encode(upperText);
    return encoded ? *encoded : out;
}

} // namespace dbase::mdx
