#pragma once
// UPPER() over the bytes of one code page: each character decoded, upper-cased (one
// character for one, so lengths stay), and encoded back; a character whose capital the page
// cannot hold stays as it is. Single-byte pages use a 256-byte table built once.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dbase/CodePage.h"

namespace dbase::mdx {

class CaseMap {
public:
    // Shared per code page; built on first use.
    static std::shared_ptr<const CaseMap> forPage(const CodePage& page);

    std::string upper(std::string_view bytes) const;

    explicit CaseMap(const CodePage& page);

private:
    CodePage m_page;
    bool m_singleByte = true;
    bool m_utf8 = false;
    std::array<std::uint8_t, 256> m_table{};
};

} // namespace dbase::mdx
