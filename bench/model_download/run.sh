#!/bin/sh
# The hash worker against OpenSSL's own SHA-256 speed on 1 MiB blocks, side
# by side in one run: its first call in a fresh process (ROUNDS processes,
# the median) and its later calls; a 1 GiB loopback HTTPS download through the task with
# its share of verification; then the same size through the page host's
# command path against `curl -o` and `openssl dgst -sha256` of the same file
# from the same fake model host (page_host_vs_curl.py, ROUNDS rounds).
# Usage: bench/model_download/run.sh [build folder] [rounds], a Release
# build (default build/bench) with kvh_bench, kvh_page_host and
# fake_model_host.
set -eu
build=${1:-build/bench}
rounds=${2:-5}
here=$(dirname "$0")
openssl_line=$(openssl speed -evp sha256 -bytes 1048576 -seconds 3 2>/dev/null | grep -i '^sha256')
# The last column is in 1000s of bytes per second.
openssl_kbps=$(echo "$openssl_line" | awk '{print $NF}' | tr -d k)
first=""
i=0
while [ "$i" -lt "$rounds" ]; do
  first="$first $("$build/bin/kvh_bench" --benchmark_filter='BM_HashWorkerFirstCall1GiB' --benchmark_format=json |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["benchmarks"][0]["bytes_per_second"])')"
  i=$((i + 1))
done
# shellcheck disable=SC2086 # one rate a word
python3 -c '
import statistics, sys
openssl = float(sys.argv[1]) * 1000
rate = statistics.median(float(x) for x in sys.argv[2:])
print(f"hash worker, first call of a process: {rate/1e9:.3f} GB/s (median of {len(sys.argv) - 2}), ratio {rate/openssl:.2f} to openssl speed")
' "$openssl_kbps" $first
out=$("$build/bin/kvh_bench" --benchmark_filter='BM_HashWorker1GiB|BM_LoopbackDownload1GiB' \
      --benchmark_format=json)
echo "$out" | python3 -c '
import json, sys
openssl = float(sys.argv[1]) * 1000
doc = json.load(sys.stdin)
for b in doc["benchmarks"]:
    if b["name"].startswith("BM_HashWorker1GiB"):
        rate = b["bytes_per_second"]
        print(f"hash worker, later calls: {rate/1e9:.3f} GB/s, openssl speed {openssl/1e9:.3f} GB/s, ratio {rate/openssl:.2f}")
    if b["name"].startswith("BM_LoopbackDownload1GiB"):
        t, v = b["transfer_s"], b["verify_s"]
        print(f"1 GiB download: transfer {t:.2f} s, verification {v:.2f} s, total {t+v:.2f} s, "
              f"verification share {v/(t+v):.2f}")
' "$openssl_kbps"
python3 "$here/page_host_vs_curl.py" "$build" --rounds "$rounds"
