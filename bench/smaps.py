#!/usr/bin/python3
"""Where a process's resident memory goes: /proc/PID/smaps summed per mapped file (libraries,
fonts, locale data) and per kind of anonymous memory (heap, thread stacks, other).

usage: bench/smaps.py PID [TOP [FLOOR_PID]]
       bench/smaps.py --anonymous PID
  TOP (default 25): how many mappings to print; FLOOR_PID: a second process (the empty window,
  CopyQ) to set beside the first, summed by kind of mapping. --anonymous prints, as JSON, the
  private dirty kB of the anonymous mappings (heap, thread stacks, unnamed), and of the heap
  alone: the memory the process itself wrote, which no other process shares and no file backs.
"""
import json
import re
import sys
from collections import defaultdict

HEADER = re.compile(r"^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \S+\s*(.*)$")


def breakdown(pid):
    """{name: [rss_kB, private_kB, private_dirty_kB]} for each mapping name; anonymous maps are
    grouped."""
    rows = defaultdict(lambda: [0, 0, 0])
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
                if line.startswith("Private_Dirty:"):
                    rows[name][2] += int(line.split()[1])
    return rows


ANONYMOUS = ("[heap]", "[anonymous]", "[stack]")


def anonymous(pid):
    """{"anon_kb": private dirty kB of the anonymous mappings, "heap_kb": of the heap alone}"""
    rows = breakdown(pid)
    return {"anon_kb": sum(rows[n][2] for n in ANONYMOUS if n in rows),
            "heap_kb": rows["[heap]"][2] if "[heap]" in rows else 0}


KINDS = [
    ("heap, thread stacks, other anonymous", re.compile(r"^\[(heap|anonymous|stack)\]$")),
    ("Qt libraries", re.compile(r"/libQt[56]")),
    ("fonts", re.compile(r"/fonts/")),
    ("TLS and HTTP libraries (libcurl and what it links)", re.compile(
        r"/lib(crypto|ssl|gnutls|curl|p11-kit|krb5|k5crypto|gssapi|nettle|hogweed|ssh2|gmp|"
        r"ldap|lber|sasl2|rtmp|nghttp2|idn2|psl|brotli|unistring|tasn1|keyutils|com_err)")),
    ("the program itself", re.compile(r"/quorvane$")),
]


def kind_of(name):
    for kind, pattern in KINDS:
        if pattern.search(name):
            return kind
    return "other libraries and files"


def by_kind(rows):
    out = defaultdict(int)
    for name, (rss, _, _) in rows.items():
        out[kind_of(name)] += rss
    return out


def main():
    if sys.argv[1] == "--anonymous":
        print(json.dumps(anonymous(int(sys.argv[2]))))
        return
    pid = int(sys.argv[1])
    top = int(sys.argv[2]) if len(sys.argv) > 2 else 25
    if len(sys.argv) > 3:
        app, floor = by_kind(breakdown(pid)), by_kind(breakdown(int(sys.argv[3])))
        print(f"{'kind':<52} {'kB':>8} {'floor kB':>9} {'more kB':>8}")
        for kind in [k for k, _ in KINDS] + ["other libraries and files"]:
            print(f"{kind:<52} {app[kind]:>8} {floor[kind]:>9} {app[kind] - floor[kind]:>8}")
        print(f"{'total':<52} {sum(app.values()):>8} {sum(floor.values()):>9} "
              f"{sum(app.values()) - sum(floor.values()):>8}")
        return
    rows = breakdown(pid)
    total = sum(r[0] for r in rows.values())
    print(f"{'mapping':<60} {'Rss kB':>8} {'private':>8}")
    for name, (rss, private, _) in sorted(rows.items(), key=lambda kv: -kv[1][0])[:top]:
        shown = name if len(name) <= 60 else "..." + name[-57:]
        print(f"{shown:<60} {rss:>8} {private:>8}")
    print(f"{'total':<60} {total:>8}")


if __name__ == "__main__":
    main()
