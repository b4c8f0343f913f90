#!/usr/bin/python3
"""Side by side: the C++ page extraction (quorvane_bench) and the same extraction with
BeautifulSoup (html.parser and lxml) on the same page bytes, in the same run.

usage: bench/compare_bs4.py [BUILD_DIR]     (default build/dev; needs QUORVANE_BENCH=ON)

The Python side is given the character set (cp949) instead of detecting it, which favours it.
Both sides are measured in CPU time of one thread.
"""
import json
import re
import subprocess
import sys
import tempfile
import time
import timeit
from pathlib import Path

from bs4 import BeautifulSoup

PERCENT = re.compile(r"([-+]?\d+\.\d+)%")


def to_num(text, conv):
    if text is None:
        return None
    for ch in ",+\u25b2\u25bc":
        text = text.replace(ch, "")
    try:
        return conv(text.strip())
    except ValueError:
        return None


def kr_quote(data, parser):
    soup = BeautifulSoup(data.decode("cp949", errors="replace"), parser)
    krx = soup.select_one("#rate_info_krx")
    nxt = soup.select_one("#rate_info_nxt")
    if krx is None and nxt is None:
        return None

    def price(block):
        if block is None:
            return None
        e = block.select_one(".today .no_today .blind")
        return None if e is None else to_num(e.get_text(), int)

    def labelled(block, label):
        if block is None:
            return None, False
        for td in block.select("table.no_info td"):
            if td.select_one(label) and td.select_one(".blind"):
                return to_num(td.select_one(".blind").get_text(), int), True
        return None, False

    p = price(nxt)
    use_nxt = bool(p)
    if not use_nxt:
        p = price(krx)
    if p is None:
        return None
    prev = labelled(nxt, "span.sptxt.sp_txt2")[0] if use_nxt else None
    if not prev:
        prev = labelled(krx, "span.sptxt.sp_txt2")[0]
    if prev is None:
        return None
    vol = (labelled(krx, "span.sptxt.sp_txt9")[0] or 0) + (labelled(nxt, "span.sptxt.sp_txt9")[0] or 0)
    return p, prev, vol


def index_quote(data, parser):
    soup = BeautifulSoup(data.decode("cp949", errors="replace"), parser)

    def trimmed(e):
        return "".join(s.strip() for s in e.find_all(string=True) if s.strip())

    now = soup.select_one("#now_value")
    if now is None:
        return None
    price = to_num(trimmed(now), float)
    if price is None:
        return None
    change = 0.0
    both = soup.select_one("#change_value_and_rate")
    if both is not None:
        span = both.select_one("span:not(.blind)")
        amount = (to_num(trimmed(span), float) if span else None) or 0.0
        m = PERCENT.search(trimmed(both))
        if m:
            change = -amount if float(m.group(1)) < 0 else amount
    quant = soup.select_one("#quant")
    volume = None
    if quant is not None:
        try:
            volume = int(trimmed(quant).replace(",", "")) * 1000
        except ValueError:
            pass
    return price, round(price - change, 2), volume


def best_seconds(fn, repeat=7):
    # CPU time of this process, as Google Benchmark's cpu_time on the C++ side.
    timer = timeit.Timer(fn, timer=time.process_time)
    n, _ = timer.autorange()
    n = max(n, 3)
    return min(timer.repeat(repeat=repeat, number=n)) / n


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build/dev")
    bench = build / "bin" / "quorvane_bench"
    pages_tool = build / "bin" / "quorvane_bench_pages"
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([str(pages_tool), tmp], check=True)
        pages = {
            "stock": ((Path(tmp) / "stock_page.html").read_bytes(), kr_quote, "BM_StockPage"),
            "index": ((Path(tmp) / "index_page.html").read_bytes(), index_quote, "BM_IndexPage"),
        }
        out = subprocess.run(
            [str(bench), "--benchmark_filter=BM_(Stock|Index)Page", "--benchmark_format=json",
             "--benchmark_min_time=1"],
            check=True, capture_output=True, text=True).stdout
    cpp = {b["name"]: b["cpu_time"] * {"us": 1e-6, "ms": 1e-3, "ns": 1e-9}[b["time_unit"]]
           for b in json.loads(out)["benchmarks"]}

    print(f"{'page':<6} {'bytes':>7} {'C++ (us)':>9} {'parser':<12} {'Python (us)':>11} {'ratio':>7}")
    for name, (data, extract, bench_name) in pages.items():
        c = cpp[bench_name]
        for parser in ("html.parser", "lxml"):
            result = extract(data, parser)
            assert result is not None, (name, parser)
            py = best_seconds(lambda: extract(data, parser))
            print(f"{name:<6} {len(data):>7} {c * 1e6:>9.1f} {parser:<12} {py * 1e6:>11.1f} "
                  f"{py / c:>6.1f}x")


if __name__ == "__main__":
    main()
