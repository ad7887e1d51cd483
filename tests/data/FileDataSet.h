#pragma once
// A dataset over one table file opened through a fault-injecting file layer (reads of the
// file's far part can fail), which also counts the bytes read on the thread that made it.
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "data/EDatabaseError.h"
#include "data/TDataSet.h"
#include "dbase/Table.h"
#include "FaultyFileSystem.h"

namespace data::test {

class FileDataSet : public TDataSet {
public:
    explicit FileDataSet(std::filesystem::path path)
        : m_path(std::move(path))
    {
        files.plan.onRead = [this](const std::filesystem::path&, std::uint64_t, std::size_t size) {
            if (std::this_thread::get_id() == m_owner)
                ownerBytes += size;
        };
    }
    ~FileDataSet() override { Close(); }

    hv::test::FaultyFileSystem files;
    std::atomic<std::uint64_t> ownerBytes{0};

protected:
    std::unique_ptr<dbase::Table> openTable() override
    {
        dbase::OpenOptions options;
        options.fileSystem = &files;
        auto table = dbase::Table::open(m_path, options);
        if (!table)
            throw EDatabaseError(DataError::TableRefused, {}, table.error().message);
        return std::move(*table);
    }

private:
    std::filesystem::path m_path;
    std::thread::id m_owner = std::this_thread::get_id();
};

} // namespace data::test
