#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Corvalen needs.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

BOOKWORM_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl-dev fonts-open-sans
  libssl-dev libzip-dev zipcmp zipmerge ziptool libexpat1-dev libpugixml-dev nlohmann-json3-dev
  libgmp-dev libicu-dev libcli11-dev libjemalloc-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev libxlsxwriter-dev libcairo2-dev
  clang libclang-rt-14-dev clang-format
  openssl python3 python3-cryptography python3-docx
  libreoffice-writer-nogui libreoffice-calc-nogui poppler-utils fonts-liberation2
  xauth xvfb locales-all
  desktop-file-utils appstream man-db lintian
)
BACKPORTS_PACKAGES=(libsqlcipher-dev sqlcipher)

missing() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
  done
}

need_main=$(missing "${BOOKWORM_PACKAGES[@]}")
need_bp=$(missing "${BACKPORTS_PACKAGES[@]}")
if [ -z "$need_main" ] && [ -z "$need_bp" ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive

# The backports suite comes from the machine's own Debian source entry, with only the suite changed.
add_backports() {
  if grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null; then
    return
  fi
  local src=/etc/apt/sources.list.d/debian.sources
  if [ -f "$src" ]; then
    # deb822: take the first stanza whose suites include plain "bookworm".
    awk 'BEGIN{RS=""; ORS="\n\n"} /(^|\n)Suites:[^\n]*[[:space:]]bookworm([[:space:]]|$)/ && !done {
           n = split($0, lines, "\n"); out = "";
           for (i = 1; i <= n; i++) {
             if (lines[i] ~ /^Suites:/) lines[i] = "Suites: bookworm-backports";
             if (lines[i] ~ /^#/) continue;
             out = out lines[i] "\n";
           }
           printf "%s", out; done = 1 }' "$src" | $SUDO tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    grep -E '^deb[[:space:]].*[[:space:]]bookworm[[:space:]]' /etc/apt/sources.list | head -n 1 \
      | sed -E 's/[[:space:]]bookworm[[:space:]]/ bookworm-backports /' \
      | $SUDO tee /etc/apt/sources.list.d/bookworm-backports.list >/dev/null
  fi
  if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list.d/; then
    echo "bootstrap: no Debian bookworm source entry found to copy for bookworm-backports" >&2
    exit 1
  fi
}

add_backports
$SUDO apt-get update
if [ -n "$need_main" ]; then
  # shellcheck disable=SC2086
  $SUDO apt-get install -y --no-install-recommends $need_main
fi
$SUDO apt-get install -y --no-install-recommends -t bookworm-backports "${BACKPORTS_PACKAGES[@]}"
