#!/usr/bin/python3
"""Where a process's resident memory goes: /proc/PID/smaps summed per mapped file (libraries,
fonts, locale data) and per kind of anonymous memory (heap, thread stacks, other).

usage: bench/smaps.py PID [TOP]     (TOP, default 25: how many rows to print)
"""
import re
import sys
from collections import defaultdict

HEADER = re.compile(r"^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \S+\s*(.*)$")


def breakdown(pid):
    """{name: [rss_kB, private_kB]} for each mapping name; anonymous maps are grouped."""
    rows = defaultdict(lambda: [0, 0])
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            m = HEADER.match(line)
            if m:
                perms, path = m.group(1), m.group(2).strip()
                if not path:
                    # Anonymous: glibc's thread arenas and stacks are not named; the sizes tell
                    # them apart only roughly, so they are summed as one row.
                    name = "[anonymous]"
                elif path.startswith("[stack"):
                    name = "[stack]"
                else:
                    name = path
                continue
            if line.startswith("Rss:"):
                rows[name][0] += int(line.split()[1])
            elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                rows[name][1] += int(line.split()[1])
    return rows


def main():
    pid = int(sys.argv[1])
    top = int(sys.argv[2]) if len(sys.argv) > 2 else 25
    rows = breakdown(pid)
    total = sum(r[0] for r in rows.values())
    print(f"{'mapping':<60} {'Rss kB':>8} {'private':>8}")
    for name, (rss, private) in sorted(rows.items(), key=lambda kv: -kv[1][0])[:top]:
        shown = name if len(name) <= 60 else "..." + name[-57:]
        print(f"{shown:<60} {rss:>8} {private:>8}")
    print(f"{'total':<60} {total:>8}")


if __name__ == "__main__":
    main()
