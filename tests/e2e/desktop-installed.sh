#!/usr/bin/env bash
# The application as `cmake --install` lays it out, run from a scratch prefix:
# - the prefix holds exactly the files of the fixture, the desktop entry and
#   the AppStream record pass desktop-file-validate and appstreamcli, the
#   record names the project's version and a screenshot kept in packaging/,
#   and the icons are PNGs of their size; the WSL stand-in, a test tool, is
#   installed on top by its own component (`--component standin`);
# - with the source and build trees hidden, the installed program paints the
#   page (a screenshot), runs the WSL stand-in from its libexec folder, and
#   its window has the entry's StartupWMClass and the icon at every size;
# - on a session bus of the test's own, a second start while the window is
#   covered ends with 0 without making a data folder, and the first window
#   comes back above the cover with the focus, as its page says too.
#   desktop-installed.sh BUILD_TREE FIXTURE VERSION [SCREENSHOT_DIR]
set -euo pipefail
source "$(dirname "$0")/support/netns.sh" "$0" "$@"
source "$(dirname "$0")/support/session-bus.sh" "$0" "$@"

tree=$(realpath "${1:?usage: desktop-installed.sh BUILD_TREE FIXTURE VERSION [SCREENSHOT_DIR]}")
fixture=$(realpath "$2")
version=$3
shots=${4:-$tree/test/screenshots}
here=$(cd "$(dirname "$0")" && pwd)
sources=$(cd "$here/../.." && pwd)
source "$here/support/xvfb.sh" desktop-installed
source "$here/support/app.sh"
export DBUS_SESSION_BUS_ADDRESS=$bus
mkdir -p "$shots"
id=example.korvanta.vovazhelmora

# The installed files.
prefix="$tmp/prefix"
cmake --install "$tree" --prefix "$prefix" >"$tmp/install.log" 2>&1 || fail "cmake --install: $(cat "$tmp/install.log")"
(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort) >"$tmp/installed.txt"
grep -v '^#' "$fixture" | LC_ALL=C sort >"$tmp/listed.txt"
diff "$tmp/listed.txt" "$tmp/installed.txt" >"$tmp/layout.diff" ||
  fail "the installed files are not those of $fixture: $(cat "$tmp/layout.diff")"
cmake --install "$tree" --prefix "$prefix" --component standin >"$tmp/install.log" 2>&1 ||
  fail "cmake --install --component standin: $(cat "$tmp/install.log")"
standin=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort | comm -13 "$tmp/installed.txt" -)
[ "$standin" = $'libexec/korvanta-vovaz-helmora/wsl\nlibexec/korvanta-vovaz-helmora/wsl.exe' ] ||
  fail "the stand-in's component installs: $standin"
[ "$(readlink "$prefix/libexec/korvanta-vovaz-helmora/wsl")" = wsl.exe ] || fail "libexec's wsl is not a link to wsl.exe"

entry="$prefix/share/applications/$id.desktop"
record="$prefix/share/metainfo/$id.metainfo.xml"
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate refuses the entry: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
report=$(appstreamcli validate --no-net "$record" 2>&1) || fail "appstreamcli validate refuses the record: $report"
! grep -E '^[EW]:' <<<"$report" || fail "appstreamcli validate: $report"
python3 - "$prefix" "$id" "$version" "$sources/packaging/screenshots" <<'EOF' || fail "the installed entry, record or icons"
import configparser, pathlib, struct, sys
import xml.etree.ElementTree as ET

prefix, app_id, version, shots = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3], pathlib.Path(sys.argv[4])
problems = []


def png_size(path):
    head = path.read_bytes()[:24]
    return struct.unpack(">II", head[16:24]) if head[:8] == b"\x89PNG\r\n\x1a\n" else None


entry = configparser.ConfigParser(interpolation=None)
entry.optionxform = str
entry.read(prefix / "share/applications" / (app_id + ".desktop"), encoding="utf-8")
desktop = entry["Desktop Entry"]
if not (prefix / "bin" / desktop["Exec"]).is_file():
    problems.append("Exec=%s is not in bin" % desktop["Exec"])
if desktop["Icon"] != app_id or desktop["StartupWMClass"] != app_id:
    problems.append("Icon or StartupWMClass is not %s: %s" % (app_id, dict(desktop)))
record = ET.parse(prefix / "share/metainfo" / (app_id + ".metainfo.xml")).getroot()
if [r.get("version") for r in record.iter("release")] != [version]:
    problems.append("the record's release is not %s" % version)
if record.findtext("launchable") != app_id + ".desktop":
    problems.append("the record launches %s" % record.findtext("launchable"))
# Each screenshot is the PNG of the tree that the maker's site serves under its name, of the size said.
for image in record.iter("image"):
    kept = shots / image.text.rsplit("/", 1)[-1]
    said = (int(image.get("width")), int(image.get("height")))
    if not kept.is_file() or png_size(kept) != said:
        problems.append("the screenshot %s is not %s at %dx%d" % (image.text, kept, *said))
for png in sorted((prefix / "share/icons/hicolor").glob("*x*/apps/%s.png" % app_id)):
    side = int(png.parts[-3].split("x")[0])
    if png_size(png) != (side, side):
        problems.append("%s is not a %d px PNG" % (png, side))
for line in problems:
    print("  " + line, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
wm_class=$(sed -n 's/^StartupWMClass=//p' "$entry")

# Nothing of the source or build tree is read from here on: both are hidden
# under empty folders in this test's mount namespace. The screenshot is
# written through a descriptor opened before.
shot="$shots/desktop-installed.png"
exec 5>"$shot"
cp "$here/desktop-installed.js" "$tmp/probe.js"
cp "$here/x11_window.py" "$tmp/x11_window.py"
x11="python3 $tmp/x11_window.py"
case "$tmp/" in "$sources"/* | "$tree"/*) fail "the temporary folder $tmp is inside a tree this test hides" ;; esac
mount -t tmpfs -o ro tmpfs "$tree"
mount -t tmpfs -o ro tmpfs "$sources"

app="$prefix/bin/korvanta-vovaz-helmora"
export PATH=/usr/bin:/bin KVH_PAGE_PROBE_REPLIES="$tmp/replies.jsonl" KVH_PAGE_PROBE_WSL=standin
use_home "$tmp/first"
start_app "$tmp/probe.js"
window=$($x11 wait "$title" 120) || fail "no window titled \"$title\" within 120 s"
ok=""
for _ in $(seq 240); do
  if $x11 dark "$window" "$tmp/shot.png" >/dev/null; then ok=1; break; fi
  sleep 0.5
done
[ -n "$ok" ] || { cat "$tmp/shot.png" >&5; fail "the window is not dark (screenshot $shot)"; }

# said STEP [SECS]: waits until the page's probe has said STEP.
said() {
  for _ in $(seq "$((${2:-120} * 10))"); do
    grep -q "$1" "$tmp/replies.jsonl" 2>/dev/null && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "the application ended before its page said $1: $(cat "$tmp/answer.json" 2>/dev/null)"
    sleep 0.1
  done
  fail "the page did not say $1"
}
said installed_probe_ready
$x11 settled "$tmp/shot.png" 10
cat "$tmp/shot.png" >&5
exec 5>&-
read -r name class < <($x11 class "$window")
[ "$name $class" = "$wm_class $wm_class" ] || fail "WM_CLASS is \"$name $class\", the entry's StartupWMClass $wm_class"
icons=$($x11 icons "$window")
[ "$icons" = "16 24 32 48 64 128 256" ] || fail "the window's icons are \"$icons\""

# Another window over the first takes the focus.
$x11 cover "$window" >"$tmp/cover.id" &
cover_pid=$!
for _ in $(seq 100); do [ -s "$tmp/cover.id" ] && break; sleep 0.1; done
[ -s "$tmp/cover.id" ] || fail "no window over the application"
! $x11 front "$window" || fail "the application's window is still in front of the one over it"
said installed_probe_covered

# The second start, on the same bus with empty folders of its own: a data
# folder there would be its own doing.
second="$tmp/second"
mkdir -p "$second/home" "$second/run"
chmod 700 "$second/run"
set +e
(
  cd "$second"
  unset KVH_PAGE_PROBE_REPLIES KVH_PAGE_PROBE_WSL
  export HOME="$second/home" XDG_DATA_HOME="$second/home/.local/share" XDG_CACHE_HOME="$second/home/.cache"
  export XDG_CONFIG_HOME="$second/home/.config" XDG_RUNTIME_DIR="$second/run"
  exec timeout 60 "$app"
) >"$tmp/second.out" 2>"$tmp/second.err"
second_status=$?
set -e
[ "$second_status" -eq 0 ] || fail "the second start ended with $second_status: $(cat "$tmp/second.err")"
[ ! -e "$second/home/.local/share/$id" ] || fail "the second start made a data folder"
kill -0 "$app_pid" 2>/dev/null || fail "the first application ended with the second start"

said installed_probe_raised 30
for _ in $(seq 50); do $x11 front "$window" && break; sleep 0.1; done
$x11 front "$window" || fail "the first window is not back in front with the focus"
kill "$cover_pid" 2>/dev/null || true
release_app "$window" Control_L
python3 - "$tmp/answer.json" <<'EOF' || fail "the page's facts: $(cat "$tmp/answer.json")"
import json, sys

facts = json.load(open(sys.argv[1]))
problems = []
wsl = facts["wsl"]
# The stand-in answers for WSL: it prints the kernel's version where wsl.exe prints its own.
if not (wsl["installed"] and "Kernel version: " in (wsl["version"] or "")):
    problems.append("the scan did not run the WSL stand-in: %s" % wsl)
focus = facts["focus"]
if focus["covered"] or not focus["raised"]:
    problems.append("the page did not lose the focus to the cover and get it back: %s" % focus)
for line in problems:
    print("  " + line, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
echo "desktop-installed: ok (screenshot $shot)"
