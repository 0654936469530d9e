#!/usr/bin/env bash
# Desktop smoke test: runs the real program under Xvfb, lets a script inside
# its page round-trip commands through the brindaso:// scheme and the WebKit
# bridge, checks the answers and saves a screenshot (OUTPUT_DIR/screen.png).
# A second run under a window manager checks the full-screen requests.
#   smoke.sh PATH/TO/brindaso OUTPUT_DIR
set -euo pipefail
exe=$1
out=$(realpath -m "$2")
mkdir -p "$out"
rm -f "$out"/screen.png "$out"/*.txt
printf 'hello from the smoke test' > "$out/small.txt"
head -c 4000000 /dev/zero | tr '\0' 'x' > "$out/big.txt"

cat > "$out/bridge.js" <<JS
await shell.ready;
const size = [window.innerWidth, window.innerHeight];
const small = '$out/small.txt';
// Let the page's own start-up (its first trace pass) settle before timing.
await new Promise((r) => setTimeout(r, 3000));
const text = await shell.invoke('read_file', { path: small });
const t0 = performance.now();
for (let i = 0; i < 100; i++) await shell.invoke('read_file', { path: small });
const roundTripMs = (performance.now() - t0) / 100;
const t1 = performance.now();
const big = await shell.invoke('read_file', { path: '$out/big.txt' });
const bigMs = performance.now() - t1;
let notFound = null;
try { await shell.invoke('Read_file', {}); } catch (e) { notFound = e; }
let badArgs = null;
try { await shell.invoke('write_bytes', { path: '$out/x.bin', data: [256] }); } catch (e) { badArgs = e; }
await shell.window.setTitle('Brindaso — smoke');
return { text, roundTripMs, bigLength: big.length, bigMs, notFound, badArgs, size,
         location: location.href, title: document.title };
JS
cat > "$out/fullscreen.js" <<'JS'
await shell.ready;
const before = await shell.window.isFullscreen();
await shell.window.setFullscreen(true);
for (let i = 0; i < 50 && !(await shell.window.isFullscreen()); i++) await new Promise((r) => setTimeout(r, 50));
const during = await shell.window.isFullscreen();
await shell.window.setFullscreen(false);
for (let i = 0; i < 50 && (await shell.window.isFullscreen()); i++) await new Promise((r) => setTimeout(r, 50));
return { before, during, after: await shell.window.isFullscreen() };
JS
cat > "$out/inner.sh" <<'SH'
# inner.sh EXE SCRIPT SHOT [wm]
if [ "${4:-}" = wm ]; then matchbox-window-manager -use_titlebar no >/dev/null 2>&1 & wm=$!; sleep 0.5; fi
status=0
BRINDASO_SMOKE_SCRIPT="$(cat "$2")" BRINDASO_SMOKE_SHOT="$3" timeout 60 "$1" || status=$?
[ -n "${wm:-}" ] && kill "$wm" 2>/dev/null
exit $status
SH
for phase in bridge fullscreen; do
  wm=""; shot=""
  [ $phase = fullscreen ] && wm=wm
  [ $phase = bridge ] && shot="$out/screen.png"
  xvfb-run -a -s "-screen 0 1600x1000x24" bash "$out/inner.sh" "$exe" "$out/$phase.js" "$shot" $wm \
    > "$out/$phase.txt" 2> "$out/$phase-stderr.txt" || {
    echo "the program failed ($phase)"; cat "$out/$phase.txt" "$out/$phase-stderr.txt"; exit 1; }
done
python3 - "$out" <<'PY'
import json, os, sys
out = sys.argv[1]
def result(phase):
    for line in open(os.path.join(out, phase + ".txt")):
        if line.startswith("SMOKE "):
            return json.loads(line[len("SMOKE "):])
    sys.exit("no SMOKE line from the %s run: %s" % (phase, open(os.path.join(out, phase + ".txt")).read()))
r = result("bridge")
assert r["text"] == "hello from the smoke test", r
assert r["notFound"] == "Command Read_file not found", r
assert r["badArgs"] == "invalid args `data` for command `write_bytes`: invalid value: integer `256`, expected u8", r
assert r["bigLength"] == 4000000, r
assert r["location"] == "brindaso://app/index.html", r
assert r["size"] == [1400, 900], r
assert os.path.getsize(os.path.join(out, "screen.png")) > 1000, "no screenshot"
f = result("fullscreen")
assert f == {"before": False, "during": True, "after": False}, f
print("desktop smoke passed: round trip %.3f ms, 4 MB reply %.1f ms, screenshot %s"
      % (r["roundTripMs"], r["bigMs"], os.path.join(out, "screen.png")))
PY
