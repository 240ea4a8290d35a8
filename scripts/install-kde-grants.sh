#!/usr/bin/env bash
# Grants orvex-sck-mjpeg and orvex-capture KWin's window-management,
# fake-input and screencast interfaces: one .desktop file per program (its
# absolute path in Exec=, the interfaces in X-KDE-Wayland-Interfaces=) in
# the user's applications directory, then KDE's service cache rebuilt so
# that KWin sees them (no restart needed).
#
#   scripts/install-kde-grants.sh [--programs DIR] [--dir APPLICATIONS_DIR] [--no-cache]
#
# DIR holds the programs (default: the build tree build/ beside this script,
# or this command's own directory once installed).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

program_version="@PROJECT_VERSION@"
case $program_version in
  @*) program_version=$(sed -n 's/^project(orvex VERSION \([0-9.]*\).*/\1/p' "$here/../CMakeLists.txt") ;;
esac
program=$(basename "$0")

if [ $# -eq 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; }; then
  cat <<EOF2
Usage: $program [--programs DIR] [--dir APPLICATIONS_DIR] [--no-cache]

Grants orvex-sck-mjpeg and orvex-capture the KWin interfaces they need on KDE
Plasma (Wayland): window management, fake input and screencast. Writes one
.desktop file per program into the user's applications directory and
rebuilds KDE's service cache; KWin applies it to programs started afterwards.

Options:
  --programs DIR        the directory holding the programs, or a build tree
                        (default: build/ of the source tree, or this
                        command's directory once installed)
  --dir APPLICATIONS_DIR  where the .desktop files go (default:
                        \$XDG_DATA_HOME/applications, else
                        ~/.local/share/applications)
  --no-cache            do not rebuild KDE's service cache
  --help                print this help and exit (also -h; only when alone)
  --version             print the program's name and version and exit (only
                        when alone)

Exit status: 0 when installed, 1 when a program is missing, 2 on an unknown
argument.
EOF2
  exit 0
fi
if [ $# -eq 1 ] && [ "$1" = --version ]; then
  echo "$program $program_version"
  exit 0
fi

programs=""
dir="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
cache=1
while [ $# -gt 0 ]; do
  case $1 in
    --programs) programs=${2:?--programs needs a directory}; shift 2 ;;
    --dir) dir=${2:?--dir needs a directory}; shift 2 ;;
    --no-cache) cache=0; shift ;;
    *) echo "$program: unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [ -z "$programs" ]; then
  if [ -x "$here/orvex-sck-mjpeg" ]; then programs=$here; else programs="$here/../build"; fi
fi

interfaces=org_kde_kwin_fake_input,org_kde_plasma_window_management,zkde_screencast_unstable_v1
mkdir -p "$dir"
for name in orvex-sck-mjpeg orvex-capture; do
  exe=""
  for candidate in "$programs/$name" "$programs/sck-mjpeg/$name" "$programs/orvex-capture/$name"; do
    if [ -f "$candidate" ] && [ -x "$candidate" ]; then exe=$candidate; break; fi
  done
  if [ -z "$exe" ]; then
    echo "$program: no $name in $programs" >&2
    exit 1
  fi
  # KWin compares the client's /proc/PID/exe, the resolved path, with Exec=.
  exe=$(readlink -f "$exe")
  # One file per program and directory, so a build tree's grant never
  # shadows the installed programs' (/usr/share/applications).
  tag=$(printf '%s' "$(dirname "$exe")" | cksum | cut -d' ' -f1)
  cat >"$dir/org.orvex.$name-$tag.desktop" <<EOF2
[Desktop Entry]
Type=Application
Name=$name
Comment=Lets $name list, stream and drive windows on KDE Plasma (Wayland)
Exec=$exe
NoDisplay=true
X-KDE-Wayland-Interfaces=$interfaces
EOF2
done

if [ "$cache" = 1 ]; then
  if command -v kbuildsycoca6 >/dev/null; then
    kbuildsycoca6 --noincremental >/dev/null 2>&1 || true
  elif command -v kbuildsycoca5 >/dev/null; then
    XDG_MENU_PREFIX=kf5- kbuildsycoca5 --noincremental >/dev/null 2>&1 || true
  else
    echo "$program: no kbuildsycoca6 or kbuildsycoca5: log in again for KWin to see the grants" >&2
  fi
fi
