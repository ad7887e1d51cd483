#pragma once
// Conversion between a table's single- or multi-byte code page and UTF-8.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dbase/Error.h"

namespace dbase {

class CodePage {
public:
    // By name: "cp1252", "cp437", "cp932", "utf-8", "cp895", "cp620", ... (case-insensitive;
    // "1252" and "windows-1252" accepted too). Unknown names are an error.
    static Result<CodePage> byName(std::string_view name);
    // From the header's language-driver byte; 0 or an unknown byte gives the DOS code page of
    // the user's locale.
    static CodePage forLanguageDriver(std::uint8_t ldid);
    // The DOS code page of the user's locale (LC_ALL / LC_CTYPE / LANG; on Windows, when
    // none is set, the system's OEM code page).
    static CodePage forLocale();

    const std::string& name() const;

    // Appends the UTF-8 form of bytes to out. Bytes the page cannot map become U+FFFD and
    // make the function return false.
    bool decode(std::string_view bytes, std::string& out) const;
    // The page's bytes for UTF-8 text; an error (naming the character) when a character has
    // no byte in the page. Never substitutes.
    Result<std::string> encode(std::string_view utf8) const;

    CodePage(const CodePage&);
    CodePage& operator=(const CodePage&);
    CodePage(CodePage&&) noexcept;
    CodePage& operator=(CodePage&&) noexcept;
    ~CodePage();

    struct Impl;

private:
    explicit CodePage(std::shared_ptr<const Impl> impl);
    std::shared_ptr<const Impl> m_impl;
};

} // namespace dbase
