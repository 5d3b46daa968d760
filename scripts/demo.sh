#!/usr/bin/env bash
# The main job against the simulated MFP: builds the suite (release, build/release) and runs its
# steps one after another, most against a simulated MFP of mfp-devsim under a fresh MFP_ROOT (the
# README lists the steps). Every step writes PNG pictures; at the end the script writes
# index.html beside them, each picture with its caption, grouped by step, prints its path and
# fails when a picture the table below expects is missing.
#   scripts/demo.sh [DPI]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build/release"
dpi=${1:-150}
product=0x0201

# A configured tree needs no setup: ninja reconfigures it when a list file changes.
[ -f "$build/build.ninja" ] || bash "$here/scripts/setup.sh" "$build" release >/dev/null
cmake --build "$build" -j "$(nproc)" --target MARLO mfp-devsim marlo-scan-demo \
  rq77m0dr print-demo Ltkrn15x Ltfil15x Mervo mfp-devsim-ctl mfp-reg mervo-forms flash-demo printer-settings mervo-shots
cmake --build "$build" -j "$(nproc)" --target qv390blm rq77mxsm statusmon-demo monitor-demo

# Roots and files the demo makes are the user's own, whatever the shell's umask: the suite refuses
# a root that others can write.
umask 077
work=$(mktemp -d "${TMPDIR:-/tmp}/mfp-demo-XXXXXX")

# ---- The pictures each step writes, for the index -------------------------------------------
# One line a step (step, title), then its pictures: step, a pattern relative to the work folder
# (each must match at least one file), caption. A picture that no pattern names is shown at the
# end under "Other pictures".
steps=$(cat <<'EOF'
scan|Scan: one page in line art, grey and colour through the scanner engine
print|Print: pages through the graphics driver to the simulated printer port
settings|Printer settings: the user-interface module's sheets and editors, and a scripted run
mervo|Mervo: the desktop utility against the device's panel, its scan-to jobs and forms
flash|Fax phone book and watermark (flash-demo) against a fax-class device
statusmon|Status monitor: its dialog and a text-watermark bitmap
monitor|Language monitor: paper empty and manual duplex, with the status monitor running
copy|Copy: Mervo's copy jobs printed through the graphics driver
EOF
)
pictures=$(cat <<'EOF'
scan|pages/scan-lineart.png|Line art scan. The jagged strip down the left edge of every scan is the simulated device's line stamp: each line starts with its own number, 16 pixels in binary
scan|pages/scan-grey.png|Grey scan (the line stamp at the left)
scan|pages/scan-colour.png|Colour scan (the line stamp at the left)
print|pages/test-page-portrait.png|The host's test page, portrait, as the device decoded it
print|pages/test-page-landscape.png|The host's test page, landscape
print|pages/watermark.png|A repeated 45-degree text watermark, drawn through the application's device context
print|pages/watermark-print-host.png|The same page and watermark settings as the 64-bit print host prints them (the status monitor makes the watermark's bitmap)
print|pages/overlay-gdi*.png|A JPEG overlay (grey stripes and a dark disc), drawn through the application's device context: the driver makes that picture line art, without a halftone matrix, so only its darkest part prints, solid black
print|pages/overlay-print-host*.png|The same JPEG overlay as the 64-bit print host makes it: halftoned with the driver's threshold matrix, so the stripes and the disc print as dot patterns
print|pages/4-up*.png|A 4-up sheet of numbered pages with dashed borders
print|pages/9-up*.png|A 9-up sheet of numbered pages with dashed borders
settings|settings-shots/*-100.png|Basic page: orientation, copies, print method and quality
settings|settings-shots/*-101.png|Paper page
settings|settings-shots/*-102.png|Layout page: pages per sheet and scaling
settings|settings-shots/*-103.png|Effects page: text watermarks and picture overlays
settings|settings-shots/*-104.png|The text watermark editor
settings|settings-shots/*-106.png|The picture overlay editor
settings|settings-shots/device/*-105.png|Device page
settings|pages/sheet-run-*.png|The test page printed with the record the scripted run stored: landscape, 2 per sheet with borders, watermark DRAFT, 3 collated copies (a sheet each, the one page in its first cell)
mervo|mervo-shots/TLogoForm.png|Mervo's resident window with its button bar
mervo|mervo-shots/TrayMenu.png|The tray menu
mervo|mervo-shots/MessageBox.png|A message box
mervo|mervo-shots/TEditApForm.png|The application list editor
mervo|mervo-shots/TEditApForm-added.png|The list editor after adding REGTOOL
mervo|mervo-shots/TSetupForm-new.png|Preferences dialog for a new entry
mervo|mervo-shots/TSetupForm-edit.png|Preferences dialog for an existing entry
mervo|mervo-shots/TSetupForm-copy.png|Preferences dialog with the copy settings
mervo|mervo-shots/FuncCombox.png|The target list dropped down
mervo|mervo-shots/TMainForm.png|Mervo's settings dialog as it first opened during the panel jobs
mervo|scan-png/*.png|A page of the line-art PDF that entry 1 scanned from the flatbed (the line stamp at the left)
mervo|mervo-shots/forms/TMainForm-application.png|Settings dialog, application face
mervo|mervo-shots/forms/TMainForm-copy.png|Settings dialog, copy face
mervo|mervo-shots/forms/TMainForm-watermark.png|Settings dialog, watermark page
mervo|mervo-shots/forms/TStatusForm.png|The progress window
flash|flash/phonebook-one-touch.png|Phone book, one-touch keys
flash|flash/phonebook-speed-dial.png|Phone book, speed dials
flash|flash/edit-form.png|Editing speed dial 07
flash|flash/add-speed-dial-form.png|Adding speed dial 07 to group 2
flash|flash/phonebook-group-dial.png|Phone book, group dials
flash|flash/phonebook-fax-info.png|Phone book, fax information
flash|flash/wab-form.png|The address-book import form
flash|flash/watermark-tab.png|The watermark tab with a watermark made from a JPEG
flash|flash/watermark-preview.png|The watermark's preview
flash|flash/device-watermark.png|The watermark as the device decoded it
statusmon|statusmon/statusmon-textbmp.png|A text-watermark bitmap made by CreateTextBMP
statusmon|statusmon/statusmon-dialog102-*.png|The status dialog (status code in the file name)
monitor|monitor/statusmon-dialog102-*.png|A status dialog rq77mxsm showed during the jobs (status code in the file name)
monitor|monitor/mfpmon/page-*.png|A page the device printed: the test page, then the manual duplex job (a blank back and page 2, then pages 1 and 3)
copy|copy-printed/mfp/page-*.png|A sheet the device's printer port decoded: the 1-to-1 copy twice collated, then the 2-in-1 copy (the scans' line stamp at the left, along the top of the turned 2-in-1 halves)
EOF
)

# Prints step $1's title as the heading of what the step prints.
step() {
  echo
  echo "== $(printf '%s\n' "$steps" | sed -n "s/^$1|//p")"
}

# Its argument with &, <, > and " written as HTML character references.
html() {
  printf '%s' "$1" | sed -e 's/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g; s/"/\&quot;/g'
}

# Writes $work/index.html, which shows every PNG under $work with its caption, grouped by step in
# the order of the tables above, then the pictures no pattern names; prints its path and the
# counts. Fails when a pattern of the table matches no file.
write_index() {
  local index="$work/index.html" missing=() counts=() total=0 id title pattern caption file rel n
  local -A shown=()
  {
    cat <<'HEAD'
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>MFP host suite: the main job's pictures</title>
<style>
body { font-family: sans-serif; margin: 1em 2em; }
figure { display: inline-block; vertical-align: top; width: 330px; margin: 0 1em 1.5em 0; }
img { max-width: 320px; max-height: 420px; border: 1px solid #ccc; }
figcaption { font-size: 90%; }
figcaption small { display: block; color: #666; }
</style>
</head>
<body>
<h1>The main job's pictures</h1>
HEAD
    while IFS='|' read -r id title; do
      printf '<h2>%s</h2>\n' "$(html "$title")"
      n=0
      while IFS='|' read -r _ pattern caption; do
        local matched=0
        for file in "$work"/$pattern; do
          [ -f "$file" ] || continue
          matched=1
          [ -n "${shown[$file]:-}" ] && continue
          shown[$file]=1
          rel=$(html "${file#"$work"/}")
          printf '<figure><a href="%s"><img src="%s" alt="%s" loading="lazy"></a>' "$rel" "$rel" \
            "$(html "$caption")"
          printf '<figcaption>%s<small>%s</small></figcaption></figure>\n' "$(html "$caption")" "$rel"
          n=$((n + 1))
        done
        [ "$matched" -eq 1 ] || missing+=("$pattern (step $id)")
      done < <(printf '%s\n' "$pictures" | grep "^$id|")
      counts+=("$id $n")
      total=$((total + n))
    done <<<"$steps"
    n=0
    while IFS= read -r file; do
      [ -n "${shown[$file]:-}" ] && continue
      [ "$n" -eq 0 ] && printf '<h2>Other pictures</h2>\n'
      rel=$(html "${file#"$work"/}")
      printf '<figure><a href="%s"><img src="%s" alt="%s" loading="lazy"></a>' "$rel" "$rel" "$rel"
      printf '<figcaption>%s</figcaption></figure>\n' "$rel"
      n=$((n + 1))
    done < <(find "$work" -name '*.png' -type f | sort)
    [ "$n" -gt 0 ] && counts+=("other $n")
    total=$((total + n))
    printf '</body>\n</html>\n'
  } >"$index"
  echo
  echo "the pictures: $index"
  local joined
  joined=$(printf '%s, ' "${counts[@]}")
  echo "  $total PNG files by step: ${joined%, }"
  if [ "${#missing[@]}" -gt 0 ]; then
    printf 'missing: no picture matches %s\n' "${missing[@]}" >&2
    return 1
  fi
}
export MFP_ROOT="$work/root"
out="$work/pages"
mkdir -p "$MFP_ROOT" "$out"

ready="$work/devsim.ready"
"$build/devsim/mfp-devsim" --product "$product" --root "$MFP_ROOT" --ready-file "$ready" \
  >"$work/devsim.log" 2>&1 &
devsim=$!
mervo=""
# The processes still running whose root lies under $1: every process this script starts, and
# every process those start, has its MFP_ROOT in the work folder. One line each: pid, command.
left_running() {
  local proc pid var
  for proc in /proc/[0-9]*; do
    pid=${proc#/proc/}
    [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] || [ ! -r "$proc/environ" ] && continue
    while IFS= read -r -d '' var; do
      if [[ $var == "MFP_ROOT=$1"* ]]; then
        printf '%s %s\n' "$pid" "$(tr '\0' ' ' <"$proc/cmdline" 2>/dev/null)"
        break
      fi
    done 2>/dev/null <"$proc/environ" || true
  done
}
# Ends every process the script started; fails when any process of this run was left running
# (ending it too).
stop() {
  local pid left
  for pid in "$mervo" "${faxsim:-}" "${statusmon:-}" "${monsim:-}" "${copysim:-}" "$devsim"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  done
  for pid in "$mervo" "${faxsim:-}" "${statusmon:-}" "${monsim:-}" "${copysim:-}" "$devsim"; do
    [ -n "$pid" ] && wait "$pid" 2>/dev/null || true
  done
  left=$(left_running "$work/")
  if [ -n "$left" ]; then
    echo "left running by this run (now ended):" >&2
    printf '%s\n' "$left" | sed 's/^/  /' >&2
    for pid in $(printf '%s\n' "$left" | cut -d' ' -f1); do kill -9 "$pid" 2>/dev/null || true; done
    exit 1
  fi
}
trap stop EXIT

# mfp-devsim writes its ready line once every device is served.
for _ in $(seq 1 200); do
  [ -s "$ready" ] && break
  if ! kill -0 "$devsim" 2>/dev/null; then
    echo "mfp-devsim ended early:" >&2
    cat "$work/devsim.log" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -s "$ready" ]; then
  echo "mfp-devsim did not get ready" >&2
  exit 1
fi
echo "mfp-devsim: $(cat "$ready")"

step scan
"$build/demo/scan/marlo-scan-demo" "$build/scanner/libMARLO.so" "$out" "$dpi"
step print
"$build/demo/print/print-demo" "$build/driver/render/librq77m0dr.so" "$out" \
  "$build/platform/imaging" "$build/statusmon/rq77mxsm"

# ---- The printer's settings sheets, drawn offscreen by the user-interface module -----------
step settings
settings="$work/settings-shots"
echo "the user-interface module's capability answers:"
QT_QPA_PLATFORM=offscreen "$build/demo/printer-settings/printer-settings" --capabilities Office | sed 's/^/  /'
QT_QPA_PLATFORM=offscreen "$build/demo/printer-settings/printer-settings" --screenshots "$settings" Office >/dev/null
QT_QPA_PLATFORM=offscreen "$build/demo/printer-settings/printer-settings" --device --screenshots "$settings/device" Office \
  >/dev/null
echo "a scripted run of the document sheet, stored on the printer Office:"
QT_QPA_PLATFORM=offscreen "$build/demo/printer-settings/printer-settings" --sheet-run Office
echo "the test page printed with that record, taken from the user-interface module:"
"$build/demo/print/print-demo" --sheet-run "$build/driver/render/librq77m0dr.so" \
  "$build/driver/ui/libqv390bui.so" "$out"

# ---- The desktop utility Mervo against the same device --------------------------------------
step mervo
ctl() { "$build/devsim/mfp-devsim-ctl" --root "$MFP_ROOT" 0 "$@"; }
trace="$work/mervo.trace"
shots="$work/mervo-shots"
# Waits until the trace holds at least $2 lines matching $1.
wait_trace() {
  for _ in $(seq 1 300); do
    count=$(grep -c -- "$1" "$trace" 2>/dev/null) || count=0
    [ "$count" -ge "${2:-1}" ] && return 0
    sleep 0.05
  done
  echo "Mervo did not report: $1" >&2
  cat "$trace" >&2 || true
  exit 1
}
ids=$(sed -n 's/.* hid0=\([0-9a-f]*\):\([0-9a-f]*\).*/\1 \2/p' "$ready")
vid=${ids% *}
pid=${ids#* }
"$build/demo/mfp-reg/mfp-reg" DLLPATH="$build/scanner/libMARLO.so" VID="$vid" PID="$pid" \
  DSLOC="$build/mervo/datasource.ini"
launches="$work/launches"
: >"$launches"
QT_QPA_PLATFORM=offscreen MERVO_TRACE="$trace" MERVO_SHOTS="$shots" MERVO_ANSWER=no \
  MFP_LAUNCH_RECORD="$launches" "$build/mervo/Mervo" >"$work/mervo.log" 2>&1 &
mervo=$!
wait_trace '^connected'
echo "Mervo: connected to the device (vendor $vid, product $pid)"
ctl report 02 00 >/dev/null
wait_trace '^list sent'
echo "the panel asked for the list checksum; Mervo sent: $(grep -m1 '^checksum sent' "$trace")," \
  "then the list: $(grep -m1 '^list sent' "$trace")"
echo "LCD lines the device holds:"
ctl lcd-list | sed -n 's/^line/  line/p'
QT_QPA_PLATFORM=offscreen MERVO_SHOTS="$shots" \
  "$build/demo/mervo-forms/mervo-forms" "$build/mervo" "$build/demo/mfp-reg/mfp-reg" REGTOOL \
  2>"$work/mervo-forms.log"
ctl report 02 00 >/dev/null
wait_trace '^list sent' 2
echo "the list editor added REGTOOL; the panel asked again and the device now holds:"
ctl lcd-list | sed -n 's/^line/  line/p'
ctl report 00 21 >/dev/null
ctl report 04 00 >/dev/null
wait_trace '^command 3 '
echo "pressed line 2 (entry 1) and cancel; Mervo's job window got:"
grep '^command ' "$trace" | sed 's/^command 1 \([0-9]*\)/  scan to entry \1/; s/^command 3 0/  cancel the running job/'
connects=$(grep -c '^connected' "$trace") || connects=0
disconnects=$(grep -c '^disconnected' "$trace") || disconnects=0
ctl unplug >/dev/null
wait_trace '^disconnected' $((disconnects + 1))
echo "unplugged: Mervo went offline"
ctl replug >/dev/null
wait_trace '^connected' $((connects + 1))
echo "replugged: Mervo is online again"
# Two scan-to jobs from the panel: entry 0 as grey TIFF pages from the feeder (3 sheets), then
# entry 1 as a line-art PDF from the flatbed; Mervo answers its "another page?" question No.
ini="$MFP_ROOT/mervo/Mervo.INI"
# Sets KEY=VALUE in [SECTION] of the ini, adding the section or the key when missing.
ini_set() {
  awk -v s="[$1]" -v k="$2" -v v="$3" '
    function put() { if (!done) { print k "=" v eol; done = 1 } }
    { line = $0; if (sub(/\r$/, "", line)) eol = "\r" }
    line == s { print; inside = 1; next }
    line ~ /^\[/ { if (inside) put(); inside = 0 }
    inside && index(line, k "=") == 1 { put(); next }
    { print }
    END { if (inside) put(); else if (!done) { print s eol; put() } }' "$ini" >"$ini.new"
  mv "$ini.new" "$ini"
}
scans="$MFP_ROOT/c/Scans"
for entry in 0 1; do
  target=$(tr -d '\r' <"$ini" | sed -n "/^\[$entry\]/,/^\[/s/^DName=//p" | head -n 1)
  [ -n "$target" ] || { target="Target$entry"; ini_set "$entry" DName "$target"; }
  ini_set "$target" ScanSize 4
  ini_set "$target" Resolution $((entry == 0 ? 0 : 1))
  ini_set "$target" ImageType $((entry == 0 ? 1 : 0))
  ini_set "$target" File $((entry == 0 ? 2 : 0))
  ini_set "$target" FilePath "c:\\Scans\\entry$entry"
done
mkdir -p "$work/scan-png" "$scans"
ctl sheets 3 >/dev/null
jobs_before=$(grep -c '^job end' "$trace") || jobs_before=0
ctl report 00 20 >/dev/null
wait_trace '^job end' $((jobs_before + 1))
echo "pressed entry 0's line: $(grep '^job end' "$trace" | tail -n 1)"
ctl report 00 21 >/dev/null
wait_trace '^job end' $((jobs_before + 2))
echo "pressed entry 1's line: $(grep '^job end' "$trace" | tail -n 1)" \
  "($(grep '^answer ' "$trace" | tail -n 1))"
echo "the programs Mervo handed the pages to:"
sed 's/^/  /' "$launches"
for pdf in "$scans"/entry1/*.pdf; do
  echo "qpdf --check $(basename "$pdf"): $(qpdf --check "$pdf" | grep -m1 -i "error")"
  pdftoppm -r 50 -png "$pdf" "$work/scan-png/$(basename "$pdf" .pdf)"
done
for tif in "$scans"/entry0/*.tif; do
  echo "$(basename "$tif"): $(tiffinfo "$tif" 2>/dev/null | grep -m1 'Image Width')"
done
"$build/mervo/Mervo" 0
wait "$mervo"
mervo=""
echo "Mervo ended"
# The settings dialog's faces and the progress window, drawn by mervo-shots.
(cd "$build/mervo" && MFP_ROOT="$work/shots-root" QT_QPA_PLATFORM=offscreen \
  ./mervo-shots "$shots/forms" >/dev/null 2>&1)

# ---- The fax phone book and the watermark (flash-demo) against a fax-class device ----------
step flash
fax_root="$work/fax-root"
flash_out="$work/flash"
dump="$work/flash-dump"
fax_ready="$work/fax-devsim.ready"
mkdir -p "$fax_root" "$dump"
"$build/devsim/mfp-devsim" --product 0x0401 --root "$fax_root" --flash-dump "$dump" \
  --ready-file "$fax_ready" >"$work/fax-devsim.log" 2>&1 &
faxsim=$!
for _ in $(seq 1 200); do
  [ -s "$fax_ready" ] && break
  sleep 0.05
done
if [ ! -s "$fax_ready" ]; then
  echo "mfp-devsim (fax) did not get ready" >&2
  cat "$work/fax-devsim.log" >&2
  exit 1
fi
platform=offscreen
[ -n "${DISPLAY:-}" ] && platform=xcb
MFP_ROOT="$fax_root" QT_QPA_PLATFORM="$platform" "$build/demo/flash/flash-demo" \
  "$build/scanner/libMARLO.so" "$here/utility/shell/rc.ini" "$flash_out" "$dump"

step statusmon
# The status monitor: a text-watermark bitmap made from the graphics module's request, and
# the status dialog for paper empty and the manual-duplex pause.
sm_out="$work/statusmon"
mkdir -p "$work/statusmon-root" "$sm_out"
MFP_ROOT="$work/statusmon-root" QT_QPA_PLATFORM="$platform" \
  "$build/demo/statusmon/statusmon-demo" "$sm_out"

# ---- A printer on USB001 through the language monitor, with the status monitor running -------
step monitor
# mfp-devsim serves the printer port with a status script: from page 1 the device reports paper
# empty for 6 status requests. rq77mxsm runs offscreen in its own process, writes a PNG of each
# status dialog it shows and presses Continue where it is offered. monitor-demo prints the test
# page (held, reported, resumed) and a 3-page manual duplex job (status 80 between its parts,
# Continue), printing the spooler's printer status and the monitor's reports as they change.
mon_root="$work/monitor-root"
mon_out="$work/monitor"
mon_ready="$work/monitor-devsim.ready"
mkdir -p "$mon_root" "$mon_out"
"$build/devsim/mfp-devsim" --root "$mon_root" --printer mfpmon \
  --printer-status mfpmon=41000@1/6 --print-pages "$mon_out" --ready-file "$mon_ready" \
  >"$work/monitor-devsim.log" 2>&1 &
monsim=$!
for _ in $(seq 1 200); do
  [ -s "$mon_ready" ] && break
  sleep 0.05
done
if [ ! -s "$mon_ready" ]; then
  echo "mfp-devsim (printer port) did not get ready" >&2
  cat "$work/monitor-devsim.log" >&2
  exit 1
fi
MFP_ROOT="$mon_root" QT_QPA_PLATFORM=offscreen "$build/statusmon/rq77mxsm" \
  --snapshot-dir "$mon_out" --press-continue-after 1500 >"$work/rq77mxsm.log" 2>&1 &
statusmon=$!
# Windows 10's OS code is below Vista's, so a status monitor ends when its display is closed
# and the language monitor starts the installed one, the root's System32\RQ77MxSM.exe, when
# it next has a status to report. Installed here as rq77mxsm with the same options.
mon_sys="$mon_root/c/Windows/System32"
mkdir -p "$mon_sys"
cat >"$mon_sys/RQ77MxSM.exe" <<EOF
#!/bin/sh
QT_QPA_PLATFORM=offscreen exec '$build/statusmon/rq77mxsm' "\$@" --snapshot-dir '$mon_out' \\
  --press-continue-after 1500 >>'$work/rq77mxsm.log' 2>&1
EOF
chmod 0755 "$mon_sys/RQ77MxSM.exe"
mon_rc=0
MFP_ROOT="$mon_root" "$build/demo/monitor/monitor-demo" "$build/driver/render/librq77m0dr.so" \
  "$build/driver/monitor/libqv390blm.so" mfpmon || mon_rc=$?
# uninstall ends every status monitor of the root, one still starting too (and removes its Run
# value): the one started above and the ones the language monitor started for its reports, the
# last of them for the manual duplex job's last report.
MFP_ROOT="$mon_root" "$build/statusmon/rq77mxsm" uninstall || true
kill "$statusmon" 2>/dev/null || true
wait "$statusmon" 2>/dev/null || true
statusmon=""
kill "$monsim" 2>/dev/null || true
wait "$monsim" 2>/dev/null || true
monsim=""
left=$(left_running "$mon_root")
if [ -n "$left" ]; then
  printf 'left running after the status monitor'"'"'s uninstall:\n%s\n' "$left" >&2
  exit 1
fi
if [ "$mon_rc" -ne 0 ]; then
  echo "monitor-demo failed" >&2
  exit 1
fi

# ---- A copy job of Mervo, printed through the graphics module to the device ----------------
step copy
# mervo-copy-demo starts each copy as the resident window's copy buttons do (offscreen, the
# continue question answered No), against a simulated MFP of its own that also serves the
# printer port "mfp"; the printer MFP is on USB001, which stands for that port.
cmake --build "$build" -j "$(nproc)" --target mervo-copy-demo >/dev/null
copy_root="$work/copy-root"
copy_pages="$work/copy-printed"
copy_ready="$work/copy-devsim.ready"
copy_trace="$work/copy.trace"
mkdir -p "$copy_root"
"$build/devsim/mfp-devsim" --product "$product" --printer mfp --print-pages "$copy_pages" \
  --root "$copy_root" --ready-file "$copy_ready" >"$work/copy-devsim.log" 2>&1 &
copysim=$!
for _ in $(seq 1 200); do
  [ -s "$copy_ready" ] && break
  sleep 0.05
done
if [ ! -s "$copy_ready" ]; then
  echo "mfp-devsim (copy) did not get ready" >&2
  cat "$work/copy-devsim.log" >&2
  exit 1
fi
ids=$(sed -n 's/.* hid0=\([0-9a-f]*\):\([0-9a-f]*\).*/\1 \2/p' "$copy_ready")
"$build/demo/mfp-reg/mfp-reg" --root "$copy_root" DLLPATH="$build/scanner/libMARLO.so" \
  VID="${ids% *}" PID="${ids#* }" DSLOC="$build/mervo/datasource.ini" PRINTER_NAME=MFP >/dev/null
run_copy() {
  "$build/devsim/mfp-devsim-ctl" --root "$copy_root" 0 sheets "$1" >/dev/null
  MFP_ROOT="$copy_root" QT_QPA_PLATFORM=offscreen MERVO_ANSWER=no MERVO_TRACE="$copy_trace" \
    "$build/mervo/mervo-copy-demo" "$build/driver/render/librq77m0dr.so" "$2" "$3" "$4" \
    2>>"$work/copy-demo.log"
}
run_copy 2 1 2 1
run_copy 3 2 1 0
echo "Mervo's copy jobs:"
grep -E '^(copy|answer|box)' "$copy_trace" | sed 's/^/  /'

write_index
