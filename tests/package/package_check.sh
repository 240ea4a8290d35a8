#!/usr/bin/env bash
# Checks the built Debian packages, orvex, orvex-gnome and orvex-kde:
#   - each passes lintian without an error or a warning;
#   - each one's Depends names the package of every library its programs and
#     modules link directly, and every library ldd lists comes with those
#     packages; orvex-gnome depends on orvex of the same version;
#   - the split: orvex's files link no GLib, GIO or PipeWire (FFmpeg's codec
#     library, which only the movie writer loads, brings GLib along by
#     itself; the audio module reads sound from PipeWire); orvex-gnome's
#     module links GLib, GIO and PipeWire;
#   - each carries its copyright, changelog and manual pages; orvex the
#     shell completions, orvex-gnome the GNOME Shell extension;
#   - the programs unpacked from orvex alone (dpkg -x) answer --version with
#     the package's version, list the windows of an Xvfb of their own, and
#     say in one line that the GNOME (and KDE) backend is not installed;
#   - orvex-kde holds the KDE module and KWin's grants for the installed
#     programs, and depends on orvex of the same version;
#   - the bash completion, sourced in a non-interactive bash, completes
#     options, their values and window ids (none when no desktop answers);
#     the zsh completion loads in zsh -f with compinit without an error.
# Usage: package_check.sh ORVEX.deb ORVEX-GNOME.deb ORVEX-KDE.deb
# ORVEX_FIXTURE (optional): the fixture window program, for a window to
# complete the id of.
set -euo pipefail
usage="usage: package_check.sh ORVEX.deb ORVEX-GNOME.deb ORVEX-KDE.deb"
orvex_deb=${1:?$usage}
gnome_deb=${2:?$usage}
kde_deb=${3:?$usage}
for deb in "$orvex_deb" "$gnome_deb" "$kde_deb"; do
  [ -f "$deb" ] || { echo "FAIL: no package at $deb (scripts/package.sh makes it)"; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=""
fixture_pid=""
cleanup() {
  for pid in $fixture_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
check() {  # check DESCRIPTION COMMAND...: one counted check
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what"
  fi
}

# The Debian package a shared library file belongs to, without the
# architecture; usrmerge may list it under /lib or /usr/lib.
owner() {
  local path=$1 found
  for candidate in "$path" "$(readlink -f "$path")" "/usr$path" "${path#/usr}"; do
    if found=$(dpkg -S "$candidate" 2>/dev/null); then
      echo "${found%%:*}" | head -n 1
      return 0
    fi
  done
  return 1
}
contains() {  # contains WORD LIST...
  local word=$1
  shift
  local item
  for item in "$@"; do [ "$item" = "$word" ] && return 0; done
  return 1
}
lacks() { ! contains "$@"; }
# Depends: "a (>= 1), b, c:any" -> a b c
depends_of() { dpkg-deb -f "$1" Depends | tr ',' '\n' | awk '{print $1}' | sed 's/:.*//' | sed '/^$/d' | sort -u; }
# Every package installing the named ones brings along (those apt knows).
closure_of() {
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "$@" 2>/dev/null | grep -v '^ ' | sed 's/:.*//' | sort -u
}
# The ELF files of an unpacked package: its programs and modules.
elf_files() { find "$1" -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print | sort; }

version=$(dpkg-deb -f "$orvex_deb" Version)
dpkg-deb -x "$orvex_deb" "$work/orvex"
dpkg-deb -x "$orvex_deb" "$work/all"
dpkg-deb -x "$gnome_deb" "$work/all"
dpkg-deb -x "$gnome_deb" "$work/gnome"
dpkg-deb -x "$kde_deb" "$work/kde"

mapfile -t orvex_direct < <(depends_of "$orvex_deb")
mapfile -t orvex_closure < <(closure_of "${orvex_direct[@]}")
mapfile -t gnome_direct < <(depends_of "$gnome_deb")
# orvex-gnome's own dependencies (orvex is not known to apt) and orvex's.
mapfile -t gnome_libraries < <(printf '%s\n' "${gnome_direct[@]}" | grep -vx orvex)
# shellcheck disable=SC2034 # read through check_package's name reference
mapfile -t gnome_closure < <(closure_of "${gnome_libraries[@]}" "${orvex_direct[@]}")
mapfile -t kde_direct < <(depends_of "$kde_deb")
mapfile -t kde_libraries < <(printf '%s\n' "${kde_direct[@]}" | grep -vx orvex)
# shellcheck disable=SC2034 # read through check_package's name reference
mapfile -t kde_closure < <(closure_of "${kde_libraries[@]}" "${orvex_direct[@]}")

# ---- each package ----------------------------------------------------------------
check_package() {  # deb unpacked-root direct-depends-name closure-name
  local deb=$1 root=$2 package file soname path owner_package
  local -n direct=$3 closure=$4
  package=$(dpkg-deb -f "$deb" Package)
  echo "lintian $package:"
  lintian --fail-on error,warning "$deb" | sed 's/^/  /' || true
  check "$package passes lintian without errors or warnings" \
    lintian --fail-on error,warning "$deb" >/dev/null
  check "$package's maintainer" \
    test "$(dpkg-deb -f "$deb" Maintainer)" = "orvex developers <maintainers@orvex.org>"
  check "$package has its copyright" grep -q '^License: Expat' "$root/usr/share/doc/$package/copyright"
  check "$package has its changelog" bash -c "zcat '$root/usr/share/doc/$package/changelog.gz' | grep -q '^$package ($version)'"
  while read -r file; do
    check "$file finds every library" bash -c "! ldd '$file' | grep -q 'not found'"
    while read -r soname; do
      path=$(ldd "$file" | awk -v s="$soname" '$1 == s {print $3}')
      owner_package=$(owner "$path") || owner_package="(no owner of $path)"
      check "${file##*/}: $soname ($owner_package) is in Depends" \
        contains "$owner_package" "${direct[@]}"
    done < <(objdump -p "$file" | awk '$1 == "NEEDED" {print $2}')
    while read -r path; do
      owner_package=$(owner "$path") || owner_package="(no owner of $path)"
      check "${file##*/}: $path ($owner_package) comes with Depends" \
        contains "$owner_package" "${closure[@]}"
    done < <(ldd "$file" | awk '$2 == "=>" {print $3} $1 ~ /^\// {print $1}')
  done < <(elf_files "$root")
}
check_package "$orvex_deb" "$work/orvex" orvex_direct orvex_closure
check_package "$gnome_deb" "$work/gnome" gnome_direct gnome_closure
check_package "$kde_deb" "$work/kde" kde_direct kde_closure

# ---- the split ---------------------------------------------------------------------
modules=$work/orvex/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/orvex
gnome_modules=$work/gnome/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/orvex
for module in x11 jpeg scaling movie audio bus-probe text; do
  check "orvex has the $module module" test -f "$modules/$module.so"
done
check "orvex has no GNOME module" test ! -e "$modules/gnome.so"
check "orvex has no KDE module" test ! -e "$modules/kde.so"
kde_modules=$work/kde/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/orvex
check "orvex-kde has the KDE module" test -f "$kde_modules/kde.so"
check "orvex-kde depends on orvex $version" \
  bash -c "dpkg-deb -f '$kde_deb' Depends | grep -q 'orvex (= $version)'"
check "orvex-kde depends on libwayland-client0" contains libwayland-client0 "${kde_direct[@]}"
check "the KDE module maps libwayland-client and no GLib" \
  bash -c "ldd '$kde_modules/kde.so' | grep -q libwayland-client && ! ldd '$kde_modules/kde.so' | grep -q libglib-2.0"
for program in orvex-sck-mjpeg orvex-capture; do
  grant=$work/kde/usr/share/applications/org.orvex.$program.desktop
  check "orvex-kde grants $program by its installed path" grep -qx "Exec=/usr/bin/$program" "$grant"
  check "$program's grant names KWin's three interfaces" grep -qx \
    'X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_plasma_window_management,zkde_screencast_unstable_v1' \
    "$grant"
  check "$program's grant stays out of menus" grep -qx 'NoDisplay=true' "$grant"
done
check "orvex-gnome has the GNOME module" test -f "$gnome_modules/gnome.so"
check "orvex-gnome depends on orvex $version" \
  bash -c "dpkg-deb -f '$gnome_deb' Depends | grep -q 'orvex (= $version)'"
for library in libglib2.0-0 libpipewire-0.3-0; do
  check "orvex-gnome depends on $library" contains "$library" "${gnome_direct[@]}"
done
check "orvex does not depend on libglib2.0-0" lacks libglib2.0-0 "${orvex_direct[@]}"
# Sound is read from PipeWire itself where it plays the sound, on X11 too:
# the audio module, loaded only for a recording with sound, maps it.
check "orvex depends on libpipewire-0.3-0 for its audio module" \
  contains libpipewire-0.3-0 "${orvex_direct[@]}"
while read -r file; do
  case "${file##*/}" in
    movie.so) continue ;;
    audio.so)
      check "audio.so (orvex) maps no GLib or GIO" \
        bash -c "! ldd '$file' | grep -qE 'libglib-2.0|libgio-2.0|libgobject-2.0'"
      ;;
    *)
      check "${file##*/} (orvex) maps no GLib, GIO or PipeWire" \
        bash -c "! ldd '$file' | grep -qE 'libglib-2.0|libgio-2.0|libgobject-2.0|libpipewire'"
      ;;
  esac
done < <(elf_files "$work/orvex")
check "the GNOME module maps GIO and PipeWire" \
  bash -c "ldd '$gnome_modules/gnome.so' | grep -q libgio-2.0 && ldd '$gnome_modules/gnome.so' | grep -q libpipewire"

# ---- manual pages, completions, the extension ----------------------------------------
for program in orvex-sck-mjpeg orvex-capture; do
  page="$work/orvex/usr/share/man/man1/$program.1.gz"
  check "$program has its manual page" bash -c "zcat '$page' | grep -q '^\\.TH ${program^^} '"
  check "$program's bash completion" test -f "$work/orvex/usr/share/bash-completion/completions/$program"
  check "$program's zsh completion" test -f "$work/orvex/usr/share/zsh/vendor-completions/_$program"
done
installer="$work/all/usr/bin/orvex-install-gnome-extension"
page="$work/gnome/usr/share/man/man1/orvex-install-gnome-extension.1.gz"
check "the extension's install command has its manual page" \
  bash -c "zcat '$page' | grep -q '^\\.TH ORVEX-INSTALL-GNOME-EXTENSION '"
check "the extension's install command is in orvex-gnome" test -x "$work/gnome/usr/bin/orvex-install-gnome-extension"
check "the extension's logic is in orvex-gnome" \
  test -f "$work/gnome/usr/share/orvex/gnome-shell-extension/windowdata.js"
check "the extension's input observer is in orvex-gnome" \
  test -f "$work/gnome/usr/share/orvex/gnome-shell-extension/inputevents.js"
check "the install command says its version" \
  test "$("$installer" --version)" = "orvex-install-gnome-extension $version"
if [ -x "$installer" ]; then
  check "the install command puts the extension in place" \
    "$installer" --dir "$work/extensions" --shell-version 43 --no-enable
  check "the installed extension has its metadata" \
    bash -c "ls '$work'/extensions/*/metadata.json >/dev/null"
fi

# ---- the programs of orvex alone, against a real X server -------------------------------
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
display=":$(head -n 1 "$work/display")"
check "Xvfb started" test "$display" != ":"
bin=$work/orvex/usr/bin
for program in orvex-sck-mjpeg orvex-capture; do
  check "$program --version says $version" test "$("$bin/$program" --version)" = "$program $version"
done
list=$(DISPLAY=$display "$bin/orvex-sck-mjpeg" --list) || list="(failed)"
check "orvex-sck-mjpeg --list prints a JSON array" bash -c "[[ '$list' == '['*']' ]]"
line=$(DISPLAY=$display "$bin/orvex-capture" --list) || line="(failed)"
check "orvex-capture --list prints the list line" bash -c "[[ '$line' == *'\"event\":\"list\"'* ]]"
missing="The GNOME backend is not installed: cannot load /usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/orvex/gnome.so (install orvex-gnome)"
status=0
err=$(DISPLAY=$display "$bin/orvex-sck-mjpeg" --desktop gnome --list 2>&1 >/dev/null) || status=$?
# The unpacked tree is not /usr: the path differs, the rest is the line.
err=${err//$work\/orvex/}
check "without orvex-gnome, --desktop gnome says so in one line (status 1)" \
  test "$status:$err" = "1:$missing"
missing="The KDE backend is not installed: cannot load /usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/orvex/kde.so (install orvex-kde)"
status=0
err=$(DISPLAY=$display "$bin/orvex-sck-mjpeg" --desktop kde --list 2>&1 >/dev/null) || status=$?
err=${err//$work\/orvex/}
check "without orvex-kde, --desktop kde says so in one line (status 1)" \
  test "$status:$err" = "1:$missing"

# ---- shell completion ------------------------------------------------------------------
bash_completion=$work/orvex/usr/share/bash-completion/completions
# The candidates bash offers for a command line, as the completion sees it,
# on the display in $completion_display.
completion_display=$display
complete_bash() {  # program word...
  local program=$1
  shift
  DISPLAY=$completion_display PATH="$bin:$PATH" bash -c '
    source "$1/$2"
    shift 2
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    "_${COMP_WORDS[0]//-/_}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$bash_completion" "$program" "$program" "$@"
}
check "bash: --ac completes to --action" test "$(complete_bash orvex-sck-mjpeg --ac)" = "--action"
check "bash: --action t offers tap and type" \
  test "$(complete_bash orvex-sck-mjpeg --action t | paste -sd ' ')" = "tap type"
check "bash: the recorder's --desktop offers x11, gnome and kde" \
  test "$(complete_bash orvex-capture --desktop '' | paste -sd ' ')" = "x11 gnome kde"
check "bash: the window tool's --desktop offers x11, gnome and kde" \
  test "$(complete_bash orvex-sck-mjpeg --desktop '' | paste -sd ' ')" = "x11 gnome kde"
check "bash: --codec offers hevc and h264" \
  test "$(complete_bash orvex-capture --codec '' | paste -sd ' ')" = "hevc h264"
completion_display=""
silent=$(complete_bash orvex-sck-mjpeg --window-id '' 2>&1)
completion_display=$display
check "bash: --window-id offers nothing, silently, when no desktop answers" test -z "$silent"
if [ -n "${ORVEX_FIXTURE:-}" ] && [ -x "$ORVEX_FIXTURE" ]; then
  DISPLAY=$display "$ORVEX_FIXTURE" --title "Completed window" --geometry 200x150+10+10 \
    >"$work/fixture.out" 2>&1 &
  fixture_pid=$!
  for _ in $(seq 100); do grep -q '^all ready' "$work/fixture.out" && break; sleep 0.1; done
  window=$(DISPLAY=$display "$bin/orvex-sck-mjpeg" --list | grep -o '"id":[0-9]*' | head -n 1 | cut -d: -f2)
  check "bash: --window-id offers the listed window" \
    test "$(complete_bash orvex-sck-mjpeg --window-id '')" = "$window"
fi
zsh_out=$(zsh -f -c '
  fpath=("$1" $fpath)
  autoload -Uz compinit && compinit -u -D
  (( ${+_comps[orvex-sck-mjpeg]} )) && (( ${+_comps[orvex-capture]} )) || exit 3
  autoload -Uz +X _orvex-sck-mjpeg _orvex-capture' _ "$work/orvex/usr/share/zsh/vendor-completions" 2>&1)
check "zsh: the completions load with compinit without an error" test -z "$zsh_out"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
