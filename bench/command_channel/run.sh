#!/bin/sh
# The page host's command channel beside a bare cpp-httplib server on the
# same route, with the same client (kvh_page_host_load): answers per second,
# the p99 and the slowest answer at 1, 8 and 64 keep-alive clients, and the
# p50 of one reused connection. The server runs on two cores and the clients
# on two others (taskset); rounds are interleaved (each round runs every
# server at every client count) and the medians of the rounds are printed,
# with the machine's load before and after. Usage:
#   bench/command_channel/run.sh [--rounds N] [--seconds S] [--host-cpus LIST] [--client-cpus LIST]
#                                [--host NAME=PAGE_HOST]... [build folder]
# on a Release build (default build/app, as scripts/run makes it). Without
# --host, the page host of the build folder; several --host compare builds
# (before=/tmp/old/kvh_page_host after=build/app/bin/kvh_page_host). The
# anchor is the build folder's kvh_bare_echo_server at its default of 256
# threads, one for each client.
set -eu
rounds=5
seconds=4
host_cpus=
client_cpus=
hosts=
build=build/app
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --host-cpus) host_cpus=$2; shift 2 ;;
    --client-cpus) client_cpus=$2; shift 2 ;;
    --host) hosts="$hosts $2"; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
load="$build/bin/kvh_page_host_load"
bare="$build/bin/kvh_bare_echo_server"
[ -n "$hosts" ] || hosts="page_host=$build/bin/kvh_page_host"
for program in "$load" "$bare" $(for h in $hosts; do echo "${h#*=}"; done); do
  [ -x "$program" ] || { echo "$program is missing: cmake --build $build --target $(basename "$program")" >&2; exit 2; }
done
# The first two cores this shell may use for the server, the next two for the clients.
allowed=$(python3 -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0)))))')
[ -n "$host_cpus" ] || host_cpus=$(echo "$allowed" | awk '{print $1 "," $2}')
[ -n "$client_cpus" ] || client_cpus=$(echo "$allowed" | awk '{print $3 "," $4}')
echo "server on cores $host_cpus, clients on cores $client_cpus, $rounds rounds of $seconds s"
echo "load before: $(uptime)"
i=0
while [ "$i" -lt "$rounds" ]; do
  for clients in 1 8 64; do
    for entry in $hosts "bare=$bare"; do
      name=${entry%%=*}
      taskset -c "$client_cpus" "$load" "${entry#*=}" --host-cpus "$host_cpus" --calls 3000 --seconds "$seconds" \
        --clients "$clients" --connects 10 --slow 0 2>/dev/null |
        sed -n "s/^one reused connection: .* p50 \([0-9.]*\) ms.*/p50 \1/p; s/^$clients clients: \([0-9]*\) answers\/s, p99 \([0-9.]*\) ms, slowest answer \([0-9.]*\) ms.*/rate \1 p99 \2 slowest \3/p" |
        tr '\n' ' ' | sed "s/^/$name $clients /"
      echo
    done
  done
  i=$((i + 1))
done | python3 -c '
import statistics, sys
runs, names = {}, []
for line in sys.stdin:
    f = line.split()
    if len(f) < 10: continue
    if f[0] not in names: names.append(f[0])
    runs.setdefault((f[0], int(f[1])), []).append((float(f[3]), float(f[5]), float(f[7]), float(f[9])))
med = lambda rows, i: statistics.median(r[i] for r in rows)
for clients in (1, 8, 64):
    bare = runs.get(("bare", clients))
    if not bare: continue
    print(f"{clients:>2} clients, bare: {med(bare,1):.0f}/s, p99 {med(bare,2):.3f} ms, slowest {med(bare,3):.1f} ms, "
          f"p50 of one connection {med(bare,0):.3f} ms ({len(bare)} rounds)")
    for name in names:
        rows = runs.get((name, clients))
        if name == "bare" or not rows: continue
        print(f"   {name}: {med(rows,1):.0f}/s ({med(rows,1)/med(bare,1):.2f}x bare), "
              f"p99 {med(rows,2):.3f} ms ({med(rows,2)/med(bare,2):.2f}x), "
              f"slowest {med(rows,3):.1f} ms ({med(rows,3)/med(bare,3):.2f}x), p50 {med(rows,0):.3f} ms")
'
echo "load after: $(uptime)"
