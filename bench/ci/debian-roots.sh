#!/usr/bin/env bash
# The README's roads on a fresh Debian 12 or 13, as a new user takes them: a
# root made by debootstrap (minbase) from this machine's mirror, given its
# apt, npm, proxy and certificate settings, entered in a private mount and
# process namespace with a real root (pivot_root, so that user and network
# namespaces work inside); a user of the root, camille, with sudo's rights
# (no password asked) and a French locale; the project cloned into her home,
# then each step as her, in a login shell with LANG=fr_FR.UTF-8, from the
# clone's top folder. Prints each step's result, time and, on a failure, the
# last lines of its log.
#   bench/ci/debian-roots.sh [--release 12|13|bookworm|trixie] [--steps setup,run,node,test,package]
#     [--root DIR] [--reuse] [--keep] [--source DIR] [--with-changes] [--jobs N] [--cpus LIST] [--out DIR]
# setup: scripts/setup. run: scripts/run under Xvfb until the window's page is
# painted and settled (bench/ci/debian-roots-window.py), then closed. node
# (not by default): sudo npm install -g node@22, as the README and
# scripts/test's line say on a Debian 12 whose nodejs is too old for the test
# tools. test: scripts/test with KVH_TEST_JOBS=N (8). package:
# scripts/package, sudo apt install of its .deb, the installed program's
# --version. sudo, locales and the user are put in the root before the steps
# (as root: the machine a person has). The root is DIR
# (/var/tmp/kvh-debian-roots/CODENAME), made anew unless --reuse takes the one
# an earlier --keep run left there; --keep leaves it. --source clones that
# checkout's HEAD (this one's by default); --with-changes adds its uncommitted
# changes and untracked files. --cpus pins every step (taskset). Logs, the
# screenshot and NUMBER-failures.txt go to OUT (/tmp/debian-roots).
# Run by hand as root, never by the test command.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

release=13
steps=setup,run,test,package
root=""
reuse=""
keep=""
source_dir=$(cd "$here/../.." && pwd)
with_changes=""
jobs=8
cpus=""
out=/tmp/debian-roots
while [ $# -gt 0 ]; do
  case "$1" in
    --release) release="${2:-}"; shift 2 ;;
    --steps) steps="${2:-}"; shift 2 ;;
    --root) root="${2:-}"; shift 2 ;;
    --reuse) reuse=1; shift ;;
    --keep) keep=1; shift ;;
    --source) source_dir=$(realpath "${2:-.}"); shift 2 ;;
    --with-changes) with_changes=1; shift ;;
    --jobs) jobs="${2:-}"; shift 2 ;;
    --cpus) cpus="${2:-}"; shift 2 ;;
    --out) out="${2:-}"; shift 2 ;;
    -h | --help) sed -n '2,26p' "$0"; exit 0 ;;
    *) echo "debian-roots: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
case "$release" in
  12 | bookworm) number=12 codename=bookworm tmp_options=disk ;;
  13 | trixie) number=13 codename=trixie tmp_options=mode=1777,strictatime,nosuid,nodev,size=50%,nr_inodes=1m ;;
  *) echo "debian-roots: --release takes 12, 13, bookworm or trixie, not \"$release\"" >&2; exit 2 ;;
esac
for step in ${steps//,/ }; do
  case "$step" in
    setup | run | node | test | package) ;;
    *) echo "debian-roots: unknown step \"$step\" (setup, run, node, test, package)" >&2; exit 2 ;;
  esac
done
wants() { [[ ",$steps," == *",$1,"* ]]; }
case "$jobs" in '' | *[!0-9]* | 0) echo "debian-roots: --jobs takes a whole number" >&2; exit 2 ;; esac
[ "$(id -u)" -eq 0 ] || { echo "debian-roots: run as root (debootstrap, namespaces)" >&2; exit 2; }
git -C "$source_dir" rev-parse --verify -q HEAD >/dev/null || { echo "debian-roots: $source_dir is not a git checkout" >&2; exit 2; }

base=/var/tmp/kvh-debian-roots
root=$(realpath -m "${root:-$base/$codename}")
[ "$root" != / ] || { echo "debian-roots: the root cannot be /" >&2; exit 2; }
marker="$root/var/lib/kvh-debian-roots"
clone_name=korvanta-vovaz-helmora
user=camille
home=/home/$user
clone="$root$home/$clone_name"
mkdir -p "$out"
failures="$out/$number-failures.txt"
: >"$failures"

# Seconds as "4m05s".
took() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
say() { echo "debian-roots $number: $*"; }

# The machine's mirror: the archive's URI and components (the entry whose
# suite has no suffix) and the security archive's, from deb822 .sources and
# one-line .list files. Sets main_uri, security_uri, components.
read_mirror() {
  local file uri suites comps suite
  main_uri="" security_uri="" components=""
  while IFS='|' read -r uri suites comps; do
    for suite in $suites; do
      case "$suite" in
        *-security) [ -n "$security_uri" ] || security_uri=$uri ;;
        *-*) ;;
        *) [ -n "$main_uri" ] || { main_uri=$uri components=$comps; } ;;
      esac
    done
  done < <(
    for file in /etc/apt/sources.list.d/*.sources; do
      [ -f "$file" ] || continue
      awk 'BEGIN { RS = ""; FS = "\n" }
        { types = uris = suites = comps = ""
          for (i = 1; i <= NF; i++) {
            if ($i ~ /^#/) continue
            split($i, kv, ":[ \t]*"); key = tolower(kv[1]); value = substr($i, length(kv[1]) + 2)
            sub(/^[ \t]+/, "", value)
            if (key == "types") types = value; else if (key == "uris") uris = value
            else if (key == "suites") suites = value; else if (key == "components") comps = value
            else if (key == "enabled" && value == "no") types = ""
          }
          if (types ~ /(^| )deb( |$)/) { split(uris, u, " "); print u[1] "|" suites "|" comps } }' "$file"
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$file" ] || continue
      sed -E -n 's/^deb[ \t]+(\[[^]]*\][ \t]+)?([^ \t]+)[ \t]+([^ \t]+)[ \t]*(.*)$/\2|\3|\4/p' "$file"
    done
  )
  [ -n "$main_uri" ] || { echo "debian-roots: no Debian archive in this machine's apt sources" >&2; exit 1; }
  [ -n "$security_uri" ] || security_uri="${main_uri%/debian}/debian-security"
  [ -n "$components" ] || components=main
}

# The environment of every step, the user's in a French login, and of what
# this script does in the root as root: a login's own, plus the machine's
# proxy, npm and certificate variables.
user_env=(HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash "TERM=${TERM:-dumb}" LANG=fr_FR.UTF-8
  PATH=/usr/local/bin:/usr/bin:/bin:/usr/local/games:/usr/games)
root_env=(HOME=/root USER=root LOGNAME=root SHELL=/bin/bash "TERM=${TERM:-dumb}"
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
while IFS= read -r name; do
  root_env+=("$name=${!name}")
  user_env+=("$name=${!name}")
done < <(compgen -e | grep -i -E 'proxy|npm|registry|^NODE_EXTRA_CA_CERTS$|^SSL_CERT_(FILE|DIR)$|^CURL_CA_BUNDLE$')

# Run as PID 1 of a new mount and process namespace: the root bound on
# itself with its own proc, sys, dev (devpts, shm) and tmpfs /run, made the
# real root with pivot_root, then the command with only the given
# environment, as root or as USER (with /run/user/UID hers, as a login makes
# it). /tmp is as the release lays it out: the root's own folder on Debian
# 12, a tmpfs on Debian 13 with the options of its tmp.mount.
# shellcheck disable=SC2016 # expanded by the namespace's shell
enter_root='
set -e
root=$1 tmp_options=$2 user=$3
shift 3
mount --bind "$root" "$root"
mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
mount -t sysfs -o nosuid,nodev,noexec sysfs "$root/sys"
if grep -q "^[^ ]* /sys/fs/cgroup cgroup2 " /proc/self/mounts; then
  mount -t cgroup2 -o nosuid,nodev,noexec cgroup2 "$root/sys/fs/cgroup"
fi
mount -t tmpfs -o mode=755,nosuid tmpfs "$root/dev"
for node in null zero full random urandom tty; do
  touch "$root/dev/$node"
  mount --bind "/dev/$node" "$root/dev/$node"
done
mkdir "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=620,gid=5 devpts "$root/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
ln -s pts/ptmx "$root/dev/ptmx"
ln -s /proc/self/fd "$root/dev/fd"
ln -s /proc/self/fd/0 "$root/dev/stdin"
ln -s /proc/self/fd/1 "$root/dev/stdout"
ln -s /proc/self/fd/2 "$root/dev/stderr"
[ "$tmp_options" = disk ] || mount -t tmpfs -o "$tmp_options" tmpfs "$root/tmp"
mount -t tmpfs -o mode=755,nosuid,nodev tmpfs "$root/run"
mkdir -m 1777 "$root/run/lock"
mkdir -p "$root/.oldroot"
cd "$root"
pivot_root . .oldroot
umount -l /.oldroot
cd /
environment=()
while [ "$1" != -- ]; do environment+=("$1"); shift; done
shift
if [ -n "$user" ]; then
  uid=$(id -u "$user")
  mkdir -p -m 755 /run/user
  mkdir -m 700 "/run/user/$uid"
  chown "$user:" "/run/user/$uid"
  exec env -i "${environment[@]}" XDG_RUNTIME_DIR="/run/user/$uid" \
    setpriv --reuid="$user" --regid="$user" --init-groups "$@"
fi
exec env -i "${environment[@]}" "$@"
'
pin=()
[ -z "$cpus" ] || pin=(taskset -c "$cpus")
# in_root [NAME=VALUE...] -- COMMAND...: COMMAND inside the root, as root.
# as_user: as the user, in her environment.
in_root() {
  "${pin[@]}" unshare --mount --pid --fork --kill-child --propagation private \
    bash -c "$enter_root" enter-root "$root" "$tmp_options" "" "${root_env[@]}" "$@"
}
as_user() {
  "${pin[@]}" unshare --mount --pid --fork --kill-child --propagation private \
    bash -c "$enter_root" enter-root "$root" "$tmp_options" "$user" "${user_env[@]}" "$@"
}

# Brings the machine's settings into the root (again on each run, so a reused
# root follows them): apt sources on the same mirror for the release, apt's
# Acquire settings (proxy, validity), certificate authorities, npm's
# configuration, the names and resolver.
take_settings() {
  local keyring file target
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  [ -e "$root$keyring" ] || [ ! -e "$root${keyring%.gpg}.pgp" ] || keyring=${keyring%.gpg}.pgp
  rm -f "$root/etc/apt/sources.list"
  cat >"$root/etc/apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $main_uri
Suites: $codename $codename-updates
Components: $components
Signed-By: $keyring

Types: deb
URIs: $security_uri
Suites: $codename-security
Components: $components
Signed-By: $keyring
EOF
  [ ! -f /etc/apt/apt.conf ] || cp /etc/apt/apt.conf "$root/etc/apt/apt.conf"
  # The machine's own Acquire settings, not the files of its packages.
  for file in /etc/apt/apt.conf.d/*; do
    if grep -qs 'Acquire::' "$file" && ! dpkg-query -S "$file" >/dev/null 2>&1; then
      cp "$file" "$root/etc/apt/apt.conf.d/"
    fi
  done
  if [ -d /etc/apt/auth.conf.d ]; then
    mkdir -p "$root/etc/apt/auth.conf.d"
    cp -a /etc/apt/auth.conf.d/. "$root/etc/apt/auth.conf.d/"
  fi
  mkdir -p "$root/usr/local/share/ca-certificates" "$root/etc/ssl/certs"
  [ ! -d /usr/local/share/ca-certificates ] || cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
  # The root's own bundle, once ca-certificates made it, holds the local ones too.
  cp -a -n /etc/ssl/certs/. "$root/etc/ssl/certs/"
  for file in /etc/npmrc /usr/etc/npmrc "$HOME/.npmrc"; do
    [ -f "$file" ] || continue
    case "$file" in "$HOME"/*) target="$root/root/${file#"$HOME"/}" ;; *) target="$root$file" ;; esac
    mkdir -p "$(dirname "$target")"
    cp -p "$file" "$target"
  done
  cp /etc/hosts "$root/etc/hosts"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
}

# A new root: debootstrap, in a mount namespace of its own so that nothing it
# mounts stays.
make_root() {
  local log="$out/$number-root.log" start=$SECONDS
  if ! command -v debootstrap >/dev/null; then
    { apt-get install -y -qq -o DPkg::Lock::Timeout=300 debootstrap ||
      { apt-get update -qq && apt-get install -y -qq -o DPkg::Lock::Timeout=300 debootstrap; }; } >"$log" 2>&1 ||
      { say "apt-get install debootstrap failed: $(tail -n 3 "$log")"; exit 1; }
  fi
  mkdir -p "$base/cache/$codename" "$marker"
  if ! "${pin[@]}" unshare --mount --propagation private debootstrap --variant=minbase \
    --cache-dir="$base/cache/$codename" "$codename" "$root" "$main_uri" >>"$log" 2>&1; then
    say "debootstrap failed in $(took $((SECONDS - start))) (log $log):"
    tail -n 15 "$log" | sed 's/^/  /'
    exit 1
  fi
  echo "$codename $(date -u +%FT%TZ)" >"$marker/made"
  take_settings
  say "root made by debootstrap --variant=minbase in $(took $((SECONDS - start))) ($(du -sh "$root" | cut -f1))"
}

remove_root() {
  [ -d "$marker" ] || { say "$root is not a root of this script (no ${marker#"$root"}): left alone" >&2; exit 1; }
  rm -rf --one-file-system "$root"
}

# The machine a person has, made again on each run (a reused root keeps
# it): sudo and a French locale installed, the user with sudo's rights and no
# password asked (the steps have no terminal), the machine's npm
# configuration in her home. Sets user_id (UID:GID).
make_user() {
  local log="$out/$number-user.log"
  # shellcheck disable=SC2016 # expanded by the root's shell
  if ! in_root -- bash -c '
    set -e
    user=$1 missing=""
    for package in sudo locales; do
      dpkg-query -W -f="\${Status}" "$package" 2>/dev/null | grep -q "install ok installed" || missing="$missing $package"
    done
    if [ -n "$missing" ]; then
      apt-get update -qq
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
    fi
    grep -qx "fr_FR.UTF-8 UTF-8" /etc/locale.gen || echo "fr_FR.UTF-8 UTF-8" >>/etc/locale.gen
    locale -a | grep -qx fr_FR.utf8 || locale-gen
    echo LANG=fr_FR.UTF-8 >/etc/default/locale
    id -u "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash --groups sudo "$user"
    echo "$user ALL=(ALL:ALL) NOPASSWD: ALL" >"/etc/sudoers.d/$user"
    chmod 0440 "/etc/sudoers.d/$user"
    visudo -c -q' make-user "$user" >"$log" 2>&1; then
    say "the user $user could not be made (log $log):"
    tail -n 15 "$log" | sed 's/^/  /'
    exit 1
  fi
  user_id=$(awk -F: -v name="$user" '$1 == name { print $3 ":" $4 }' "$root/etc/passwd")
  if [ -f "$HOME/.npmrc" ]; then
    cp -p "$HOME/.npmrc" "$root$home/.npmrc"
    chown "$user_id" "$root$home/.npmrc"
  fi
  say "user $user ($user_id) with sudo, LANG=fr_FR.UTF-8"
}

# The namespaces the tests make: a user and network namespace, bubblewrap.
bwrap_checked=""
check_root() {
  local result
  bwrap_checked=""
  if result=$(as_user -- unshare -rn true 2>&1); then say "  unshare -rn true: ok"; else say "  unshare -rn true: failed: $result"; fi
  if [ ! -x "$root/usr/bin/bwrap" ]; then
    say "  bwrap: not installed yet (scripts/setup installs bubblewrap)"
  elif result=$(as_user -- bwrap --ro-bind / / --dev /dev --proc /proc --unshare-all true 2>&1); then
    say "  bwrap --ro-bind / / --dev /dev --proc /proc --unshare-all true: ok"
    bwrap_checked=1
  else
    say "  bwrap: failed: $result"
    bwrap_checked=1
  fi
}

# The clone of the source's HEAD, with --with-changes its uncommitted changes
# and untracked files on top, the user's.
make_clone() {
  local head changed
  rm -rf "$clone"
  git clone -q --no-hardlinks "$source_dir" "$clone" || exit 1
  head=$(git -C "$clone" log -1 --format='%h %s' | cut -c1-80)
  if [ -n "$with_changes" ]; then
    git -C "$source_dir" diff --binary HEAD | git -C "$clone" apply --whitespace=nowarn || {
      say "the uncommitted changes of $source_dir do not apply to its HEAD" >&2
      exit 1
    }
    (cd "$source_dir" && git ls-files -z --others --exclude-standard | tar -c --null -T - -f -) | tar -x -C "$clone" -f -
    git -C "$clone" status --short >"$out/$number-changes.txt"
    changed=$(wc -l <"$out/$number-changes.txt")
    say "clone of $source_dir at $head, with its changes: $changed files changed or added ($out/$number-changes.txt)"
  else
    say "clone of $source_dir at $head"
  fi
  chown -R "$user_id" "$clone"
}

overall=0
# report STEP CODE SECONDS LOG [DETAIL]: prints the step's result; a failure's
# last lines go to the terminal and the failures file.
report() {
  local step=$1 code=$2 seconds=$3 log=$4 detail=${5:-}
  if [ "$code" -eq 0 ]; then
    say "$step: ok in $(took "$seconds")${detail:+: $detail}"
    return
  fi
  overall=1
  say "$step: failed, exit $code, in $(took "$seconds")${detail:+: $detail} (log $log)"
  tail -n 20 "$log" | sed 's/^/    /'
  { echo "==== $step: exit $code after $(took "$seconds") (log $log)"; tail -n 60 "$log"; echo; } >>"$failures"
}

# step NAME [NAME=VALUE...] -- SCRIPT: SCRIPT through the user's login shell in the clone.
step() {
  local name=$1 log="$out/$number-$1.log" start=$SECONDS code
  shift
  local environment=()
  while [ "$1" != -- ]; do environment+=("$1"); shift; done
  as_user "${environment[@]}" -- bash -lc "cd $home/$clone_name && $2" >"$log" 2>&1
  code=$?
  report "$name" "$code" $((SECONDS - start)) "$log"
  return "$code"
}

# The run step: scripts/run under Xvfb, through the window helper, whose
# own tools are installed first when setup has not.
run_step() {
  local log="$out/$number-run.log" start=$SECONDS code
  rm -rf "$marker/run"
  mkdir -p "$marker/run"
  chown "$user_id" "$marker/run"
  cp "$here/debian-roots-window.py" "$marker/window.py"
  : >"$log"
  if [ ! -x "$root/usr/bin/Xvfb" ] || [ ! -x "$root/usr/bin/python3" ]; then
    echo "the window probe needs Xvfb and python3, not there yet: installed first (apt-get install xvfb xauth python3)" >>"$log"
    in_root -- bash -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends xvfb xauth python3 libx11-6' >>"$log" 2>&1
  fi
  as_user -- bash -lc "cd $home/$clone_name && python3 /var/lib/kvh-debian-roots/window.py /var/lib/kvh-debian-roots/run" >>"$log" 2>&1
  code=$?
  cp "$marker/run/window.png" "$out/$number-window.png" 2>/dev/null
  for file in run.out run.err app.err; do cp "$marker/run/$file" "$out/$number-run-$file" 2>/dev/null; done
  report run "$code" $((SECONDS - start)) "$log" "$(grep -E '^(LANG=|page settled|exit status|failed:)' "$log" | paste -sd ';' | sed 's/  */ /g')"
  [ "$code" -eq 0 ] || tail -n 20 "$out/$number-run-run.err" 2>/dev/null | sed 's/^/    run.err: /'
  if [ -s "$out/$number-run-app.err" ]; then
    say "  the program's stderr ($out/$number-run-app.err):"
    tail -n 15 "$out/$number-run-app.err" | sed 's/^/    /'
  elif [ -f "$out/$number-run-app.err" ]; then
    say "  the program printed nothing on stderr"
  fi
  if [ "$code" -ne 0 ]; then
    { echo "---- run: scripts/run's stderr (last lines)"; tail -n 60 "$out/$number-run-run.err" 2>/dev/null; echo; } >>"$failures"
  fi
}

# The test step's logs, and on a failure its summary and the failing tests'
# output, into the failures file.
test_logs() {
  local code=$1 kept="$out/$number-test" build="$clone/build/test" file
  rm -rf "$kept"
  mkdir -p "$kept"
  for file in ctest.log ctest.xml node.log node.xml e2e.log e2e.xml e2e-sandbox.log e2e-sandbox.xml fuzz-smoke.log; do
    [ ! -f "$build/$file" ] || cp "$build/$file" "$kept/"
  done
  if grep -q '^==== summary ====$' "$out/$number-test.log"; then
    say "  $(grep -E '^phases: ' "$out/$number-test.log" | tail -n 1)"
    say "  $(tail -n 1 "$out/$number-test.log")"
  fi
  [ "$code" -ne 0 ] || return 0
  {
    if grep -q '^==== summary ====$' "$out/$number-test.log"; then
      echo "---- test: the summary of scripts/test"
      sed -n '/^==== summary ====$/,$p' "$out/$number-test.log"
    fi
    if [ -f "$kept/ctest.log" ]; then
      echo "---- test: ctest's failing tests, with their output"
      sed -n '/^The following tests FAILED:/,/^Errors while running CTest/p' "$kept/ctest.log"
      awk '/Test +#[0-9]+: .*\*\*\*|Test +#[0-9]+: .*\(Failed\)|Test +#[0-9]+: .*Exception/ { on = 1; n = 0 }
        on && (/^ *Start +[0-9]+: / || (/^ *[0-9]+\/[0-9]+ Test +#/ && n > 0)) { on = 0 }
        on && n < 200 { print; n++ }' "$kept/ctest.log"
    fi
    for file in node.log e2e.log e2e-sandbox.log; do
      grep -qs '^ *not ok ' "$kept/$file" || continue
      echo "---- test: $file, the failing tests"
      awk '/^ *not ok / { on = 1; n = 0 } on && /^ *ok / { on = 0 } on && n < 120 { print; n++ }' "$kept/$file"
    done
  } >>"$failures"
}

read_mirror
say "Debian $number ($codename) from $main_uri (security $security_uri), root $root"
if [ -d "$root" ] && [ -n "$reuse" ] && [ -f "$marker/made" ]; then
  say "root reused ($(cat "$marker/made"))"
  take_settings
else
  [ ! -e "$root" ] || remove_root
  make_root
fi
make_user
check_root
make_clone

if wants setup; then
  step setup -- scripts/setup
  [ -n "$bwrap_checked" ] || check_root
fi
wants run && run_step
# node: the way the test command's line names on Debian 12, whose nodejs is
# older than the test tools ask.
wants node && step node -- 'sudo npm install -g --no-audit --no-fund --loglevel=error node@22 && hash -r && node --version'
if wants test; then
  step test KVH_TEST_JOBS="$jobs" -- scripts/test
  test_logs $?
fi
if wants package; then
  # A package an earlier run installed in a reused root goes first.
  if [ -x "$root/usr/bin/korvanta-vovaz-helmora" ]; then
    in_root -- apt-get remove -y -qq korvanta-vovaz-helmora >"$out/$number-package-leftover.log" 2>&1
  fi
  step package -- scripts/package &&
    step install -- 'sudo apt install -y ./build/pkg/korvanta-vovaz-helmora_*_amd64.deb' &&
    step version -- 'command -v korvanta-vovaz-helmora && korvanta-vovaz-helmora --version' &&
    say "  $(tail -n 2 "$out/$number-version.log" | paste -sd ' ')"
fi

if [ -n "$keep" ]; then
  say "root kept: $root (--reuse takes it again)"
else
  remove_root
fi
[ -s "$failures" ] && say "failures: $failures"
exit $overall
