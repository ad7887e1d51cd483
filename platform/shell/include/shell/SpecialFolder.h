#pragma once
// The shell's folder lookup. The program asks for a folder by its shell number; where the
// answer comes from is the platform's business: one provider per process, which tests swap.
#include <optional>
#include <string>

namespace shell {

// Windows' own headers define both names as macros of the same values; where they are
// included first, the macros serve.
#ifndef CSIDL_PROGRAM_FILES_COMMON
// The machine-wide common files folder under the program files folder.
inline constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x2B;
#endif
#ifndef MAX_PATH
// Longest path the lookup hands out, in UTF-16 units, not counting the terminating NUL.
inline constexpr int MAX_PATH = 260;
#endif

// Answers a folder number with that folder's path (UTF-16, no trailing separator except
// for a root).
class SpecialFolderProvider {
public:
    virtual ~SpecialFolderProvider() = default;
    // nullopt when the number is not one this provider knows. An empty text means the
    // folder is known but cannot be expressed (the lookup then fails with a zeroed buffer).
    virtual std::optional<std::u16string> folderPath(int csidl) const = 0;
};

// The provider of this platform: on Linux, the common files folder is $CommonProgramFiles
// when it holds an absolute path, else /usr/local/share (unexpressible, so the lookup
// fails, when it holds a backslash or is not valid UTF-8); on Windows, the shell's own answer.
const SpecialFolderProvider& platformProvider();

// The provider the lookup uses now (the platform's unless a test installed another).
const SpecialFolderProvider& currentProvider();

// Installs a provider for the lifetime of this object, then puts the previous one back.
class ScopedSpecialFolderProvider {
public:
    explicit ScopedSpecialFolderProvider(const SpecialFolderProvider& provider);
    ~ScopedSpecialFolderProvider();
    ScopedSpecialFolderProvider(const ScopedSpecialFolderProvider&) = delete;
    ScopedSpecialFolderProvider& operator=(const ScopedSpecialFolderProvider&) = delete;

private:
    const SpecialFolderProvider* m_previous;
};

// Writes the path of folder csidl and a terminating NUL into pszPath, which must hold at
// least MAX_PATH + 1 units. Returns whether it did.
// - an unknown folder number: false, the buffer is left untouched;
// - a path of more than MAX_PATH units, or one that cannot be expressed: false, and the
//   first MAX_PATH + 1 units of the buffer are zeroed.
// hwndOwner is accepted for the shape of the call and not used; fCreate is not honoured:
// the folders this platform knows are the system's own, and the program never asks to
// create one.
bool SHGetSpecialFolderPathW(void* hwndOwner, char16_t* pszPath, int csidl, bool fCreate);

} // namespace shell
