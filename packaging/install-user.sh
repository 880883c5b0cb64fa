#!/bin/bash
# Installs the built app for the current user, without root:
#
#   packaging/install-user.sh BUILD_DIR    install, or replace an earlier install
#   packaging/install-user.sh --remove     remove it again
#   packaging/install-user.sh BUILD_DIR --app-dir DIR
#                                          only make the application folder DIR,
#                                          e.g. for tools/tavo-publish
#
#   ~/.local/opt/tavo-desktop/             the application folder: the program and
#                                          the marker .tavo-app; the self-update
#                                          replaces this folder as a whole
#   ~/.local/bin/tavo-desktop              a symbolic link to the program
#   $XDG_DATA_HOME/applications/<app-id>.desktop, icons/hicolor/*/apps/<app-id>.{png,svg},
#   metainfo/<app-id>.metainfo.xml         (XDG_DATA_HOME defaults to ~/.local/share)
#
# The files come from the build's own install rules (cmake --install into a
# scratch folder), so they are the same as those of a system install.
set -euo pipefail

prog=$(basename "$0")
name=tavo-desktop
marker=.tavo-app

die() {
  echo "$prog: $*" >&2
  exit 1
}

usage() {
  sed -n '4,8p' "$0" | sed 's/^# \{0,1\}//'
}

[[ -n ${HOME:-} && -d $HOME ]] || die "HOME is not set to a folder"
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
[[ $data_home == /* ]] || data_home=$HOME/.local/share  # relative values are invalid
opt_dir=$HOME/.local/opt
app_dir=$opt_dir/$name
bin_link=$HOME/.local/bin/$name

# The Exec value for a program path, quoted as desktop entries want it: inside
# double quotes, \ " ` $ get a backslash; then every backslash is doubled
# again for the file's string escaping; % is written %%.
desktop_exec() {
  local s=$1
  [[ $s =~ [[:cntrl:]] ]] && die "the path $s contains control characters"
  if [[ ! $s =~ ^[A-Za-z0-9/._+-]+$ ]]; then
    s=${s//\\/\\\\}
    s=${s//\"/\\\"}
    s=${s//\`/\\\`}
    s=${s//\$/\\\$}
    s=\"${s//\\/\\\\}\"
  fi
  printf '%s' "${s//%/%%}"
}

# The Exec line of our desktop entries: the program by its full path, as
# ~/.local/bin need not be on the desktop's PATH.
exec_line="Exec=$(desktop_exec "$app_dir/$name")"

# The desktop entries that start the program in app_dir: written by an
# earlier run of this script.
own_entries() {
  local entry
  for entry in "$data_home"/applications/*.desktop; do
    [[ -f $entry ]] && grep -qxF -- "$exec_line" "$entry" && printf '%s\n' "$entry"
  done
  return 0
}

remove_data_files() {  # remove_data_files APP_ID
  local id=$1
  rm -f "$data_home/applications/$id.desktop" "$data_home/metainfo/$id.metainfo.xml"
  rm -f "$data_home"/icons/hicolor/*/apps/"$id.png" "$data_home"/icons/hicolor/*/apps/"$id.svg"
}

remove() {
  if [[ -e $app_dir && ! -f $app_dir/$marker ]]; then
    die "$app_dir has no $marker marker: not installed by this script, left alone"
  fi
  local entry
  while IFS= read -r entry; do
    remove_data_files "$(basename "$entry" .desktop)"
  done < <(own_entries)
  if [[ -L $bin_link && $(readlink "$bin_link") == "$app_dir/$name" ]]; then
    rm -f "$bin_link"
  fi
  rm -rf "$app_dir"
  echo "removed $app_dir and its desktop entry, icons and link"
}

# Installs the build into a scratch prefix (cmake --install) and sets stage
# to it and id to the app id of its desktop entry.
stage_build() {
  local build=$1
  [[ -f $build/CMakeCache.txt ]] || die "$build is not a CMake build folder"
  command -v cmake >/dev/null || die "cmake is not installed"
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavo-install-user.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  stage=$scratch/prefix
  cmake --install "$build" --prefix "$stage" --strip >"$scratch/install.log" 2>&1 ||
    { cat "$scratch/install.log" >&2; die "cmake --install failed: is $build built?"; }
  local entries=("$stage"/share/applications/*.desktop)
  [[ ${#entries[@]} -eq 1 && -f ${entries[0]} ]] || die "the build installs no single desktop entry"
  id=$(basename "${entries[0]}" .desktop)
  [[ -f $stage/bin/$name && -x $stage/bin/$name ]] || die "the build installs no bin/$name"
}

# put_app_folder DIR: the program and the marker in DIR, replacing an earlier
# application folder there. The new folder is complete before it takes the
# old one's place.
put_app_folder() {
  local dir=$1 parent new old
  if [[ -e $dir || -L $dir ]] && [[ ! -d $dir || -L $dir || ! -f $dir/$marker ]]; then
    die "$dir exists and has no $marker marker: remove it first"
  fi
  parent=$(dirname "$dir")
  mkdir -p "$parent"
  new=$(mktemp -d "$parent/.tavo-install.$name.XXXXXX")
  chmod 0755 "$new"
  cp "$stage/bin/$name" "$new/$name"
  chmod 0755 "$new/$name"
  : >"$new/$marker"
  if [[ -d $dir ]]; then
    old=$(mktemp -u "$parent/.tavo-install.$name.old.XXXXXX")
    mv -T "$dir" "$old"
    mv -T "$new" "$dir"
    rm -rf "$old"
  else
    mv -T "$new" "$dir"
  fi
}

make_app_dir() {  # make_app_dir BUILD DIR
  stage_build "$1"
  put_app_folder "$2"
  echo "made $2 ($("$2/$name" --version))"
}

install() {
  stage_build "$1"
  # Never replace a file that this script did not make.
  if [[ -e $bin_link && ! -L $bin_link ]]; then
    die "$bin_link exists and is not a symbolic link: remove it first"
  fi
  put_app_folder "$app_dir"
  mkdir -p "$(dirname "$bin_link")"
  ln -sfn "$app_dir/$name" "$bin_link"

  # Entries of an earlier install under another app id would start the same
  # program twice in the menu.
  local entry
  while IFS= read -r entry; do
    [[ $(basename "$entry" .desktop) == "$id" ]] || remove_data_files "$(basename "$entry" .desktop)"
  done < <(own_entries)

  mkdir -p "$data_home/applications" "$data_home/metainfo"
  line=$exec_line awk '/^Exec=/ { print ENVIRON["line"]; next } { print }' \
    "$stage/share/applications/$id.desktop" >"$data_home/applications/.$id.desktop.new"
  mv -f "$data_home/applications/.$id.desktop.new" "$data_home/applications/$id.desktop"
  cp "$stage/share/metainfo/$id.metainfo.xml" "$data_home/metainfo/"
  local icon size
  for icon in "$stage"/share/icons/hicolor/*/apps/"$id".{png,svg}; do
    size=$(basename "$(dirname "$(dirname "$icon")")")
    mkdir -p "$data_home/icons/hicolor/$size/apps"
    cp "$icon" "$data_home/icons/hicolor/$size/apps/"
  done

  echo "installed $app_dir ($("$app_dir/$name" --version))"
  echo "  program:       $bin_link"
  echo "  desktop entry: $data_home/applications/$id.desktop"
  case ":${PATH:-}:" in
    *":$(dirname "$bin_link"):"*) ;;
    *) echo "note: $(dirname "$bin_link") is not on your PATH; the desktop entry works without it" ;;
  esac
}

case "${1:-}" in
  -h | --help) usage ;;
  --remove) [[ $# -eq 1 ]] || { usage >&2; exit 2; }; remove ;;
  "" | -*) usage >&2; exit 2 ;;
  *)
    if [[ $# -eq 3 && $2 == --app-dir && -n $3 ]]; then
      make_app_dir "$1" "$3"
    else
      [[ $# -eq 1 ]] || { usage >&2; exit 2; }
      install "$1"
    fi
    ;;
esac
