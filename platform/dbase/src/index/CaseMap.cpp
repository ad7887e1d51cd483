#include "CaseMap.h"

#include <map>
#include <mutex>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace dbase::mdx {

namespace {

bool isMultiByte(const std::string& name)
{
    return name == "cp932" || name == "cp936" || name == "cp949" || name == "cp950" || name == "utf-8";
}

std::string utf8Of(UChar32 c)
{
    char buf[4];
    std::int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), n, 4, c, error);
    return error ? std::string() : std::string(buf, std::size_t(n));
}

// The only code point of a UTF-8 text, or -1.
UChar32 soleCodePoint(const std::string& s)
{
    std::int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), i, std::int32_t(s.size()), c);
    return i == std::int32_t(s.size()) ? c : -1;
}

} // namespace

CaseMap::CaseMap(const CodePage& page) : m_page(page)
{
    m_singleByte = !isMultiByte(page.name());
    m_utf8 = page.name() == "utf-8";
    for (int b = 0; b < 256; ++b)
        m_table[std::size_t(b)] = std::uint8_t(b);
    if (!m_singleByte)
        return;
    for (int b = 0; b < 256; ++b) {
        std::string text;
        if (!m_page.decode(std::string(1, char(b)), text))
            continue;
        const UChar32 c = soleCodePoint(text);
        if (c < 0)
            continue;
        const UChar32 up = u_toupper(c);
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
    std::int32_t i = 0;
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    while (i < std::int32_t(text.size())) {
        UChar32 c = 0;
        U8_NEXT(p, i, std::int32_t(text.size()), c);
        const UChar32 up = c >= 0 ? u_toupper(c) : c;
        std::string piece = up != c ? utf8Of(up) : utf8Of(c);
        if (up != c && !m_page.encode(piece))
            piece = utf8Of(c);
        upperText += piece;
    }
    auto encoded = m_page.encode(upperText);
    return encoded ? *encoded : out;
}

} // namespace dbase::mdx
