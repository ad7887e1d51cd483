#pragma once
// The common files folder the program will look in, made ready for one test: its
// "Merivane Shared/Data" folder exists and is empty, and goes when the test ends.
//
// On Linux the shell's answer is $CommonProgramFiles, so the test points it at a temporary
// folder. On Windows the answer is the system's own and cannot be pointed anywhere: the data
// folder is made under the real common files folder (a Wine prefix's when run under Wine),
// and a shared data folder the machine already has is never touched.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include <QTemporaryDir>

#include "TestPlatform.h"
#include "shell/SpecialFolder.h"

namespace hv::test {

class CommonFilesFolder {
public:
    CommonFilesFolder()
    {
#ifdef _WIN32
        char16_t buffer[shell::MAX_PATH + 1] = {};
        if (!shell::SHGetSpecialFolderPathW(nullptr, buffer, shell::CSIDL_PROGRAM_FILES_COMMON, false)) {
            m_whyNot = "the shell does not answer the common files folder";
            return;
        }
        m_root = std::filesystem::path(std::u16string(buffer));
        m_shared = m_root / "Merivane Shared";
        std::error_code ec;
        if (std::filesystem::exists(m_shared, ec) && !std::filesystem::exists(m_shared / kMark, ec)) {
            m_whyNot = "this machine has a shared data folder of its own: " + m_shared.string();
            return;
        }
        removeTree(m_shared);
        std::filesystem::create_directories(m_shared / "Data", ec);
        std::ofstream(m_shared / kMark) << "made by a test; removed when it ends\n";
        m_owned = !ec;
        if (!m_owned)
            m_whyNot = "cannot make " + (m_shared / "Data").string() + ": " + ec.message();
#else
        if (!m_dir.isValid()) {
            m_whyNot = "cannot make a temporary folder";
            return;
        }
        m_root = std::filesystem::path(m_dir.path().toStdString());
        m_shared = m_root / "Merivane Shared";
        std::filesystem::create_directories(m_shared / "Data");
        if (const char* previous = std::getenv("CommonProgramFiles"))
            m_previous = previous;
        setEnv("CommonProgramFiles", m_root.c_str());
        m_owned = true;
#endif
    }

    ~CommonFilesFolder()
    {
#ifdef _WIN32
        if (m_owned)
            removeTree(m_shared);
#else
        if (!m_owned)
            return;
        if (m_previous)
            setEnv("CommonProgramFiles", m_previous->c_str());
        else
            unsetEnv("CommonProgramFiles");
#endif
    }

    CommonFilesFolder(const CommonFilesFolder&) = delete;
    CommonFilesFolder& operator=(const CommonFilesFolder&) = delete;

    bool usable() const { return m_owned; }
    const std::string& whyNot() const { return m_whyNot; }
    std::filesystem::path dataFolder() const { return m_shared / "Data"; }

private:
    std::filesystem::path m_root;
    std::filesystem::path m_shared;
    bool m_owned = false;
    std::string m_whyNot;
#ifdef _WIN32
    static constexpr const char* kMark = "made-by-a-test";
#else
    QTemporaryDir m_dir;
    std::optional<std::string> m_previous;
#endif
};

} // namespace hv::test
