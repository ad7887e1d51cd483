/*
 * Answers a folder number by asking the latest installed provider, or the platform's own when none
 * is installed, and copies the path into the caller's buffer.
 */
#include "shell/SpecialFolder.h"

#include <algorithm>
#include <cstddef>

#ifdef _WIN32
#include "shell/WindowsSpecialFolderProvider.h"
#else
#include "shell/LinuxSpecialFolderProvider.h"
#endif

namespace shell {

namespace {

const SpecialFolderProvider* g_provider = nullptr;

} // namespace

const SpecialFolderProvider& platformProvider()
{
#ifdef _WIN32
    static const WindowsSpecialFolderProvider provider;
#else
    static const LinuxSpecialFolderProvider provider;
#endif
    return provider;
}

const SpecialFolderProvider& currentProvider() { return g_provider != nullptr ? *g_provider : platformProvider(); }

ScopedSpecialFolderProvider::ScopedSpecialFolderProvider(const SpecialFolderProvider& provider)
    : m_previous(g_provider)
{
    // Only the address is kept, so the provider must outlive this scope; nested scopes must end in
    // reverse order to restore correctly.
    g_provider = &provider;
}

ScopedSpecialFolderProvider::~ScopedSpecialFolderProvider() { g_provider = m_previous; }

bool SHGetSpecialFolderPathW(void* /*hwndOwner*/, char16_t* pszPath, int csidl, bool /*fCreate*/)
{
    const std::optional<std::u16string> path = currentProvider().folderPath(csidl);
    if (!path)
        return false;
    constexpr std::size_t capacity = MAX_PATH + 1;
    // An unknown number left the buffer untouched above; here it is cleared whole, so it must hold
    // MAX_PATH + 1 units.
    if (path->empty() || path->size() > MAX_PATH) {
        std::fill_n(pszPath, capacity, u'\0');
        return false;
    }
    std::copy(path->begin(), path->end(), pszPath);
    pszPath[path->size()] = u'\0';
    return true;
}

} // namespace shell
