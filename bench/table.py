#!/usr/bin/python3
"""`make bench`: every figure beside its reference, measured in the same run, in one table.

usage: bench/table.py [BUILD_DIR]     (default build/dev; needs QUORVANE_BENCH=ON)

The machines are shared and noisy: a ratio to a reference measured at the same time holds, an
absolute time drifts. The whole-program figures come from the scripts beside this file (each
also runs on its own); the rest from the benchmark binaries' JSON output.

To add a figure of a benchmark, add an entry to EXTRACTION (a page extraction, set beside
BeautifulSoup on the same bytes) or to BENCHMARKS (with its reference as a number).
"""
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import compare_bs4  # noqa: E402

# Page extractions: Google Benchmark name in quorvane_bench, the page it reads, and the goal
# (at most goal_ms, and at most 1/min_speedup of BeautifulSoup lxml's time on the same bytes).
EXTRACTION = [
    {"figure": "stock page (82 KB CP949): decode + parse + extract", "bench": "BM_StockPage",
     "page": "stock", "goal_ms": 1.0, "min_speedup": 25},
    {"figure": "index page: decode + parse + extract", "bench": "BM_IndexPage",
     "page": "index", "goal_ms": 0.5, "min_speedup": None},
]

# Other benchmarks: name prefix in quorvane_bench's JSON, the time read (real or cpu), the
# reference with what it is, and the goal in milliseconds.
BENCHMARKS = [
    {"figure": "full refresh, 30 items answering after 100 ms, on the pool",
     "bench": "BM_FullRefresh30Items100ms/1/", "time": "real_time",
     "reference_ms": 500.0, "reference": "floor: five waves of 100 ms", "goal_ms": 550.0},
]

# Benchmarks set beside another benchmark of the same run: the goal is a ratio of the two
# (cpu_time), at most max_ratio.
RATIOS = [
    {"figure": "charset detection of the stock page (82 KB CP949)",
     "bench": "BM_StockPageDetect", "reference_bench": "BM_StockPageStream",
     "reference": "stream pass of the same page", "max_ratio": 0.5},
]

UNIT = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def run_json(cmd, env=None):
    done = subprocess.run(cmd, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        raise SystemExit(f"table: {' '.join(cmd)} failed")
    return json.loads(done.stdout.strip().splitlines()[-1])


def benchmarks(build, names):
    """{name: {...}} of the quorvane_bench entries whose names start with one of `names`."""
    pattern = "|".join(n.rstrip("/") for n in names)
    out = subprocess.run(
        [str(build / "bin" / "quorvane_bench"), f"--benchmark_filter=^({pattern})",
         "--benchmark_format=json", "--benchmark_min_time=1"],
        check=True, capture_output=True, text=True).stdout
    return {b["name"]: b for b in json.loads(out)["benchmarks"]}


def ms(entry, which):
    return entry[which] * UNIT[entry["time_unit"]]


def row(figure, value, reference, what, goal, met, unit):
    ratio = value / reference if reference else None
    return {"figure": figure, "value": value, "reference": reference, "reference_is": what,
            "ratio": ratio, "goal": goal, "met": met, "unit": unit}


def extraction_rows(build):
    found = benchmarks(build, [e["bench"] for e in EXTRACTION])
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([str(build / "bin" / "quorvane_bench_pages"), tmp], check=True)
        pages = {"stock": (Path(tmp) / "stock_page.html").read_bytes(),
                 "index": (Path(tmp) / "index_page.html").read_bytes()}
    extract = {"stock": compare_bs4.kr_quote, "index": compare_bs4.index_quote}
    lxml_ms = {}
    for e in EXTRACTION:
        if e["bench"] not in found:
            print(f"table: no benchmark {e['bench']}; its row is left out", file=sys.stderr)
            continue
        page = e["page"]
        if page not in lxml_ms:
            data, fn = pages[page], extract[page]
            assert fn(data, "lxml") is not None, page
            lxml_ms[page] = 1e3 * compare_bs4.best_seconds(lambda: fn(data, "lxml"))
        value = ms(found[e["bench"]], "cpu_time")
        met = value <= e["goal_ms"]
        goal = f"<= {e['goal_ms']:g} ms"
        if e["min_speedup"]:
            met = met and lxml_ms[page] / value >= e["min_speedup"]
            goal += f", >= {e['min_speedup']}x faster"
        rows.append(row(e["figure"], value, lxml_ms[page], "BeautifulSoup lxml, same bytes",
                        goal, met, "ms"))
    return rows


def benchmark_rows(build):
    found = benchmarks(build, [b["bench"] for b in BENCHMARKS])
    rows = []
    for b in BENCHMARKS:
        match = [v for k, v in found.items() if k.startswith(b["bench"])]
        if not match:
            print(f"table: no benchmark {b['bench']}; its row is left out", file=sys.stderr)
            continue
        value = ms(match[0], b["time"])
        rows.append(row(b["figure"], value, b["reference_ms"], b["reference"],
                        f"<= {b['goal_ms']:g} ms", value <= b["goal_ms"], "ms"))
    return rows


def ratio_rows(build):
    found = benchmarks(build, [r["bench"] for r in RATIOS]
                       + [r["reference_bench"] for r in RATIOS])
    rows = []
    for r in RATIOS:
        if r["bench"] not in found or r["reference_bench"] not in found:
            print(f"table: no benchmark {r['bench']} or {r['reference_bench']}; its row is left out",
                  file=sys.stderr)
            continue
        value = ms(found[r["bench"]], "cpu_time")
        reference = ms(found[r["reference_bench"]], "cpu_time")
        rows.append(row(r["figure"], value, reference, r["reference"],
                        f"<= {r['max_ratio']:g}x", value <= r["max_ratio"] * reference, "ms"))
    return rows


def rows_rows(build):
    """The price rows (quorvane_bench_rows, offscreen): 30 rows repainted and drawn, and the heap
    they hold, with the mini chart's day line in every row beside the same without it."""
    out = subprocess.run(
        [str(build / "bin" / "quorvane_bench_rows"), "--benchmark_format=json",
         "--benchmark_min_time=1",
         "--benchmark_filter=^(BM_RepaintRows30_AllChangedAndDrawn|BM_PaintRows30|BM_RowsHeap30)"],
        check=True, capture_output=True, text=True).stdout
    found = {b["name"].split("/iterations")[0]: b for b in json.loads(out)["benchmarks"]}
    needed = [f"{name}/line:{i}" for name in
              ("BM_RepaintRows30_AllChangedAndDrawn", "BM_PaintRows30", "BM_RowsHeap30")
              for i in (0, 1)]
    if any(n not in found for n in needed):
        print("table: quorvane_bench_rows lacks a figure; its rows are left out", file=sys.stderr)
        return []
    repaint = [ms(found[f"BM_RepaintRows30_AllChangedAndDrawn/line:{i}"], "cpu_time") for i in (0, 1)]
    paint = [ms(found[f"BM_PaintRows30/line:{i}"], "cpu_time") for i in (0, 1)]
    heap = [found[f"BM_RowsHeap30/line:{i}"]["heap_bytes"] / 1024 for i in (0, 1)]
    return [
        row("30 price rows: repaint with every row changed, laid out and drawn", repaint[0], None,
            "-", "-", None, "ms"),
        row("30 price rows with the day line: the same repaint", repaint[1], repaint[0],
            "the same without the line", "<= 1.5x", repaint[1] <= 1.5 * repaint[0], "ms"),
        row("30 price rows with the day line: drawing alone", paint[1], paint[0],
            "the same without the line", "<= 1.5x", paint[1] <= 1.5 * paint[0], "ms"),
        row("30 price rows: heap held", heap[0], None, "-", "-", None, "KB"),
        row("30 price rows with the day line: heap held", heap[1], heap[0],
            "the same without the line", "-", None, "KB"),
    ]


def program_rows(build):
    """The whole-program rows, and the empty-list idle run they were measured beside."""
    binaries = str(build / "bin")
    env = dict(os.environ)
    # Memory and CPU time are read, not wall time: the three run side by side, each on its own
    # display; start-up, which is wall time, runs alone afterwards.
    with ThreadPoolExecutor(3) as pool:
        rss = pool.submit(run_json, ["bash", str(HERE / "rss.sh"), "--json", binaries])
        idle = pool.submit(run_json, ["bash", str(HERE / "idle_cpu.sh"), "--json", binaries])
        busy = pool.submit(run_json, ["bash", str(HERE / "idle_cpu.sh"), "--json", binaries],
                           dict(env, QUORVANE_IDLE_ITEMS="30"))
        rss, idle, busy = rss.result(), idle.result(), busy.result()
    start = run_json(["bash", str(HERE / "startup.sh"), "--json", binaries])
    # CopyQ, a Qt tray tool idling on the same display in the same run, is the yardstick of
    # memory and idle CPU: what a user sets this program beside.
    mb = rss["rss_kb"] / 1024
    floor_mb = rss["floor_rss_kb"] / 1024
    copyq_mb = rss["copyq_rss_kb"] / 1024
    anon_mb = rss["anon"]["anon_kb"] / 1024
    copyq_anon_mb = rss["copyq_anon"]["anon_kb"] / 1024
    copyq_cpu = idle["copyq_cpu_percent"]
    what = f"{rss['items']} items over HTTPS, real-size pages, after {rss['seconds']} s"
    return idle, [
        row(f"resident memory, {what}", mb, copyq_mb, "CopyQ idle, same display",
            "<= CopyQ's", mb <= copyq_mb, "MB"),
        row(f"anonymous memory (private dirty), {what}", anon_mb, copyq_anon_mb,
            "CopyQ idle, same display", "<= CopyQ's", anon_mb <= copyq_anon_mb, "MB"),
        row(f"resident memory, {what}", mb, floor_mb, "one empty Qt window", "-", None, "MB"),
        row(f"CPU, empty watch list, {idle['seconds']} s", idle["cpu_percent"], copyq_cpu,
            "CopyQ idle, same display", "<= CopyQ's", idle["cpu_percent"] <= copyq_cpu, "%"),
        row(f"CPU, {busy['items']} items, market open, real-size pages, {busy['seconds']} s",
            busy["cpu_percent"], busy["floor_cpu_percent"], "one empty Qt window", "<= 0.3 %",
            busy["cpu_percent"] <= 0.3, "%"),
        row("start -> price window mapped (30 items)", start["mapped_ms"],
            start["floor_mapped_ms"], "start -> empty Qt window mapped",
            "<= 2.5x", start["mapped_ms"] <= 2.5 * start["floor_mapped_ms"], "ms"),
        row("start -> CopyQ's main window mapped", start["copyq_mapped_ms"],
            start["floor_mapped_ms"], "start -> empty Qt window mapped", "-", None, "ms"),
        row("start -> first prices painted", start["prices_ms"], start["mapped_ms"],
            "start -> price window mapped", "-", None, "ms"),
    ]


def worst_case_table(build):
    """Pages made to be the readers' worst case (tests/support/worst_pages.cpp) at 256 KiB,
    1 MiB and 2 MiB, through the quote source (BM_WorstPage) and the parsed tree it falls back
    to (BM_WorstPageTree): the time per MiB stays flat, at most 2x from the smallest page to
    the largest, where every scan over a page is linear."""
    out = subprocess.run(
        [str(build / "bin" / "quorvane_bench"), "--benchmark_filter=^BM_WorstPage",
         "--benchmark_format=json", "--benchmark_min_time=0.2"],
        check=True, capture_output=True, text=True).stdout
    found = {}
    for b in json.loads(out)["benchmarks"]:
        kind, pattern, kib = b["name"].split("/")[:3]
        found.setdefault((b["label"], kind), {})[int(kib)] = ms(b, "cpu_time") / (int(kib) / 1024)
    print()
    print("| pattern | reader | ms per MiB at 256 KiB | 1 MiB | 2 MiB | largest / smallest "
          "| 2 MiB / 1 MiB | flat (<= 2x) |")
    print("|---|---|---|---|---|---|---|---|")
    for (label, kind), per_mib in found.items():
        sizes = [per_mib.get(k) for k in (256, 1024, 2048)]
        if None in sizes:
            continue
        growth = sizes[2] / sizes[0]
        reader = "quote source" if kind == "BM_WorstPage" else "parsed tree"
        print(f"| {label} | {reader} | " + " | ".join(f"{v:.1f}" for v in sizes) +
              f" | {growth:.2f} | {sizes[2] / sizes[1]:.2f} | {'yes' if growth <= 2 else 'NO'} |")


def closed_market_rows(build, idle):
    """30 items while every market is closed, beside the empty-list idle run of the same
    `make bench` (`idle`): once each item has had its closing fetch, nothing is due until a
    session opens, so the program idles as with no item at all."""
    closed = run_json(["bash", str(HERE / "idle_cpu.sh"), "--json", str(build / "bin")],
                      dict(os.environ, QUORVANE_IDLE_ITEMS="30", QUORVANE_IDLE_CLOSED="1"))
    return [row(f"CPU, {closed['items']} items, all markets closed, {closed['seconds']} s",
                closed["cpu_percent"], idle["cpu_percent"], "empty watch list, same run",
                "<= 1.5x", closed["cpu_percent"] <= 1.5 * idle["cpu_percent"], "%")]


def log_day_rows(build):
    """The log of a day offline (bench/log_day.cpp): 30 items whose host refuses every
    connection for 24 simulated hours, paced as the program paces them, beside the same day
    paced by the hours alone."""
    day = str(build / "bin" / "quorvane_bench_log_day")
    paced = run_json([day, "--json"])
    hours_only = run_json([day, "--json", "--hours-only"])
    return [row("app.log, 30 items offline for 24 simulated hours",
                paced["log_bytes_per_day"] / 1e6, hours_only["log_bytes_per_day"] / 1e6,
                "the same day paced by the hours alone", "< 2 MB",
                paced["log_bytes_per_day"] < 2e6, "MB")]


WEEK_DAYS = ["mon", "tue", "wed", "thu", "fri", "sat", "sun"]
WEEK_KINDS = [("kr", "20 Korean stocks"), ("us", "7 US tickers"), ("index", "3 indices")]


def session_week_table(build):
    """One simulated week (2026-06-01..07 in Seoul, KRX closed on Wednesday for the local
    elections, New York open), 30 items, the real hours and calendars, sources answering at
    once (BM_SchedulerWeek30Items): paced by the hours alone (arg 0, the old rules) and by the
    sessions (arg 1). Outside every session an item gets at most one fetch per closed
    stretch."""
    out = subprocess.run(
        [str(build / "bin" / "quorvane_bench"), "--benchmark_filter=^BM_SchedulerWeek30Items/",
         "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    runs = {}
    for b in json.loads(out)["benchmarks"]:
        if "error_occurred" in b:
            raise SystemExit(f"table: {b['name']}: {b.get('error_message')}")
        runs[int(b["name"].split("/")[1])] = b
    rules = [(0, "hours alone (before)"), (1, "sessions")]
    print()
    print("| rules | items | fetches per item, Mon | Tue | Wed (KRX holiday) | Thu | Fri | Sat "
          "| Sun | most in one closed stretch | most in one night | goal | met |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for arg, name in rules:
        b = runs.get(arg)
        if b is None:
            continue
        for kind, label in WEEK_KINDS:
            days = " | ".join(f"{b[f'per_item_{kind}_{d}']:,.0f}" for d in WEEK_DAYS)
            most = b[f"most_in_closed_stretch_{kind}"]
            night = b[f"most_in_one_night_{kind}"]
            goal, met = ("<= 1", "yes" if most <= 1 else "NO") if arg == 1 else ("-", "-")
            print(f"| {name} | {label} | {days} | {most:,.0f} | {night:,.0f} | {goal} | {met} |")
    print()
    print("| rules | fetches in the week | of them extended hours | scheduler wake-ups "
          "| CPU of the ticks | process CPU | Sunday (all closed): wake-ups, ticks, process |")
    print("|---|---|---|---|---|---|---|")
    for arg, name in rules:
        b = runs.get(arg)
        if b is None:
            continue
        print(f"| {name} | {b['fetches']:,.0f} | {b['extended_fetches']:,.0f} "
              f"| {b['wakeups']:,.0f} | {b['tick_cpu_s']:.2f} s | {b['process_cpu_s']:.2f} s "
              f"| {b['sunday_wakeups']:,.0f}, {1e3 * b['sunday_tick_cpu_s']:.1f} ms, "
              f"{1e3 * b['sunday_process_cpu_s']:.1f} ms |")


def fmt(v, unit):
    if v is None:
        return "-"
    if unit == "%":
        return f"{v:.3f} %"
    return f"{v:.3f} {unit}" if v < 10 else f"{v:.1f} {unit}"


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build/dev")
    idle, whole_program = program_rows(build)
    rows = (extraction_rows(build) + benchmark_rows(build) + ratio_rows(build) + rows_rows(build)
            + whole_program + closed_market_rows(build, idle) + log_day_rows(build))
    print("| figure | measured | reference | ratio | goal | met |")
    print("|---|---|---|---|---|---|")
    for r in rows:
        ratio = "-" if r["ratio"] is None else f"{r['ratio']:.2f}"
        met = {True: "yes", False: "NO", None: "-"}[r["met"]]
        reference = ("-" if r["reference"] is None
                     else f"{fmt(r['reference'], r['unit'])} ({r['reference_is']})")
        print(f"| {r['figure']} | {fmt(r['value'], r['unit'])} | {reference} | {ratio} | "
              f"{r['goal']} | {met} |")
    worst_case_table(build)
    session_week_table(build)


if __name__ == "__main__":
    main()
