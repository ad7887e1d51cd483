#pragma once
#include <optional>
#include <string>

#include "shell/SpecialFolder.h"

namespace shell {

// Windows answers every folder number itself: the shell's SHGetSpecialFolderPathW.
class WindowsSpecialFolderProvider : public SpecialFolderProvider {
public:
    // nullopt when the shell does not know the number or has no such folder.
    std::optional<std::u16string> folderPath(int csidl) const override;
};

} // namespace shell
