// index_damage: the production-index damage campaign (see fuzz/README.md). Makes damaged
// copies of the indexes of its bases (DamageVariants.h), runs each in a process of its own
// (Probe.h) with a time limit, and prints a table per kind: how the open took the damage,
// the posts that went through, and the rules broken:
//   crash     the probe died of a signal or an exit status of its own
//   sanitizer it printed a sanitizer report
//   hang      it outlived the time limit
//   worse     a post went through and the index is further from its table than before
//             (entries missing or extra, or a rule the check did not report before)
//   unmended  the open refused the index for its damage, its tags' definitions can be read,
//             and the rebuild failed or left it unsound
//
//   index_damage [--corpus DIR] [--jobs N] [--timeout S] [--slice] [--kind K] [--only ID]
//                [--out DIR] [--list] [--write ID DIR] [--fuzz-input ID FILE]
// Exits 1 when a variant broke a rule.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DamageVariants.h"
#include "FuzzInput.h"
#include "Probe.h"
#include "TestPlatform.h"

namespace {

using namespace damage;

struct Options {
    std::filesystem::path corpus;
    std::filesystem::path out;
    unsigned jobs = 2;
    int timeout = 60;
    bool slice = false;
    bool list = false;
    std::string kind, only;
    std::optional<std::pair<std::string, std::filesystem::path>> write, fuzzInput;
};

// Every variant of each kind in steps, so the slice spreads over all of it; and the variants
// that stand for a fault once found, always.
constexpr std::size_t kSlicePerKind = 12;
const std::pair<const char*, const char*> kAlwaysInSlice[] = {
    {"four-tags", "the header names the table STOCKS"},
    {"four-tags", "every 50th record's CODE changed behind the index"},
    {"four-tags-small", "the index of four-tags beside it"},
    {"four-tags", "tags in use 0"},
    {"four-tags", "free chain starts at tag CODE's root"},
    {"four-tags", "tag CODE root's first child is NAMECODE's root"},
    {"four-tags", "tag NAMECODE a second-level node's first child is the root"},
    {"four-tags", "tag NAMECODE a second-level node's last child is the root"},
    {"four-tags-posted", "tag NAMECODE two second-level nodes share a child"},
    {"four-tags", "tag CODE root claims 85 entries"},
    {"four-tags", "tag CODE root 0"},
    {"four-tags", "tag NAMECODE root 4294967295"},
    {"four-tags-posted", "page count, first free page byte 4 bit 0"},
    {"four-tags", "page count, first free page byte 0 bit 0"},
    {"four-tags", "tag NAMECODE header: key length, keys per block byte 0 bit 1"}};

bool inSlice(const Variant& v, std::size_t indexInKind, std::size_t kindSize)
{
    for (const auto& [base, what] : kAlwaysInSlice)
        if (v.what == what && v.base == base)
            return true;
    const std::size_t step = std::max<std::size_t>(1, (kindSize + kSlicePerKind - 1) / kSlicePerKind);
    return indexInKind % step == 0;
}

std::string field(const std::string& s) { return s.empty() ? "-" : s; }

std::string rulesText(const std::set<std::string>& rules)
{
    std::string s;
    for (const auto& r : rules)
        s += (s.empty() ? "" : ",") + r;
    return field(s);
}

// The probe's answer as one line: open, reasons, posts, accepted, entries before and after,
// rules before and after, rebuild, note.
std::string encode(const Outcome& o)
{
    std::string note = o.note;
    for (char& c : note)
        if (c == '\t' || c == '\n')
            c = ' ';
    return o.open + "\t" + field(o.reasons) + "\t" + std::to_string(o.posts) + "\t" + std::to_string(o.accepted) +
           "\t" + std::to_string(o.before.entries) + "\t" + std::to_string(o.after.entries) + "\t" +
           rulesText(o.before.rules) + "\t" + rulesText(o.after.rules) + "\t" + field(o.rebuild) + "\t" + field(note);
}

std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> parts;
    std::stringstream in(line);
    std::string p;
    while (std::getline(in, p, '\t'))
        parts.push_back(p);
    return parts;
}

struct Result {
    std::string id, kind, status; // status: "ok", "crash", "sanitizer", "hang"
    std::vector<std::string> fields;
    std::vector<std::string> broken;
    double seconds = 0;
};

std::set<std::string> rulesOf(const std::string& text)
{
    std::set<std::string> out;
    std::stringstream in(text);
    std::string r;
    while (std::getline(in, r, ','))
        if (r != "-")
            out.insert(r);
    return out;
}

void judge(Result& r)
{
    if (r.status != "ok") {
        r.broken.push_back(r.status);
        return;
    }
    if (r.fields.size() < 10) {
        r.broken.push_back("crash");
        return;
    }
    const int accepted = std::stoi(r.fields[3]);
    const auto before = std::stoull(r.fields[4]), after = std::stoull(r.fields[5]);
    const auto rulesBefore = rulesOf(r.fields[6]), rulesAfter = rulesOf(r.fields[7]);
    bool newRule = false;
    for (const auto& rule : rulesAfter)
        newRule = newRule || !rulesBefore.count(rule);
    if (accepted > 0 && (after > before || newRule))
        r.broken.push_back("worse");
    if (r.fields[8] == "failed" || r.fields[8] == "unsound")
        r.broken.push_back("unmended");
}

// A probe under way: its process, its scratch folder, when it started.
struct Running {
    pid_t pid = 0;
    std::size_t index = 0;
    std::filesystem::path dir;
    std::chrono::steady_clock::time_point start;
};

Running startOne(const Variant& v, const Bytes& baseIndex, std::size_t index)
{
    Running run{0, index, hv::test::makeTempDir("hv-damage"), std::chrono::steady_clock::now()};
    run.pid = ::fork();
    if (run.pid == 0) {
        if (!std::freopen((run.dir / "probe.err").c_str(), "w", stderr))
            ::_exit(3);
        const auto work = run.dir / "files";
        std::filesystem::create_directories(work);
        const Outcome o = probe(v, baseIndex, work);
        std::ofstream(run.dir / "probe.out") << encode(o) << "\n";
        std::fflush(nullptr);
        ::_exit(0);
    }
    return run;
}

Result finishOne(const Variant& v, const Running& run, int status, bool hung, const Options& opt)
{
    Result r{v.id, v.kind, hung ? "hang" : "ok", {}, {}, 0};
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run.start).count();
    std::ifstream err(run.dir / "probe.err");
    const std::string stderrText{std::istreambuf_iterator<char>(err), {}};
    if (r.status == "ok") {
        if (stderrText.find("ERROR: AddressSanitizer") != std::string::npos ||
            stderrText.find("runtime error:") != std::string::npos ||
            stderrText.find("LeakSanitizer") != std::string::npos)
            r.status = "sanitizer";
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            r.status = "crash";
    }
    std::ifstream in(run.dir / "probe.out");
    std::string line;
    if (std::getline(in, line))
        r.fields = split(line);
    judge(r);
    if (!r.broken.empty() && !opt.out.empty()) {
        const auto keep = opt.out / "findings" / v.id;
        std::filesystem::create_directories(keep);
        std::ofstream(keep / "stderr.txt") << stderrText;
    }
    hv::test::removeTree(run.dir);
    return r;
}

// Every chosen variant in a process of its own, up to `jobs` at once; the runner itself has
// no other thread, so each child starts from a process that holds no lock.
std::vector<Result> runAll(const std::vector<const Variant*>& chosen, const std::map<std::string, const Base*>& baseOf,
                           const Options& opt)
{
    std::vector<Result> results(chosen.size());
    std::vector<Running> running;
    std::size_t next = 0;
    while (next < chosen.size() || !running.empty()) {
        while (next < chosen.size() && running.size() < opt.jobs) {
            running.push_back(startOne(*chosen[next], baseOf.at(chosen[next]->base)->index, next));
            ++next;
        }
        for (std::size_t i = 0; i < running.size();) {
            int status = 0;
            const Running& run = running[i];
            bool hung = false;
            pid_t w = ::waitpid(run.pid, &status, WNOHANG);
            if (w == 0 && std::chrono::steady_clock::now() - run.start > std::chrono::seconds(opt.timeout)) {
                ::kill(run.pid, SIGKILL);
                w = ::waitpid(run.pid, &status, 0);
                hung = true;
            }
            if (w == run.pid) {
                results[run.index] = finishOne(*chosen[run.index], run, status, hung, opt);
                running.erase(running.begin() + std::ptrdiff_t(i));
            } else {
                ++i;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return results;
}

int usage()
{
    std::fputs("usage: index_damage [--corpus DIR] [--jobs N] [--timeout S] [--slice] [--kind K] [--only ID]\n"
               "                    [--out DIR] [--list] [--write ID DIR] [--fuzz-input ID FILE]\n",
               stderr);
    return 2;
}

void writeBytes(const std::filesystem::path& p, const Bytes& b)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The options, or nullopt when they are not understood.
std::optional<Options> parseOptions(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--corpus")
            opt.corpus = next();
        else if (a == "--out")
            opt.out = next();
        else if (a == "--jobs")
            opt.jobs = unsigned(std::max(1, std::atoi(next().c_str())));
        else if (a == "--timeout")
            opt.timeout = std::max(1, std::atoi(next().c_str()));
        else if (a == "--slice")
            opt.slice = true;
        else if (a == "--list")
            opt.list = true;
        else if (a == "--kind")
            opt.kind = next();
        else if (a == "--only")
            opt.only = next();
        else if (a == "--write" && i + 2 < argc) {
            const std::string id = next();
            opt.write = std::pair{id, std::filesystem::path(next())};
        } else if (a == "--fuzz-input" && i + 2 < argc) {
            const std::string id = next();
            opt.fuzzInput = std::pair{id, std::filesystem::path(next())};
        } else
            return std::nullopt;
    }
    return opt;
}

// The variants the options ask for, in order.
std::vector<const Variant*> chooseVariants(const std::vector<Variant>& all, const Options& opt)
{
    std::vector<const Variant*> chosen;
    std::map<std::string, std::size_t> kindSize, kindSeen;
    for (const Variant& v : all)
        ++kindSize[v.kind];
    for (const Variant& v : all) {
        const std::size_t at = kindSeen[v.kind]++;
        if (!opt.only.empty() && v.id != opt.only)
            continue;
        if (!opt.kind.empty() && v.kind != opt.kind)
            continue;
        if (opt.slice && !inSlice(v, at, kindSize[v.kind]))
            continue;
        chosen.push_back(&v);
    }
    return chosen;
}

const Variant* findVariant(const std::vector<Variant>& all, const std::string& id)
{
    for (const Variant& v : all)
        if (v.id == id)
            return &v;
    std::fprintf(stderr, "index_damage: no variant %s\n", id.c_str());
    return nullptr;
}

void printVariant(const Variant& v) { std::printf("%s\t%s\t%s\n", v.id.c_str(), v.base.c_str(), v.what.c_str()); }

// --write, --fuzz-input and --list: the variants themselves, none run. The exit status, or
// nullopt when the options ask for a run.
std::optional<int> writeVariants(const std::vector<Variant>& all, const std::vector<const Variant*>& chosen,
                                 const Options& opt)
{
    if (opt.write) {
        const Variant* v = findVariant(all, opt.write->first);
        if (!v)
            return 2;
        std::filesystem::create_directories(opt.write->second);
        writeBytes(opt.write->second / "t.dbf", v->table);
        writeBytes(opt.write->second / "t.mdx", v->index);
        printVariant(*v);
        return 0;
    }
    if (opt.fuzzInput) {
        const Variant* v = findVariant(all, opt.fuzzInput->first);
        if (!v)
            return 2;
        std::ofstream(opt.fuzzInput->second, std::ios::binary)
            << fuzzinput::join(std::string_view(reinterpret_cast<const char*>(v->table.data()), v->table.size()),
                               std::string_view(reinterpret_cast<const char*>(v->index.data()), v->index.size()));
        printVariant(*v);
        return 0;
    }
    if (opt.list) {
        for (const Variant* v : chosen)
            printVariant(*v);
        return 0;
    }
    return std::nullopt;
}

// The counts of one kind's results (or all of them).
struct Row {
    std::size_t variants = 0, refused = 0, readOnly = 0, writable = 0, accepted = 0, sound = 0, unreadable = 0,
                expression = 0;
    std::map<std::string, std::size_t> broken;

    void count(const Result& r)
    {
        ++variants;
        if (!r.fields.empty()) {
            refused += r.fields[0] == "refused";
            readOnly += r.fields[0] == "read-only";
            writable += r.fields[0] == "writable";
            accepted += r.fields.size() > 3 && std::stoi(r.fields[3]) > 0;
            sound += r.fields.size() > 8 && r.fields[8] == "sound";
            unreadable += r.fields.size() > 8 && r.fields[8] == "definitions-unreadable";
            expression += r.fields.size() > 8 && r.fields[8] == "expression";
        }
        for (const auto& b : r.broken)
            ++broken[b];
    }
};

// A result's line of results.tsv.
std::string resultLine(const Result& r, const Variant& v)
{
    std::string line = r.id + "\t" + v.base + "\t" + v.what + "\t" + r.status;
    for (const auto& f : r.fields)
        line += "\t" + f;
    std::string broken;
    for (const auto& b : r.broken)
        broken += (broken.empty() ? "" : ",") + b;
    return line + "\t" + field(broken);
}

void printTable(const std::map<std::string, Row>& rows, const Row& total)
{
    std::printf("%-16s %8s %7s %9s %8s %8s %7s %10s %10s %5s %9s %4s %5s %8s\n", "kind", "variants", "refused",
                "read-only", "writable", "posted", "rebuilt", "unreadable", "expression", "crash", "sanitizer", "hang",
                "worse", "unmended");
    auto print = [](const std::string& name, const Row& r) {
        auto n = [&](const char* k) {
            auto it = r.broken.find(k);
            return it == r.broken.end() ? std::size_t(0) : it->second;
        };
        std::printf("%-16s %8zu %7zu %9zu %8zu %8zu %7zu %10zu %10zu %5zu %9zu %4zu %5zu %8zu\n", name.c_str(),
                    r.variants, r.refused, r.readOnly, r.writable, r.accepted, r.sound, r.unreadable, r.expression,
                    n("crash"), n("sanitizer"), n("hang"), n("worse"), n("unmended"));
    };
    for (const auto& k : kinds())
        if (auto it = rows.find(k); it != rows.end())
            print(k, it->second);
    print("all", total);
}

} // namespace

int main(int argc, char** argv)
{
    const auto parsed = parseOptions(argc, argv);
    if (!parsed)
        return usage();
    const Options& opt = *parsed;
    const auto bases = makeBases(opt.corpus);
    std::map<std::string, const Base*> baseOf;
    for (const Base& b : bases)
        baseOf[b.name] = &b;
    const auto all = makeVariants(bases);
    const auto chosen = chooseVariants(all, opt);
    if (const auto status = writeVariants(all, chosen, opt))
        return *status;

    const auto results = runAll(chosen, baseOf, opt);
    std::map<std::string, Row> rows;
    Row total;
    std::FILE* tsv = nullptr;
    if (!opt.out.empty()) {
        std::filesystem::create_directories(opt.out);
        tsv = std::fopen((opt.out / "results.tsv").c_str(), "w");
    }
    bool anyBroken = false;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Result& r = results[i];
        rows[r.kind].count(r);
        total.count(r);
        const std::string line = resultLine(r, *chosen[i]);
        if (tsv)
            std::fprintf(tsv, "%s\n", line.c_str());
        if (!r.broken.empty()) {
            anyBroken = true;
            std::printf("BROKEN %s\n", line.c_str());
        }
    }
    if (tsv)
        std::fclose(tsv);
    printTable(rows, total);
    return anyBroken ? 1 : 0;
}
