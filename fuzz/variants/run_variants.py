#!/usr/bin/python3
"""Runs dbfdump and variant_probe on damaged variants of tables (variants.py) and reports,
per kind of damage, what the engine made of them and every rule a variant broke.

For each variant, in a scratch folder of its own: dbfdump (read-only, as a user dumps a
table) and then variant_probe (opens it writable as the viewer does, decodes memo cells,
appends a blank record when the table is writable), each with a time limit and a memory
cap, recording exit status, signal, sanitizer reports and peak memory (/usr/bin/time).

Rules a variant can break:
  crash, sanitizer, hang    always checked
  memory                    peak above --max-rss-mb, or killed at the --rss-cap-mb cap
  layout-writable           --check-layout: a table whose record length is not 1 + the
                            fields' widths, or with a field of width 0, opened writable
  append-damage             --check-append: the append overwrote whole records past the
                            header's count, or header bytes other than the date and count
  memo-as-number            --check-memo-text: a memo that could not be read shows as its
                            block number
  version-accepted          --check-version: version byte 0x00 or 0xFF opened writable
Rules not checked are still reported (as "not checked"); only checked ones fail the run.

  run_variants.py --build build/asan                  # the whole campaign
  run_variants.py --build build/default --slice --max-rss-mb 128
  run_variants.py --build build/asan --only count-0042 --keep /tmp/v
"""

import argparse
import collections
import concurrent.futures
import datetime
import json
import os
import pathlib
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import variants  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
SANITIZER = re.compile(rb"ERROR: (?:Address|Leak|UndefinedBehavior|Memory|Thread)Sanitizer|runtime error:")
PAGE = os.sysconf("SC_PAGE_SIZE")
TIME = "/usr/bin/time"  # Debian's time package
RULES = ["crash", "sanitizer", "hang", "memory", "layout-writable", "append-damage", "memo-as-number",
         "version-accepted"]
ALWAYS = {"crash", "sanitizer", "hang"}


class Run:
    """One process: how it ended, its output, its peak memory."""

    def __init__(self):
        self.code = None  # exit status
        self.signal = None  # signal that ended it (not ours)
        self.killed = ""  # "hang" or "memcap" when we ended it
        self.peak_kb = 0
        self.stdout = b""
        self.stderr = b""
        self.seconds = 0.0

    def outcome(self, ok_codes):
        if self.killed:
            return self.killed
        if SANITIZER.search(self.stderr):
            return "sanitizer"
        if self.signal is not None or self.code not in ok_codes:
            return "crash"
        return "ok" if self.code == 0 else "error"

    def describe(self):
        if self.killed == "hang":
            return f"killed after {self.seconds:.0f} s"
        if self.killed == "memcap":
            return f"killed at {self.peak_kb // 1024} MB"
        if self.signal is not None:
            return f"signal {self.signal} ({signal.Signals(self.signal).name})"
        return f"exit {self.code}"

    def sanitizer_line(self):
        lines = self.stderr.decode("utf-8", "replace").splitlines()
        summary = next((l for l in lines if l.startswith("SUMMARY:")), "")
        first = next((l for l in lines if SANITIZER.search(l.encode())), "")
        return (summary or first).strip()[:200]


def not_copied(folder, names):
    """Kept copies leave out FIFOs and big (sparse) files: variants.py --write remakes them."""
    def skip(p):
        return not p.is_symlink() and (p.is_fifo() or (p.is_file() and p.stat().st_size > 64 << 20))
    return [n for n in names if skip(pathlib.Path(folder) / n)]


def rss_kb(pid):
    try:
        with open(f"/proc/{pid}/statm") as f:
            return int(f.read().split()[1]) * PAGE // 1024
    except (OSError, ValueError, IndexError):
        return 0


def child_of(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = f.read().split()
        return int(children[0]) if children else None
    except (OSError, ValueError):
        return None


def run(argv, env, timeout, cap_kb, outdir, name, keep_stdout):
    """Runs argv under /usr/bin/time, killing it past timeout seconds or cap_kb of resident
    memory. The tool is time's child, not ours: a process that this (large) Python process
    starts directly inherits its peak memory in the kernel's count."""
    r = Run()
    out_path = outdir / f"{name}.stdout" if keep_stdout else pathlib.Path(os.devnull)
    err_path, time_path = outdir / f"{name}.stderr", outdir / f"{name}.time"
    start = time.monotonic()
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        p = subprocess.Popen([TIME, "-o", str(time_path), "-f", "%M"] + argv, stdin=subprocess.DEVNULL,
                             stdout=out, stderr=err, env=env, start_new_session=True)
    pidfd = os.pidfd_open(p.pid)
    tool = None
    try:
        poller = select.poll()
        poller.register(pidfd, select.POLLIN)
        while not poller.poll(10):
            tool = tool or child_of(p.pid)
            now = rss_kb(tool) if tool else 0
            r.peak_kb = max(r.peak_kb, now)
            if now > cap_kb or time.monotonic() - start > timeout:
                r.killed = "memcap" if now > cap_kb else "hang"
                os.killpg(p.pid, signal.SIGKILL)  # time and the tool: the group we started
                break
        _, status, _ = os.wait4(p.pid, 0)
    finally:
        os.close(pidfd)
    p.returncode = status  # reaped here, not by Popen
    r.seconds = time.monotonic() - start
    report = time_path.read_text(errors="replace").splitlines() if time_path.exists() else []
    if report and report[-1].strip().isdigit():
        r.peak_kb = max(r.peak_kb, int(report[-1]))
    died = next((re.search(r"terminated by signal (\d+)", l) for l in report if "terminated by signal" in l), None)
    if r.killed:
        pass
    elif died:
        r.signal = int(died.group(1))
    elif os.WIFSIGNALED(status):
        r.signal = os.WTERMSIG(status)
    else:
        r.code = os.WEXITSTATUS(status)
    if keep_stdout:
        with open(out_path, "rb") as f:
            r.stdout = f.read(65536)
    with open(err_path, "rb") as f:
        r.stderr = f.read(1 << 20)
    return r


def parse_probe(text):
    """The probe's lines as a dict: open, reasons, layout, memo, append."""
    p = {}
    for line in text.decode("utf-8", "replace").splitlines():
        w = line.split()
        if not w:
            continue
        if w[0] == "open" and len(w) >= 2:
            p["open"] = w[1]
            p["open-detail"] = " ".join(w[2:])
        elif w[0] == "layout" and len(w) >= 9:
            p["layout"] = {"fields": int(w[2]), "record-length": int(w[4]), "widths": int(w[6]),
                           "zero-width": int(w[8])}
        elif w[0] == "memo" and len(w) >= 5:
            p["memo-as-number"] = int(w[4])
            p["memo-first"] = " ".join(w[5:])
        elif w[0] == "append" and len(w) >= 2:
            p["append"] = w[1]
            if w[1] == "done" and len(w) >= 6:
                p["append-overwrote"] = int(w[3])
                p["append-header-changed"] = int(w[5])
            else:
                p["append-detail"] = " ".join(w[2:])
    return p


DEFAULT_TIMEOUT = 10.0


class Campaign:
    def __init__(self, args):
        self.args = args
        self.dbfdump = str(pathlib.Path(args.dbfdump).resolve())
        self.probe = str(pathlib.Path(args.probe).resolve())
        self.sanitized = b"__asan_init" in pathlib.Path(self.dbfdump).read_bytes()
        self.env = dict(os.environ)
        if self.sanitized:
            # The options ctest gives the sanitizer build (cmake/Sanitizers.cmake).
            self.env.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1:strict_string_checks=1")
            self.env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
            self.env.setdefault("LSAN_OPTIONS", f"suppressions={ROOT}/cmake/lsan.supp:print_suppressions=0")
            # A sanitizer build runs several times slower: a dump of 640 MB of capped memo
            # text that takes 3 s on a plain build must not count as a hang there.
            if args.timeout == DEFAULT_TIMEOUT:
                args.timeout = DEFAULT_TIMEOUT * 4
        self.checked = set(ALWAYS)
        for rule, on in (("layout-writable", args.check_layout), ("append-damage", args.check_append),
                         ("memo-as-number", args.check_memo_text), ("version-accepted", args.check_version),
                         ("memory", args.max_rss_mb is not None)):
            if on or args.check_all:
                self.checked.add(rule)
        if self.sanitized and "memory" in self.checked and args.max_rss_mb is not None:
            print("run_variants: a sanitizer build's memory says nothing about the engine's: "
                  "--max-rss-mb applies to plain builds only (peaks are still shown)", file=sys.stderr)
            self.checked.discard("memory")
        self.rss_limit_kb = (args.max_rss_mb or 128) * 1024
        self.cap_kb = args.rss_cap_mb * 1024
        self.scratch = pathlib.Path(tempfile.mkdtemp(prefix="hv-variants-", dir=args.scratch))
        self.free = collections.deque(range(args.jobs))
        self.lock = threading.Lock()

    def one(self, v):
        with self.lock:
            slot = self.free.popleft()
        work = self.scratch / f"w{slot}"
        folder, outdir = work / "v", work / "out"
        try:
            shutil.rmtree(work, ignore_errors=True)
            folder.mkdir(parents=True)
            outdir.mkdir()
            result = self.run_variant(v, folder, outdir)
            if self.args.keep:
                keep = pathlib.Path(self.args.keep) / v.id
                shutil.rmtree(keep, ignore_errors=True)
                shutil.copytree(work, keep, symlinks=True, ignore=not_copied)
            return result
        finally:
            shutil.rmtree(work, ignore_errors=True)
            with self.lock:
                self.free.append(slot)

    def run_variant(self, v, folder, outdir):
        entries = v.make()
        skipped = variants.write(entries, folder)
        res = {"id": v.id, "kind": v.kind, "base": v.base, "what": v.what, "violations": [],
               "files": ", ".join(f"{e.name} ({e.special or max(e.size, len(e.data))})" for e in entries)}
        if skipped:
            res["skipped"] = skipped
            return res
        table = folder / variants.TABLE
        a = self.args
        dump = run([self.dbfdump, "--threads", "2", str(table)], self.env, a.timeout, self.cap_kb, outdir,
                   "dbfdump", False)
        probe = run([self.probe, str(table)], self.env, a.timeout, self.cap_kb, outdir, "probe", True)
        res["dump"] = {"outcome": dump.outcome({0, 1}), "how": dump.describe(), "peak_mb": dump.peak_kb / 1024,
                       "seconds": round(dump.seconds, 2),
                       "stderr": dump.stderr[:600].decode("utf-8", "replace")}
        res["probe"] = {"outcome": probe.outcome({0}), "how": probe.describe(), "peak_mb": probe.peak_kb / 1024,
                        "seconds": round(probe.seconds, 2), "lines": probe.stdout.decode("utf-8", "replace"),
                        "stderr": probe.stderr[:600].decode("utf-8", "replace")}
        p = parse_probe(probe.stdout)
        res["open"] = p.get("open", "")

        def violation(rule, detail):
            res["violations"].append({"rule": rule, "detail": detail})

        for name, r, ok in (("dbfdump", dump, {0, 1}), ("probe", probe, {0})):
            o = r.outcome(ok)
            if o == "sanitizer":
                violation("sanitizer", f"{name}: {r.sanitizer_line()}")
            elif o == "crash":
                violation("crash", f"{name}: {r.describe()}")
            elif o == "hang":
                violation("hang", f"{name}: {r.describe()}")
            elif o == "memcap":
                violation("memory", f"{name}: {r.describe()} (the cap)")
            elif not self.sanitized and r.peak_kb > self.rss_limit_kb:
                violation("memory", f"{name}: peak {r.peak_kb // 1024} MB (limit {self.rss_limit_kb // 1024} MB)")

        data = entries[0].data if entries and entries[0].name == variants.TABLE and not entries[0].special else b""
        if p.get("open") == "writable":
            problem = variants.layout_problem(data) if data else None
            lay = p.get("layout")
            if not problem and lay and (lay["zero-width"] or lay["record-length"] != 1 + lay["widths"]):
                problem = f"engine's fields: record length {lay['record-length']}, widths {lay['widths']}, " \
                          f"{lay['zero-width']} of width 0"
            if problem:
                violation("layout-writable", problem)
            if p.get("append-overwrote") or p.get("append-header-changed"):
                violation("append-damage", f"overwrote {p.get('append-overwrote', 0)} bytes of records past the "
                                           f"count, changed {p.get('append-header-changed', 0)} header bytes")
        if p.get("memo-as-number"):
            violation("memo-as-number", f"{p['memo-as-number']} memo cells show digits, first (record field text): "
                                        f"{p.get('memo-first', '')}")
        if data and data[0] in (0x00, 0xFF) and p.get("open") == "writable":
            violation("version-accepted", f"version byte 0x{data[0]:02X} opened {p['open']}"
                                          + (" and dumped" if dump.code == 0 else ""))
        return res


def summarise(results, camp, out):
    kinds = list(dict.fromkeys(r["kind"] for r in results))
    cols = ["variants", "dump ok", "dump err", "refused", "read-only", "writable", "crash", "sanitizer", "hang",
            "dump MB", "probe MB", "violating"]
    rows = []
    for k in kinds + ["all"]:
        rs = [r for r in results if k == "all" or r["kind"] == k]
        c = collections.Counter()
        c["variants"] = len(rs)
        dmb = pmb = 0.0
        for r in rs:
            if "skipped" in r:
                c["skipped"] += 1
                continue
            c["dump ok"] += r["dump"]["outcome"] == "ok"
            c["dump err"] += r["dump"]["outcome"] == "error"
            c["refused"] += r["open"] == "refused"
            c["read-only"] += r["open"] == "read-only"
            c["writable"] += r["open"] == "writable"
            rules = {v["rule"] for v in r["violations"]}
            for rule in ("crash", "sanitizer", "hang"):
                c[rule] += rule in rules
            c["violating"] += bool(rules)
            dmb, pmb = max(dmb, r["dump"]["peak_mb"]), max(pmb, r["probe"]["peak_mb"])
        rows.append([k] + [str(c[x]) for x in cols[:9]] + [f"{dmb:.0f}", f"{pmb:.0f}", str(c["violating"])]
                    + ([f"({c['skipped']} skipped)"] if c["skipped"] else []))
    widths = [max(len(x[i]) for x in rows + [["kind"] + cols]) for i in range(len(cols) + 1)]
    line = lambda cells: "  ".join(c.rjust(w) if i else c.ljust(w) for i, (c, w) in enumerate(zip(cells, widths))) \
        + ("  " + " ".join(cells[len(widths):]) if len(cells) > len(widths) else "")
    text = [line(["kind"] + cols)]
    text += [line(r) for r in rows]

    by_rule = collections.defaultdict(list)
    for r in results:
        for v in r["violations"]:
            by_rule[v["rule"]].append((r, v))
    text.append("")
    text.append("rule               checked       violations")
    for rule in RULES:
        n = len(by_rule.get(rule, []))
        text.append(f"{rule:18} {'yes' if rule in camp.checked else 'not checked':13} {n}")
    versions = sorted(int(r["what"].split("0x")[1], 16) for r in results
                      if r["kind"] == "version" and r.get("open") in ("writable", "read-only"))
    if versions:
        text.append("")
        text.append(f"version bytes opened ({len(set(versions))} distinct): " + ranges(sorted(set(versions))))
    lines = []
    for rule in RULES:
        for r, v in by_rule.get(rule, []):
            lines.append(f"{rule}\t{r['id']}\t{r['base']}\t{r['what']}\t{v['detail']}")
    failing = sum(len(by_rule.get(rule, [])) for rule in camp.checked)
    return "\n".join(text), lines, failing


def ranges(values):
    out, i = [], 0
    while i < len(values):
        j = i
        while j + 1 < len(values) and values[j + 1] == values[j] + 1:
            j += 1
        out.append(f"0x{values[i]:02X}" + (f"-0x{values[j]:02X}" if j > i else ""))
        i = j + 1
    return " ".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    ap.add_argument("--build", help="a build folder: its tools/dbfdump/dbfdump and fuzz/variants/variant_probe")
    ap.add_argument("--dbfdump")
    ap.add_argument("--probe")
    ap.add_argument("--corpus", default=str(ROOT.parent / "shared" / "corpus"),
                    help="the interoperability corpus (default ../shared/corpus beside the source tree)")
    ap.add_argument("--slice", action="store_true", help="only the fixed slice ctest runs")
    ap.add_argument("--kind", action="append", help="only variants of this kind (repeatable)")
    ap.add_argument("--only", action="append", help="only these variant ids (repeatable or comma-separated); "
                                                    "prints each one's details")
    ap.add_argument("--jobs", type=int, default=6, help="variants run at once (default 6)")
    ap.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT,
                    help="seconds before a process counts as hung (four times as long on a sanitizer build)")
    ap.add_argument("--rss-cap-mb", type=int, default=1024, help="resident memory at which a process is killed")
    ap.add_argument("--max-rss-mb", type=int, help="check peak memory against this (plain builds)")
    ap.add_argument("--check-layout", action="store_true")
    ap.add_argument("--check-append", action="store_true")
    ap.add_argument("--check-memo-text", action="store_true")
    ap.add_argument("--check-version", action="store_true")
    ap.add_argument("--check-all", action="store_true", help="every check above (memory: limit 128 MB)")
    ap.add_argument("--out", help="folder for summary.txt, violations.tsv and results.jsonl")
    ap.add_argument("--keep", help="copy each variant's folder and the tools' output here")
    ap.add_argument("--scratch", help="where the scratch folders go (default: the system's temp folder)")
    ap.add_argument("--show", type=int, default=12, help="violations listed per rule on the console")
    args = ap.parse_args()
    if args.build:
        args.dbfdump = args.dbfdump or str(pathlib.Path(args.build) / "tools/dbfdump/dbfdump")
        args.probe = args.probe or str(pathlib.Path(args.build) / "fuzz/variants/variant_probe")
    if not args.dbfdump or not args.probe:
        ap.error("give --build or both --dbfdump and --probe")
    for tool in (args.dbfdump, args.probe, TIME):
        if not os.access(tool, os.X_OK):
            ap.error(f"{tool} is not built")
    if args.check_all and args.max_rss_mb is None:
        args.max_rss_mb = 128

    all_variants = variants.generate(args.corpus)
    chosen = variants.in_slice(all_variants) if args.slice else all_variants
    if args.kind:
        chosen = [v for v in chosen if v.kind in args.kind]
    if args.only:
        wanted = {i for o in args.only for i in o.split(",")}
        chosen = [v for v in all_variants if v.id in wanted]
        missing = wanted - {v.id for v in chosen}
        if missing:
            ap.error("no such variant: " + ", ".join(sorted(missing)))

    camp = Campaign(args)
    started = time.monotonic()
    results = []
    # Stopped (ctest's timeout, Ctrl-C): finish the variants running, drop the rest, and
    # remove the scratch folders, sparse multi-GB files included.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    pool = concurrent.futures.ThreadPoolExecutor(args.jobs)
    try:
        # Slow variants first, so that they do not all end up at the tail of the run.
        order = sorted(chosen, key=lambda v: not v.slow)
        results = list(pool.map(camp.one, order))
    finally:
        pool.shutdown(wait=True, cancel_futures=True)
        shutil.rmtree(camp.scratch, ignore_errors=True)
    position = {v.id: i for i, v in enumerate(chosen)}
    results.sort(key=lambda r: position[r["id"]])
    wall = time.monotonic() - started

    build = "sanitizer build" if camp.sanitized else "plain build"
    corpus = "with the corpus" if variants.corpus_bases(args.corpus) else "corpus absent: own tables only"
    head = (f"damaged variants: {len(results)} ({'slice' if args.slice else 'campaign'}), {build}, {corpus}, "
            f"{wall:.0f} s on {args.jobs} jobs, {datetime.date.today().isoformat()}")
    table, lines, failing = summarise(results, camp, args.out)
    print(head)
    print(table)
    if args.only:
        for r in results:
            print(f"\n{r['id']}  {r['base']}: {r['what']}\n  files: {r['files']}")
            if "skipped" in r:
                print(f"  skipped: {r['skipped']}")
                continue
            for tool in ("dump", "probe"):
                t = r[tool]
                print(f"  {tool}: {t['outcome']} ({t['how']}, {t['seconds']} s, peak {t['peak_mb']:.0f} MB)")
                for l in (t.get("lines", "") + t["stderr"]).splitlines()[:12]:
                    print(f"    {l}")
    if lines:
        print("\nviolations (rule, id, input, change, detail):")
        shown = collections.Counter()
        for l in lines:
            rule = l.split("\t")[0]
            shown[rule] += 1
            if shown[rule] <= args.show:
                print("  " + l.replace("\t", "  "))
        for rule, n in shown.items():
            if n > args.show:
                print(f"  ... {n - args.show} more {rule}" + (" (see violations.tsv)" if args.out else ""))
    if args.out:
        out = pathlib.Path(args.out)
        out.mkdir(parents=True, exist_ok=True)
        (out / "summary.txt").write_text(head + "\n" + table + "\n")
        (out / "violations.tsv").write_text("".join(l + "\n" for l in lines))
        with open(out / "results.jsonl", "w") as f:
            for r in results:
                f.write(json.dumps(r) + "\n")
    if failing:
        print(f"\nFAILED: {failing} violations of checked rules ({', '.join(sorted(camp.checked))})")
        return 1
    print(f"\npassed: no violations of checked rules ({', '.join(sorted(camp.checked))})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
