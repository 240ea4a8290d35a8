#!/usr/bin/env bash
# Installs the orvex GNOME Shell extension and adds it to the user's
# enabled extensions (the user's other extensions stay enabled).
#
#   scripts/install-gnome-extension.sh [--dir EXTENSIONS_DIR] [--shell-version N] [--no-enable]
#
# EXTENSIONS_DIR defaults to ~/.local/share/gnome-shell/extensions; the
# shell version to the running gnome-shell's. GNOME Shell 43 and 44 load
# the imports-style entry, 45 and later the ES-module entry: the form is
# picked here, the logic (windowdata.js, inputevents.js) is the same for
# both.
# A running Wayland session loads a newly installed extension at the next
# login.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir="$here/../platform/gnome/extension"
[ -d "$source_dir" ] || source_dir="$here/../share/orvex/gnome-shell-extension"  # installed layout
uuid="windowdata@orvex.org"

# The project's version: set when installed, else read off the source tree.
program_version="@PROJECT_VERSION@"
case $program_version in
  @*) program_version=$(sed -n 's/^project(orvex VERSION \([0-9.]*\).*/\1/p' "$here/../CMakeLists.txt") ;;
esac
program=$(basename "$0")

# Alone, --help and --version answer, as the programs' do.
if [ $# -eq 1 ] && { [ "$1" = --help ] || [ "$1" = -h ]; }; then
  cat <<EOF
Usage: $program [--dir EXTENSIONS_DIR] [--shell-version N] [--no-enable]

Installs the orvex GNOME Shell extension (windowdata@orvex.org), which
orvex-sck-mjpeg and orvex-capture need on GNOME Shell, for the current user,
and adds it to the user's enabled extensions (the other entries stay). A
running Wayland session loads it at the next login.

Options:
  --dir EXTENSIONS_DIR  install into this directory (default:
                        ~/.local/share/gnome-shell/extensions)
  --shell-version N     the GNOME Shell version to install for (default: the
                        installed gnome-shell's); 43 and 44 get the
                        imports-style entry, 45 and later the ES-module entry
  --no-enable           install without changing the enabled extensions
  --help                print this help and exit (also -h; only when alone)
  --version             print the program's name and version and exit (only
                        when alone)

Exit status: 0 when installed, 1 when the shell is missing or too old, 2 on
an unknown argument.
EOF
  exit 0
fi
if [ $# -eq 1 ] && [ "$1" = --version ]; then
  echo "$program $program_version"
  exit 0
fi

dir="${HOME}/.local/share/gnome-shell/extensions"
version=""
enable=1
while [ $# -gt 0 ]; do
  case "$1" in
    --dir) dir="$2"; shift 2 ;;
    --shell-version) version="$2"; shift 2 ;;
    --no-enable) enable=0; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

if [ -z "$version" ]; then
  if ! version=$(gnome-shell --version 2>/dev/null); then
    echo "gnome-shell is not installed; give --shell-version" >&2
    exit 1
  fi
fi
major=$(printf '%s\n' "$version" | grep -oE '[0-9]+' | head -n1)
if [ -z "$major" ] || [ "$major" -lt 43 ]; then
  echo "GNOME Shell $version is not supported (43 or later)" >&2
  exit 1
fi

target="$dir/$uuid"
mkdir -p "$target"
if [ "$major" -ge 45 ]; then
  form=45
  cp "$source_dir/windowdata.js" "$target/windowdata.js"
  printf '\nexport {WindowDataService, BUS_NAME, OBJECT_PATH};\n' >> "$target/windowdata.js"
  cp "$source_dir/inputevents.js" "$target/inputevents.js"
  printf '\nexport {InputObserver};\n' >> "$target/inputevents.js"
else
  form=43
  cp "$source_dir/windowdata.js" "$target/windowdata.js"
  cp "$source_dir/inputevents.js" "$target/inputevents.js"
fi
cp "$source_dir/extension-$form.js" "$target/extension.js"
cp "$source_dir/metadata-$form.json" "$target/metadata.json"
echo "installed $uuid for GNOME Shell $major in $target"

# GNOME refuses an extension whose metadata does not list the running major
# version; a newer shell gets the newest form anyway, with a warning.
listed() {  # metadata file -> its shell versions, one a line
  grep -oE '"[0-9]+"' "$source_dir/$1" | tr -d '"'
}
oldest=$(listed metadata-43.json | sort -n | head -n1)
newest=$(listed metadata-45.json | sort -n | tail -n1)
if [ "$major" -gt "$newest" ]; then
  echo "GNOME Shell $major is newer than the versions this extension was tested with ($oldest–$newest); it may not load until the extension's metadata lists $major" >&2
fi

if [ "$enable" -eq 1 ]; then
  current=$(gsettings get org.gnome.shell enabled-extensions)
  if printf '%s' "$current" | grep -qF "'$uuid'"; then
    echo "$uuid is already enabled"
  else
    # Append to the user's list rather than replace it.
    case "$current" in
      "@as []" | "[]") updated="['$uuid']" ;;
      *) updated="${current%]}, '$uuid']" ;;
    esac
    gsettings set org.gnome.shell enabled-extensions "$updated"
    echo "enabled $uuid"
  fi
  echo "A running Wayland session loads it at the next login."
fi
