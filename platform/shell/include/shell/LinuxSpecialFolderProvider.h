#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "shell/SpecialFolder.h"

namespace shell {

// Linux has no shell folder numbers; the common files folder comes from the variable that
// Windows itself gives this folder, CommonProgramFiles, when it holds an absolute path, and
// is otherwise /usr/local/share, the machine-wide folder for data of locally installed
// programs.
class LinuxSpecialFolderProvider : public SpecialFolderProvider {
public:
    std::optional<std::u16string> folderPath(int csidl) const override;

    // The folder for a value of CommonProgramFiles (nullopt when it is not set): trailing
    // slashes dropped except for the root; empty when the value is not valid UTF-8, since
    // any replacement would name another folder, and empty when it holds a backslash, which
    // the Windows-form paths built on this folder would take for a separator.
    static std::u16string commonFilesFolder(std::optional<std::string_view> variable);
};

} // namespace shell
