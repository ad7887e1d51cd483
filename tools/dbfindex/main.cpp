// dbfindex FILE.dbf --check | --rebuild [--drop]: checks the table's production index (.mdx)
// against the table, one line per problem (a change a crash cut off, which FILE.dbf-journal
// holds, is one), or regenerates every tag from the definitions the index holds (after
// putting such a change right). A table whose header says it has an index that is gone has
// its tags' definitions nowhere: --rebuild says so, and --rebuild --drop clears that flag.
// The .ndx files the table's .inf names get a line each too (NamedIndexLines.h).
// Exit status: 0 sound (or rebuilt), 1 problems found, 2 the table or index could not be read
// (or rebuilt), 3 another program was changing the index all the while: try again.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "NamedIndexLines.h"
#include "dbase/ProductionIndex.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: dbfindex FILE.dbf --check | --rebuild [--drop]\n");
    return 2;
}

// Text as UTF-8 that a terminal shows as it is: a byte of no UTF-8 character, or a control
// character, as \xNN.
std::string shown(std::string_view text)
{
    std::string out;
    auto escape = [&](unsigned char b) {
        static const char* digits = "0123456789ABCDEF";
        out += "\\x";
        out += digits[b >> 4];
        out += digits[b & 15];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (b < 0x20 || b == 0x7F)
                escape(b);
            else
                out += char(b);
            ++i;
            continue;
        }
        // The length a lead byte announces, and whether the bytes after it follow (no
        // overlong form, no surrogate, nothing past U+10FFFF).
        const std::size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        bool whole = n != 0 && i + n <= text.size();
        for (std::size_t k = 1; whole && k < n; ++k)
            whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (whole && n >= 3) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            whole = !(b == 0xE0 && second < 0xA0) && !(b == 0xED && second >= 0xA0) && !(b == 0xF0 && second < 0x90) &&
                    !(b == 0xF4 && second >= 0x90);
        }
        if (!whole) {
            escape(b);
            ++i;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<std::string> file;
    enum class Mode { None, Check, Rebuild } mode = Mode::None;
    bool drop = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--check" && mode == Mode::None)
            mode = Mode::Check;
        else if (arg == "--rebuild" && mode == Mode::None)
            mode = Mode::Rebuild;
        else if (arg == "--drop" && !drop)
            drop = true;
        else if (!arg.empty() && arg[0] != '-' && !file)
            file = std::string(arg);
        else
            return usage();
    }
    if (!file || mode == Mode::None || (drop && mode != Mode::Rebuild))
        return usage();
    const std::string name = shown(*file);
    const tools::NamedIndexLines named(*file, mode == Mode::Rebuild, shown);
    auto onlyNamed = [&](const dbase::Error& e) { return named.any() && e.id == dbase::ReasonId::NoIndex; };

    if (mode == Mode::Rebuild) {
        auto done = dbase::rebuildProductionIndex(*file);
        if (!done && onlyNamed(done.error()))
            return named.finish(0);
        if (!done && drop && done.error().id == dbase::ReasonId::IndexMissing) {
            auto dropped = dbase::dropMissingProductionIndex(*file);
            if (!dropped) {
                std::fprintf(stderr, "dbfindex: %s\n", shown(dropped.error().message).c_str());
                return 2;
            }
            const std::string index = done.error().details.empty() ? "its index" : shown(done.error().details[0]);
            std::printf("%s: the production index %s is missing; the table's header no longer says it has one, so "
                        "the table opens writable without it\n",
                        name.c_str(), index.c_str());
            return named.finish(0);
        }
        if (!done) {
            std::fprintf(stderr, "dbfindex: %s\n", shown(done.error().message).c_str());
            return named.finish(2);
        }
        std::printf("%s: index rebuilt\n", name.c_str());
        return named.finish(0);
    }
    auto problems = dbase::checkProductionIndex(*file);
    if (!problems && onlyNamed(problems.error()))
        return named.finish(0);
    if (!problems) {
        std::fprintf(stderr, "dbfindex: %s\n", shown(problems.error().message).c_str());
        return named.finish(problems.error().id == dbase::ReasonId::IndexBusy ? 3 : 2);
    }
    for (const auto& p : *problems)
        std::printf("%s: %s%s%s [%s]\n", name.c_str(), shown(p.tag).c_str(), p.tag.empty() ? "" : ": ",
                    shown(p.text).c_str(), std::string(dbase::reasonKey(p.id)).c_str());
    if (problems->empty()) {
        std::printf("%s: index sound\n", name.c_str());
        return named.finish(0);
    }
    return named.finish(1);
}
