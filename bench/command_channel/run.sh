#!/bin/sh
# The page host's command channel beside a bare cpp-httplib server on the
# same route, with the same client (kvh_page_host_load): answers per second
# and the slowest answer at 1, 8 and 64 clients, and the p50 of one reused
# connection; the median of ROUNDS runs each. Usage:
#   bench/command_channel/run.sh [build folder] [rounds] [seconds]
# on a Release build (default build/app, as scripts/run makes it).
set -eu
build=${1:-build/app}
rounds=${2:-3}
seconds=${3:-4}
load="$build/bin/kvh_page_host_load"
for program in kvh_page_host kvh_bare_echo_server; do
  [ -x "$build/bin/$program" ] || { echo "$build/bin/$program is missing: cmake --build $build --target $program" >&2; exit 2; }
done
[ -x "$load" ] || { echo "$load is missing" >&2; exit 2; }
for clients in 1 8 64; do
  for program in kvh_page_host kvh_bare_echo_server; do
    i=0
    while [ "$i" -lt "$rounds" ]; do
      "$load" "$build/bin/$program" --calls 3000 --seconds "$seconds" --clients "$clients" --connects 10 --slow 0 2>/dev/null |
        sed -n "s/^one reused connection: .* p50 \([0-9.]*\) ms.*/p50 \1/p; s/^$clients clients: \([0-9]*\) answers\/s, slowest answer \([0-9.]*\) ms.*/rate \1 slowest \2/p" |
        tr '\n' ' ' | sed "s/^/$program $clients /"
      echo
      i=$((i + 1))
    done
  done
done | python3 -c '
import statistics, sys
runs = {}
for line in sys.stdin:
    f = line.split()
    if len(f) < 8: continue
    runs.setdefault((f[0], int(f[1])), []).append((float(f[3]), float(f[5]), float(f[7])))
for clients in (1, 8, 64):
    host, bare = runs.get(("kvh_page_host", clients)), runs.get(("kvh_bare_echo_server", clients))
    if not host or not bare: continue
    med = lambda rows, i: statistics.median(r[i] for r in rows)
    print(f"{clients:>2} clients: page host {med(host,1):.0f}/s, bare {med(bare,1):.0f}/s, ratio {med(host,1)/med(bare,1):.2f}; "
          f"p50 {med(host,0):.3f} vs {med(bare,0):.3f} ms; slowest {med(host,2):.1f} vs {med(bare,2):.1f} ms")
'
