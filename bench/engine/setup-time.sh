#!/usr/bin/env bash
# How long the test engine's whole set-up takes from nothing: a clean
# install of tests/engine from its lock (npm's own download cache kept), the
# three models made, the server started and one chat with each model. Run
# by hand, on the cores given (taskset -c 0,1 bench/engine/setup-time.sh for
# two). Prints each step's seconds, the install's size and the server's RSS.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
work=$(mktemp -d /tmp/kvh-engine-setup-XXXXXX)
server=""
cleanup() {
  if [ -n "$server" ] && kill "$server" 2>/dev/null; then wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

start=$(now)
mkdir -p "$work/engine"
cp -r "$root/tests/engine/." "$work/engine/"
rm -rf "$work/engine/node_modules"
t=$(now)
(cd "$work/engine" && NODE_LLAMA_CPP_POSTINSTALL=skip npm ci --omit=optional --no-audit --no-fund --loglevel=error >/dev/null)
echo "install: $(since "$t") s, $(du -sm "$work/engine/node_modules" | cut -f1) MB"

t=$(now)
KVH_ENGINE_MODELS="$work/models" node "$work/engine/make-models.mjs" tiny small medium >/dev/null
mkdir -p "$work/library"
for size in tiny small medium; do ln "$work"/models/moteur-essai-$size-*.gguf "$work/library/moteur-essai-$size.gguf"; done
echo "models made: $(since "$t") s"

t=$(now)
node "$work/engine/server.mjs" --port 0 --store "$work/store" --library "$work/library" \
  --install moteur-essai:tiny,moteur-essai:small,moteur-essai:medium > "$work/server.out" &
server=$!
until grep -q '^listening ' "$work/server.out" 2>/dev/null; do sleep 0.1; done
port=$(sed -n 's/^listening //p' "$work/server.out")
echo "server started: $(since "$t") s"

for size in tiny small medium; do
  t=$(now)
  # shellcheck disable=SC2016 # a JavaScript template literal
  curl -s "http://127.0.0.1:$port/api/chat" -d "{\"model\":\"moteur-essai:$size\",\"stream\":false,\"messages\":[{\"role\":\"user\",\"content\":\"Bonjour\"}],\"options\":{\"num_predict\":64}}" \
    | node -e 'const a = JSON.parse(require("fs").readFileSync(0, "utf8")); process.stdout.write(`${a.eval_count} tokens, ${(a.eval_count / (a.eval_duration / 1e9)).toFixed(0)} tok/s, load ${(a.load_duration / 1e6).toFixed(0)} ms`)'
  echo " · chat $size: $(since "$t") s"
done
echo "server RSS: $(awk '/VmRSS/ { printf "%d MB", $2 / 1024 }' /proc/$server/status)"
echo "whole set-up: $(since "$start") s"
