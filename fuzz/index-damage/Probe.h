#pragma once
// One variant of the campaign, run as a user would meet it: the table and its damaged index
// in a folder of their own, measured, opened for writing, posted to where the open allows
// it, closed and measured again; and an index the open refused for its damage rebuilt and
// checked. Run in a process of its own (a crash or a hang is the runner's to see).
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "DamageVariants.h"

namespace damage {

// How far an index is from its table: the (tag, key, record) entries missing from it or
// extra in it against a rebuild of the same table with the base's tag definitions (each
// tag's nodes that decode, reached from its root), and the rules its check reports beyond
// those entries.
struct Distance {
    std::uint64_t entries = 0;
    std::set<std::string> rules;
};

struct Outcome {
    std::string open;    // "refused", "read-only", "writable"
    std::string reasons; // the read-only reasons' ids, or the refusal's
    int posts = 0;       // posts tried (writable opens only)
    int accepted = 0;    // posts that went through
    Distance before, after;
    std::string rebuild; // "", "sound", "unsound", "failed", "definitions-unreadable", "expression"
    std::string note;    // why, in a few words
};

// dir: an empty scratch folder; baseIndex: the base's index (whose tag definitions the
// reference rebuild takes).
Outcome probe(const Variant& v, const Bytes& baseIndex, const std::filesystem::path& dir);

} // namespace damage
