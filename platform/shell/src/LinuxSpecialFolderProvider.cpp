#include "shell/LinuxSpecialFolderProvider.h"

#include <cstdint>
#include <cstdlib>

namespace shell {

namespace {

// Strict UTF-8: overlong forms, surrogates and values past U+10FFFF are refused, because a
// path decoded with substitutions would name a different folder.
std::optional<std::u16string> decodeUtf8(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        std::uint32_t cp = 0;
        std::size_t extra = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            cp = lead & 0x1Fu;
            extra = 1;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            cp = lead & 0x0Fu;
            extra = 2;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            cp = lead & 0x07u;
            extra = 3;
            minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        if (bytes.size() - i - 1 < extra)
            return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<std::uint8_t>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (next & 0x3Fu);
        }
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return out;
}

} // namespace

std::u16string LinuxSpecialFolderProvider::commonFilesFolder(std::optional<std::string_view> variable)
{
    std::string_view path = "/usr/local/share";
    if (variable && !variable->empty() && variable->front() == '/')
        path = *variable;
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    // A backslash is an ordinary character of a Linux file name, but the folder goes on in
    // Windows form, where it separates: "/srv/a\b" would come to name /srv/a/b, another
    // folder. Such a folder cannot be expressed, as invalid UTF-8 cannot.
    if (path.find('\\') != std::string_view::npos)
        return std::u16string();
    return decodeUtf8(path).value_or(std::u16string());
}

std::optional<std::u16string> LinuxSpecialFolderProvider::folderPath(int csidl) const
{
    if (csidl != CSIDL_PROGRAM_FILES_COMMON)
        return std::nullopt;
    const char* value = std::getenv("CommonProgramFiles");
    return commonFilesFolder(value != nullptr ? std::optional<std::string_view>(value) : std::nullopt);
}

} // namespace shell
