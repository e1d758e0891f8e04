#!/usr/bin/env bash
# Refreshes the desktop's menu and icon caches under PREFIX/share after an
# install or uninstall, with whichever of the tools are present. A failure
# here never fails the install.
#
#   refresh-desktop-caches.sh PREFIX
set -uo pipefail
share="${1:?usage: refresh-desktop-caches.sh PREFIX}/share"
if command -v update-desktop-database >/dev/null && [[ -d $share/applications ]]; then
  update-desktop-database -q "$share/applications" || true
fi
if command -v gtk-update-icon-cache >/dev/null && [[ -f $share/icons/hicolor/index.theme ]]; then
  gtk-update-icon-cache -q -t -f "$share/icons/hicolor" || true
fi
exit 0
