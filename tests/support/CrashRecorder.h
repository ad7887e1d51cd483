#pragma once
// What a power cut may leave of an operation's files. A CrashRecorder is a file system for
// tests that does what the operating system's does (its files are the real files of one
// folder) and records every call that changes a file or the folder: writes with their bytes,
// truncates, syncs of files and of the folder, creates, renames and removals. From that
// record it gives every state a cut at any moment may leave on the disk, under the rules a
// POSIX file system keeps and no more:
//   - of a file's writes and truncates, those followed by a completed sync of the file are on
//     the disk; of those issued since, any subset may be, each write in pieces split at
//     512-byte sectors and at the file's size before the write (an overwrite and an
//     extension become durable apart; where a piece lands past the file's end and one
//     before it did not, the gap reads as zeros);
//   - creates, renames and removals are on the disk in the order issued: all those before
//     the folder's last completed sync, and of those since, any first few;
//   - a file whose creation is not on the disk is not there, whatever of its data is, and a
//     file whose removal is not is still there, with what of its data is.
// Bounded: where the pieces that may or may not be on the disk at a cut are at most
// CrashLimits::exhaustive, every subset of them; else every prefix (in the order written),
// every single piece, every set lacking one piece and a seeded random sample. States that
// leave the same files count once, with the most marks of the cuts that leave them (a state
// a cut after a mark leaves must show what the operation had done by then).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "file/FileSystem.h"
#include "TestPlatform.h"

namespace hv::test {

using FileBytes = std::vector<std::uint8_t>;
using FolderFiles = std::map<std::string, FileBytes>; // file name -> bytes

struct FileCall {
    enum Kind { Write, Truncate, Sync, Create, Rename, Remove, SyncFolder, Mark };
    Kind kind = Write;
    std::uint64_t node = 0;   // the file (one number per file, whatever its names)
    std::string name;         // its name in the folder; Rename: the old one
    std::string to;           // Rename: the new name
    std::uint64_t offset = 0; // Write
    FileBytes bytes;          // Write
    std::uint64_t size = 0;   // Truncate: the new size; Write: the file's size before it
    bool changesData() const { return kind == Write || kind == Truncate; }
    bool changesFolder() const { return kind == Create || kind == Rename || kind == Remove; }
};

struct CrashState {
    FolderFiles files;
    std::size_t cut = 0;   // calls issued before the cut
    std::size_t marks = 0; // marks before the cut
    std::string how;       // what reached the disk, for messages
};

struct CrashLimits {
    std::size_t exhaustive = 12;
    std::size_t sample = 48;
    std::uint32_t seed = 20240611;
};

class CrashRecorder final : public dbase::FileSystem {
public:
    static constexpr std::uint64_t kSector = 512;

    // The files of folder as they are now: what the disk holds when the operation starts.
    explicit CrashRecorder(std::filesystem::path folder)
        : m_folder(std::move(folder))
    {
        for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
            if (!entry.is_regular_file())
                continue;
            const std::string name = entry.path().filename().string();
            const std::uint64_t node = ++m_nodes;
            m_initialNames[name] = node;
            m_names[name] = node;
            m_initial[node] = readFile(entry.path());
        }
    }

    // The operation reached a point the states must respect (a post returned).
    void mark()
    {
        FileCall c;
        c.kind = FileCall::Mark;
        m_calls.push_back(std::move(c));
    }
    const std::vector<FileCall>& calls() const { return m_calls; }
    std::size_t markCount() const
    {
        return std::size_t(
            std::count_if(m_calls.begin(), m_calls.end(), [](const FileCall& c) { return c.kind == FileCall::Mark; }));
    }
    // The files with every call before cut on the disk.
    FolderFiles durable(std::size_t cut) const
    {
        const Cut c = cutAt(cut);
        return build(c, std::vector<bool>(c.pending.size(), true), c.folderPending.size());
    }
    // The folder's files after every call before each mark, the start first and the end last.
    std::vector<FolderFiles> stages() const
    {
        std::vector<FolderFiles> out{durable(0)};
        for (std::size_t i = 0; i < m_calls.size(); ++i)
            if (m_calls[i].kind == FileCall::Mark)
                out.push_back(durable(i));
        out.push_back(durable(m_calls.size()));
        return out;
    }

    // Calls visit once for each state a cut may leave; returns how many states there were.
    std::size_t explore(const std::function<void(const CrashState&)>& visit, const CrashLimits& limits = {}) const
    {
        struct Seen {
            std::size_t cut = 0;
            std::vector<bool> chosen;
            std::size_t prefix = 0;
            std::size_t marks = 0;
        };
        std::unordered_map<Key, Seen, KeyHash> seen; // the files (two digests) -> the first cut leaving them
        std::vector<Key> order;
        std::size_t marks = 0;
        std::vector<std::size_t> sizes(m_calls.size() + 1);
        for (std::size_t k = 0; k <= m_calls.size(); ++k)
            sizes[k] = cutAt(k).pending.size();
        for (std::size_t k = 0; k <= m_calls.size(); ++k) {
            if (k > 0 && m_calls[k - 1].kind == FileCall::Mark)
                ++marks;
            // A cut just before a sync (or at the end) leaves a superset of what the cuts before
            // it leave, as long as those are enumerated whole: also take the last cut before
            // the pending pieces outgrow the exhaustive bound.
            const bool beforeSync =
                k == m_calls.size() || m_calls[k].kind == FileCall::Sync || m_calls[k].kind == FileCall::SyncFolder;
            const bool lastWhole =
                k < m_calls.size() && sizes[k] <= limits.exhaustive && sizes[k + 1] > limits.exhaustive;
            if (!beforeSync && !lastWhole)
                continue;
            const Cut c = cutAt(k);
            for (const std::vector<bool>& chosen : subsets(c.pending.size(), limits, k)) {
                for (std::size_t prefix = 0; prefix <= c.folderPending.size(); ++prefix) {
                    const Key key = keyOf(build(c, chosen, prefix));
                    auto [it, fresh] = seen.try_emplace(key, Seen{k, chosen, prefix, marks});
                    if (fresh)
                        order.push_back(it->first);
                    else
                        it->second.marks = std::max(it->second.marks, marks);
                }
            }
        }
        for (const Key& key : order) {
            const Seen& s = seen.at(key);
            const Cut c = cutAt(s.cut);
            CrashState state;
            state.files = build(c, s.chosen, s.prefix);
            state.cut = s.cut;
            state.marks = s.marks;
            state.how = describe(c, s.chosen, s.prefix);
            visit(state);
        }
        return order.size();
    }

    // Puts files into dir in place of what it holds (a file of a name both have is written
    // over, which is quicker than making it afresh on some systems).
    static void materialize(const FolderFiles& files, const std::filesystem::path& dir)
    {
        std::vector<std::filesystem::path> gone;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (!files.count(entry.path().filename().string()))
                gone.push_back(entry.path());
        for (const auto& p : gone)
            std::filesystem::remove_all(p);
        for (const auto& [name, bytes] : files) {
            std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
    }
    static FileBytes readFile(const std::filesystem::path& p)
    {
        std::ifstream in(p, std::ios::binary | std::ios::ate);
        FileBytes bytes(in ? std::size_t(in.tellg()) : 0);
        in.seekg(0);
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
        return bytes;
    }
    static FolderFiles readFolder(const std::filesystem::path& dir)
    {
        FolderFiles files;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file())
                files[entry.path().filename().string()] = readFile(entry.path());
        return files;
    }

    // --- the file system ------------------------------------------------------------
    dbase::Result<std::unique_ptr<dbase::File>> open(const std::filesystem::path& path, dbase::OpenMode mode) override
    {
        auto file = dbase::FileSystem::os().open(path, mode);
        if (!file)
            return file;
        return std::unique_ptr<dbase::File>(new RecordedFile(std::move(*file), *this, nodeOf(path), path));
    }
    dbase::Result<std::unique_ptr<dbase::File>> create(const std::filesystem::path& path) override
    {
        auto file = dbase::FileSystem::os().create(path);
        if (!file)
            return file;
        FileCall c;
        c.kind = FileCall::Create;
        c.node = ++m_nodes;
        c.name = nameOf(path);
        m_names[c.name] = c.node;
        m_calls.push_back(c);
        return std::unique_ptr<dbase::File>(new RecordedFile(std::move(*file), *this, c.node, path));
    }
    dbase::Result<void> remove(const std::filesystem::path& path) override
    {
        const bool was = m_names.count(nameOf(path)) != 0;
        auto r = dbase::FileSystem::os().remove(path);
        if (r && was) {
            FileCall c;
            c.kind = FileCall::Remove;
            c.name = nameOf(path);
            c.node = m_names[c.name];
            m_names.erase(c.name);
            m_calls.push_back(c);
        }
        return r;
    }
    dbase::Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        auto r = dbase::FileSystem::os().rename(from, to);
        if (r) {
            FileCall c;
            c.kind = FileCall::Rename;
            c.name = nameOf(from);
            c.to = nameOf(to);
            c.node = m_names[c.name];
            m_names.erase(c.name);
            m_names[c.to] = c.node;
            m_calls.push_back(c);
        }
        return r;
    }
    dbase::Result<void> syncFolder(const std::filesystem::path& folder) override
    {
        auto r = dbase::FileSystem::os().syncFolder(folder);
        if (r) {
            FileCall c;
            c.kind = FileCall::SyncFolder;
            m_calls.push_back(c);
        }
        return r;
    }
    dbase::Result<dbase::FileIdentity> identityOf(const std::filesystem::path& path) override
    {
        return dbase::FileSystem::os().identityOf(path);
    }

private:
    struct Piece {
        std::size_t call = 0;
        std::uint64_t from = 0, to = 0; // the bytes of the write (a truncate is one piece)
    };
    struct Cut {
        std::size_t cut = 0;
        std::vector<Piece> pending;             // data pieces that may or may not be on the disk
        std::vector<std::size_t> folderPending; // folder calls since the folder's last sync
        std::vector<bool> durable;              // per call before the cut: on the disk whatever happens
    };

    class RecordedFile final : public dbase::File {
    public:
        RecordedFile(std::unique_ptr<dbase::File> inner, CrashRecorder& owner, std::uint64_t node,
                     std::filesystem::path path)
            : m_inner(std::move(inner))
            , m_owner(owner)
            , m_node(node)
            , m_path(std::move(path))
        {
        }

        dbase::Result<std::size_t> readAt(std::uint64_t offset, void* buffer, std::size_t size) const override
        {
            return m_inner->readAt(offset, buffer, size);
        }
        dbase::Result<void> writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
        {
            FileCall c;
            c.kind = FileCall::Write;
            c.node = m_node;
            c.name = m_path.filename().string();
            c.offset = offset;
            c.bytes.assign(bytes.begin(), bytes.end());
            auto size = m_inner->size();
            c.size = size ? *size : 0;
            auto r = m_inner->writeAt(offset, bytes);
            if (r && !bytes.empty())
                m_owner.m_calls.push_back(std::move(c));
            return r;
        }
        dbase::Result<std::uint64_t> size() const override { return m_inner->size(); }
        dbase::Result<void> truncate(std::uint64_t size) override
        {
            auto r = m_inner->truncate(size);
            if (r) {
                FileCall c;
                c.kind = FileCall::Truncate;
                c.node = m_node;
                c.name = m_path.filename().string();
                c.size = size;
                m_owner.m_calls.push_back(std::move(c));
            }
            return r;
        }
        dbase::Result<void> sync() override
        {
            auto r = m_inner->sync();
            if (r) {
                FileCall c;
                c.kind = FileCall::Sync;
                c.node = m_node;
                c.name = m_path.filename().string();
                m_owner.m_calls.push_back(std::move(c));
            }
            return r;
        }
        dbase::Result<bool> tryLock(std::uint64_t start, std::uint64_t length) override
        {
            return m_inner->tryLock(start, length);
        }
        void unlock(std::uint64_t start, std::uint64_t length) override { m_inner->unlock(start, length); }
        dbase::Result<bool> lockedElsewhere(std::uint64_t start, std::uint64_t length) const override
        {
            return m_inner->lockedElsewhere(start, length);
        }
        dbase::Result<dbase::FileIdentity> identity() const override { return m_inner->identity(); }
        bool writable() const override { return m_inner->writable(); }
        void adviseRandomAccess() override { m_inner->adviseRandomAccess(); }

    private:
        std::unique_ptr<dbase::File> m_inner;
        CrashRecorder& m_owner;
        std::uint64_t m_node;
        std::filesystem::path m_path;
    };

    static std::string nameOf(const std::filesystem::path& p) { return p.filename().string(); }
    std::uint64_t nodeOf(const std::filesystem::path& path)
    {
        auto it = m_names.find(nameOf(path));
        if (it != m_names.end())
            return it->second;
        // A file that came into the folder some other way: what it holds now counts as its start.
        const std::uint64_t node = ++m_nodes;
        m_names[nameOf(path)] = node;
        m_initialNames[nameOf(path)] = node;
        m_initial[node] = readFile(path);
        return node;
    }

    Cut cutAt(std::size_t cut) const
    {
        Cut c;
        c.cut = cut;
        c.durable.assign(cut, false);
        std::set<std::uint64_t> syncedLater; // nodes synced after the call being looked at
        bool folderSyncedLater = false;
        for (std::size_t i = cut; i-- > 0;) {
            const FileCall& call = m_calls[i];
            if (call.kind == FileCall::Sync)
                syncedLater.insert(call.node);
            else if (call.kind == FileCall::SyncFolder)
                folderSyncedLater = true;
            else if (call.changesData())
                c.durable[i] = syncedLater.count(call.node) != 0;
            else if (call.changesFolder())
                c.durable[i] = folderSyncedLater;
        }
        for (std::size_t i = 0; i < cut; ++i) {
            const FileCall& call = m_calls[i];
            if (call.changesFolder() && !c.durable[i])
                c.folderPending.push_back(i);
            if (!call.changesData() || c.durable[i])
                continue;
            if (call.kind == FileCall::Truncate) {
                c.pending.push_back({i, 0, 0});
                continue;
            }
            const std::uint64_t end = call.offset + call.bytes.size();
            for (std::uint64_t from = call.offset; from < end;) {
                std::uint64_t to = std::min(end, (from / kSector + 1) * kSector);
                if (from < call.size && to > call.size)
                    to = call.size;
                c.pending.push_back({i, from, to});
                from = to;
            }
        }
        return c;
    }

    FolderFiles build(const Cut& c, const std::vector<bool>& chosen, std::size_t prefix) const
    {
        std::map<std::string, std::uint64_t> names = m_initialNames;
        std::map<std::uint64_t, FileBytes> contents = m_initial;
        std::size_t folderSeen = 0;
        std::size_t piece = 0;
        for (std::size_t i = 0; i < c.cut; ++i) {
            const FileCall& call = m_calls[i];
            if (call.changesFolder()) {
                const bool happened = c.durable[i] || folderSeen++ < prefix;
                if (!happened)
                    continue;
                if (call.kind == FileCall::Create)
                    names[call.name] = call.node;
                else if (call.kind == FileCall::Remove)
                    names.erase(call.name);
                else {
                    names.erase(call.name);
                    names[call.to] = call.node;
                }
                continue;
            }
            if (!call.changesData())
                continue;
            FileBytes& bytes = contents[call.node];
            if (call.kind == FileCall::Truncate) {
                if (c.durable[i] || chosen[piece])
                    bytes.resize(std::size_t(call.size), 0);
                if (!c.durable[i])
                    ++piece;
                continue;
            }
            auto put = [&](std::uint64_t from, std::uint64_t to) {
                if (bytes.size() < to)
                    bytes.resize(std::size_t(to), 0);
                std::memcpy(bytes.data() + from, call.bytes.data() + (from - call.offset), std::size_t(to - from));
            };
            if (c.durable[i]) {
                put(call.offset, call.offset + call.bytes.size());
                continue;
            }
            for (; piece < c.pending.size() && c.pending[piece].call == i; ++piece)
                if (chosen[piece])
                    put(c.pending[piece].from, c.pending[piece].to);
        }
        FolderFiles out;
        for (const auto& [name, node] : names)
            out[name] = contents[node];
        return out;
    }

    std::vector<std::vector<bool>> subsets(std::size_t n, const CrashLimits& limits, std::size_t cut) const
    {
        std::vector<std::vector<bool>> out;
        if (n <= limits.exhaustive) {
            for (std::uint64_t mask = 0; mask < (std::uint64_t(1) << n); ++mask) {
                std::vector<bool> s(n);
                for (std::size_t j = 0; j < n; ++j)
                    s[j] = (mask >> j & 1) != 0;
                out.push_back(std::move(s));
            }
            return out;
        }
        for (std::size_t i = 0; i <= n; ++i) {
            std::vector<bool> s(n, false);
            std::fill(s.begin(), s.begin() + std::ptrdiff_t(i), true);
            out.push_back(std::move(s));
        }
        for (std::size_t j = 0; j < n; ++j) {
            std::vector<bool> one(n, false), allBut(n, true);
            one[j] = true;
            allBut[j] = false;
            out.push_back(std::move(one));
            out.push_back(std::move(allBut));
        }
        std::mt19937 random(limits.seed ^ std::uint32_t(cut * 2654435761u));
        for (std::size_t k = 0; k < limits.sample; ++k) {
            std::vector<bool> s(n);
            for (std::size_t j = 0; j < n; ++j)
                s[j] = (random() & 1) != 0;
            out.push_back(std::move(s));
        }
        return out;
    }

public:
    // What tells two states' files apart: two independent 64-bit digests of every name and
    // every byte (kept instead of the files, which would take gigabytes for some operations).
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    struct KeyHash {
        std::size_t operator()(const Key& k) const { return std::size_t(k.first ^ (k.second * 0x9E3779B97F4A7C15ull)); }
    };
    static Key keyOf(const FolderFiles& files)
    {
        std::uint64_t a = 14695981039346656037ull, b = 0x84222325CBF29CE4ull;
        // Eight bytes a step (the sanitizer build runs this for every state a cut may leave).
        auto eat = [&](const std::uint8_t* p, std::size_t n) {
            for (; n >= 8; p += 8, n -= 8) {
                std::uint64_t w;
                std::memcpy(&w, p, 8);
                a = (a ^ w) * 0x100000001B3ull;
                b = ((b + w) * 0x9E3779B97F4A7C15ull) ^ (b >> 31);
            }
            for (; n > 0; ++p, --n) {
                a = (a ^ *p) * 0x100000001B3ull;
                b = ((b + *p + 1) * 0x9E3779B97F4A7C15ull) ^ (b >> 31);
            }
        };
        for (const auto& [name, bytes] : files) {
            eat(reinterpret_cast<const std::uint8_t*>(name.c_str()), name.size() + 1);
            std::uint8_t size[8];
            for (int i = 0; i < 8; ++i)
                size[i] = std::uint8_t(std::uint64_t(bytes.size()) >> (8 * i));
            eat(size, sizeof size);
            eat(bytes.data(), bytes.size());
        }
        return {a, b};
    }

private:
    std::string describe(const Cut& c, const std::vector<bool>& chosen, std::size_t prefix) const
    {
        std::string s = "cut after call " + std::to_string(c.cut) + " of " + std::to_string(m_calls.size());
        std::map<std::size_t, std::string> byCall;
        for (std::size_t p = 0; p < c.pending.size(); ++p) {
            const Piece& piece = c.pending[p];
            std::string& line = byCall[piece.call];
            line += chosen[p] ? " +" : " -";
            line += m_calls[piece.call].kind == FileCall::Truncate
                        ? std::string("truncate")
                        : "[" + std::to_string(piece.from) + "," + std::to_string(piece.to) + ")";
        }
        for (const auto& [call, line] : byCall)
            s += "; " + m_calls[call].name + " call " + std::to_string(call) + ":" + line;
        if (!c.folderPending.empty())
            s += "; folder calls on the disk: " + std::to_string(prefix) + " of " +
                 std::to_string(c.folderPending.size());
        return s;
    }

    std::filesystem::path m_folder;
    std::uint64_t m_nodes = 0;
    std::map<std::string, std::uint64_t> m_initialNames;
    std::map<std::uint64_t, FileBytes> m_initial;
    std::map<std::string, std::uint64_t> m_names; // as the folder holds them now
    std::vector<FileCall> m_calls;
};

} // namespace hv::test
