#!/usr/bin/env bash
# Checks a built Debian package of the programs:
#   - its Depends names the package of every library the programs link
#     directly, and every library ldd lists comes with those packages;
#   - it carries both manual pages and the GNOME Shell extension;
#   - the programs unpacked from it (dpkg -x) answer --version with the
#     package's version and list the windows of an Xvfb of their own.
# Usage: package_check.sh PATH.deb
set -euo pipefail
deb=${1:?usage: package_check.sh PATH.deb}
[ -f "$deb" ] || { echo "FAIL: no package at $deb (scripts/package.sh makes it)"; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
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

dpkg-deb -x "$deb" "$work/root"
version=$(dpkg-deb -f "$deb" Version)
# Depends: "a (>= 1), b, c:any" -> a b c
mapfile -t direct < <(dpkg-deb -f "$deb" Depends | tr ',' '\n' | awk '{print $1}' | sed 's/:.*//' |
  sed '/^$/d' | sort -u)
mapfile -t closure < <(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts \
  --no-breaks --no-replaces --no-enhances "${direct[@]}" 2>/dev/null | grep -v '^ ' |
  sed 's/:.*//' | sort -u)
contains() {  # contains WORD LIST...
  local word=$1
  shift
  local item
  for item in "$@"; do [ "$item" = "$word" ] && return 0; done
  return 1
}

for program in orvex-sck-mjpeg orvex-capture; do
  binary="$work/root/usr/bin/$program"
  check "$program is in the package" test -x "$binary"
  [ -x "$binary" ] || continue
  check "$program finds every library" bash -c "! ldd '$binary' | grep -q 'not found'"
  # Linked directly: the package must name the owner itself.
  while read -r soname; do
    path=$(ldd "$binary" | awk -v s="$soname" '$1 == s {print $3}')
    package=$(owner "$path") || package="(no owner of $path)"
    check "$program: $soname ($package) is in Depends" contains "$package" "${direct[@]}"
  done < <(objdump -p "$binary" | awk '$1 == "NEEDED" {print $2}')
  # Everything loaded: installed along with what the package depends on.
  while read -r path; do
    package=$(owner "$path") || package="(no owner of $path)"
    check "$program: $path ($package) comes with Depends" contains "$package" "${closure[@]}"
  done < <(ldd "$binary" | awk '$2 == "=>" {print $3} $1 ~ /^\// {print $1}')
  page="$work/root/usr/share/man/man1/$program.1.gz"
  check "$program has its manual page" bash -c "zcat '$page' | grep -q '^\\.TH ${program^^} '"
  check "$program --version says $version" \
    test "$("$binary" --version)" = "$program $version"
done

# The GNOME Shell extension and its install command, run from the package's
# layout into a directory of the test's own.
installer="$work/root/usr/bin/orvex-install-gnome-extension"
check "the extension's install command is in the package" test -x "$installer"
check "the extension's logic is in the package" \
  test -f "$work/root/usr/share/orvex/gnome-shell-extension/windowdata.js"
check "the extension's input observer is in the package" \
  test -f "$work/root/usr/share/orvex/gnome-shell-extension/inputevents.js"
if [ -x "$installer" ]; then
  check "the install command puts the extension in place" \
    "$installer" --dir "$work/extensions" --shell-version 43 --no-enable
  check "the installed extension has its metadata" \
    bash -c "ls '$work'/extensions/*/metadata.json >/dev/null"
fi

# The unpacked programs against a real X server.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.err" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
display=":$(head -n 1 "$work/display")"
check "Xvfb started" test "$display" != ":"
list=$(DISPLAY=$display "$work/root/usr/bin/orvex-sck-mjpeg" --list) || list="(failed)"
check "orvex-sck-mjpeg --list prints a JSON array" bash -c "[[ '$list' == '['*']' ]]"
line=$(DISPLAY=$display "$work/root/usr/bin/orvex-capture" --list) || line="(failed)"
check "orvex-capture --list prints the list line" bash -c "[[ '$line' == *'\"event\":\"list\"'* ]]"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
