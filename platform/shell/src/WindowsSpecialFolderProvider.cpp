#include "shell/WindowsSpecialFolderProvider.h"

#include <windows.h>

#include <shlobj.h>

namespace shell {

std::optional<std::u16string> WindowsSpecialFolderProvider::folderPath(int csidl) const
{
    // The shell writes at most MAX_PATH units with the terminating NUL; one more guards it.
    wchar_t buffer[MAX_PATH + 1] = {};
    if (!::SHGetSpecialFolderPathW(nullptr, buffer, csidl, FALSE))
        return std::nullopt;
    buffer[MAX_PATH] = L'\0';
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return std::u16string(reinterpret_cast<const char16_t*>(buffer));
}

} // namespace shell
