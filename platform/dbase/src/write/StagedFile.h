#pragma once
// A post's writes to one file, held back until the post commits them through the journal
// (Journal.h): nothing reaches the file before the journal holds what undoes it, and a later
// step of the post reads what an earlier step staged (a second memo sees the next free block
// the first one took; the index's commit reads the pages it allocated).
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "file/FileSystem.h"
#include "file/JournalRecord.h"

namespace dbase {

class StagedFile {
public:
    // name: the file's name in the table's folder, as the journal records it.
    StagedFile(File& file, std::string name, JournalRole role)
        : m_file(&file)
        , m_name(std::move(name))
        , m_role(role)
    {
    }

    File& file() const { return *m_file; }
    const std::string& name() const { return m_name; }
    JournalRole role() const { return m_role; }

    // The file as it will be: its bytes with the staged ones over them (zeros where a staged
    // write lies past the file's end and nothing fills the gap).
    Result<std::size_t> readAt(std::uint64_t offset, void* buffer, std::size_t size) const;
    Result<std::uint64_t> size() const;
    void write(std::uint64_t offset, std::span<const std::uint8_t> bytes);

    bool empty() const { return m_runs.empty(); }
    // The staged bytes by offset, in runs that neither overlap nor touch.
    const std::map<std::uint64_t, std::vector<std::uint8_t>>& runs() const { return m_runs; }

private:
    File* m_file;
    std::string m_name;
    JournalRole m_role;
    std::map<std::uint64_t, std::vector<std::uint8_t>> m_runs;
};

} // namespace dbase
