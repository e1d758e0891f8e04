#!/usr/bin/env bash
# Removes exactly the files an install wrote, as its manifest lists them
# (build/<preset>/install_manifest.txt), then the program's own folders when
# they are empty. Whatever else is found there (a model the seller put in
# models/, say) stays, and is named. The data folder, the configuration and
# the autostart entry are never in the manifest, so they are never touched.
# Running it again is harmless: files already gone are only counted.
# The manifest names files under the prefix; a staged install's files are
# found under DESTDIR, given the same way as to the install.
#
#   [DESTDIR=stage] uninstall.sh MANIFEST
set -euo pipefail

manifest=${1:?usage: uninstall.sh MANIFEST}
if [[ ! -f $manifest ]]; then
  echo "uninstall: no install manifest at $manifest; nothing was removed"
  exit 0
fi

removed=0
absent=0
declare -A own_folders=()
stage=${DESTDIR:-}
while IFS= read -r listed || [[ -n $listed ]]; do
  [[ -n $listed ]] || continue
  file=$stage$listed
  if [[ -e $file || -L $file ]]; then
    rm -f -- "$file"
    removed=$((removed + 1))
  else
    absent=$((absent + 1))
  fi
  # The program's own folders: share/lumora (with models/), share/doc/lumora
  # and lib/lumora (with modules/).
  folder=$(dirname -- "$file")
  case $folder in
    */share/lumora | */share/lumora/* | */share/doc/lumora) own_folders[$folder]=1 ;;
    */lib/lumora/modules) own_folders[$folder]=1 own_folders[$(dirname -- "$folder")]=1 ;;
  esac
done <"$manifest"

# Deepest first, so models/ goes before share/lumora and modules/ before
# lib/lumora.
while IFS= read -r folder; do
  [[ -n $folder && -d $folder ]] || continue
  if [[ -z $(ls -A -- "$folder") ]]; then
    rmdir -- "$folder"
  else
    echo "uninstall: left $folder (not installed: $(ls -A -- "$folder" | tr '\n' ' ' | sed 's/ $//'))"
  fi
done < <(printf '%s\n' "${!own_folders[@]}" | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2-)

echo "uninstall: removed $removed file(s)$( ((absent > 0)) && echo ", $absent already gone")"
echo "uninstall: kept the data folder, the configuration and the autostart entry"
