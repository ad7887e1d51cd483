#pragma once
// The index-damage campaign's variants: tables with a production index of our own making
// (the bases), and damaged copies of each index, one documented change a variant, numbered
// within its kind ("cycle-0007"). The same bases give the same variants for the same ids, so
// a finding can be run again alone (index_damage --only ID) and written out (--write ID DIR).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace damage {

using Bytes = std::vector<std::uint8_t>;

struct Base {
    std::string name;
    Bytes table;
    Bytes index;
};

// The bases: four tags over 2000 records (CODE two levels deep, NAMECODE three), the same
// over 60 records (every root a leaf), the big one after posts that left a free chain, and,
// where the corpus is there, the index a dBASE program wrote.
std::vector<Base> makeBases(const std::filesystem::path& corpus);

struct Variant {
    std::string id; // kind-NNNN
    std::string kind;
    std::string base;
    std::string what; // the change, in words
    Bytes table;
    Bytes index;
};

// Every variant of every kind, in a fixed order.
std::vector<Variant> makeVariants(const std::vector<Base>& bases);

// The kinds, in order.
const std::vector<std::string>& kinds();

} // namespace damage
