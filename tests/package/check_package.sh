#!/bin/sh
# Builds the Debian package from a build folder, unpacks it into a temporary root and checks what
# a user's machine gets: every file owned by root with its proper mode, a valid desktop entry and
# AppStream metadata, readable manual pages, a machine-readable copyright file and a Debian
# changelog, no lintian error or warning (where lintian is installed), the dependency on
# SQLCipher 4, and unpacked programs that find their data in the installed layout, down to the
# whole self-check.
# Usage: check_package.sh BUILD_DIR WORK_DIR CLI_IN_BUILD [DESKTOP_IN_BUILD]
set -eu
build=$1
work=$2
cli=$3
desktop=${4:-}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack could not build the package"
fi
deb=$(ls "$work"/cpack/corvalen_*.deb)
root=$work/root
dpkg-deb -x "$deb" "$root"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"

# Ownership and modes, as the archive records them.
dpkg-deb -c "$deb" | while read -r mode owner _size _date _time path _rest; do
  [ "$owner" = root/root ] || fail "$path is owned by $owner"
  case "$mode" in
    d*) want=drwxr-xr-x ;;
    -*) case "$path" in ./usr/bin/*) want=-rwxr-xr-x ;; *) want=-rw-r--r-- ;; esac ;;
    *) fail "$path is neither a regular file nor a folder ($mode)" ;;
  esac
  [ "$mode" = "$want" ] || fail "$path has mode $mode, expected $want"
done

for f in usr/bin/corvalen-cli \
         usr/share/applications/org.corvalen.Corvalen.desktop \
         usr/share/icons/hicolor/scalable/apps/org.corvalen.Corvalen.svg \
         usr/share/metainfo/org.corvalen.Corvalen.metainfo.xml \
         usr/share/man/man1/corvalen.1.gz usr/share/man/man1/corvalen-cli.1.gz \
         usr/share/doc/corvalen/copyright usr/share/doc/corvalen/changelog.gz \
         usr/share/corvalen/customer-guide.txt \
         usr/share/corvalen/templates/occ-monthly-workforce.docx \
         usr/share/corvalen/samples/practice/contract.json \
         usr/share/corvalen/samples/acceptance/compliant/contract.json \
         usr/share/corvalen/samples/acceptance/treasury/staffing.json; do
  [ -f "$root/$f" ] || fail "the package lacks /$f"
done
[ -z "$desktop" ] || [ -x "$root/usr/bin/corvalen" ] || fail "the package lacks /usr/bin/corvalen"

desktop-file-validate "$root/usr/share/applications/org.corvalen.Corvalen.desktop" ||
  fail "desktop entry is not valid"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.corvalen.Corvalen.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "AppStream metadata is not valid"; }
for page in corvalen corvalen-cli; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "manual page $page: $warnings"
done

# The copyright file in the machine-readable format, under the project's licence; the changelog
# in Debian's format, for this version, compressed without a name or time stamp (gzip -n).
doc=$root/usr/share/doc/corvalen
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'License: Apache-2.0' "$doc/copyright" || fail "the copyright file does not name Apache-2.0"
[ "$(od -An -tx1 -j4 -N4 "$doc/changelog.gz" | tr -d ' ')" = 00000000 ] ||
  fail "changelog.gz records a time stamp"
gzip -dc "$doc/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Source)" = corvalen ] || fail "changelog names another source"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$(dpkg-deb -f "$deb" Version)" ] ||
  fail "the changelog's latest entry is not the package's version"

# A distribution's checker finds nothing to object to.
if command -v lintian >/dev/null 2>&1; then
  lintian --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || true
  if grep -Eq '^[EW]: ' "$work/lintian.log"; then
    grep -E '^[EW]: ' "$work/lintian.log" >&2
    fail "lintian reports errors or warnings"
  fi
  echo "lintian: no error, no warning"
else
  echo "lintian is not installed: the package's lintian check was skipped"
fi

dpkg-deb -f "$deb" Depends | grep -Eq 'libsqlcipher1 \(>= 4\.' || fail "no dependency on the SQLCipher 4 library"

# The unpacked tool is the same build: same fingerprint and version as the build tree's.
[ "$("$root/usr/bin/corvalen-cli" fingerprint)" = "$("$cli" fingerprint)" ] ||
  fail "unpacked corvalen-cli reports another fingerprint"
[ "$("$root/usr/bin/corvalen-cli" --version)" = "Corvalen 0.7.1" ] || fail "unpacked corvalen-cli --version"
if [ -n "$desktop" ]; then
  [ "$("$root/usr/bin/corvalen" --version)" = "Corvalen 0.7.1" ] || fail "unpacked corvalen --version"
fi
# It finds the Word template in the installed data folder.
fixtures=$root/usr/share/corvalen/samples/acceptance
"$root/usr/bin/corvalen-cli" run --db "$work/ledger.sqlite" --contract "$fixtures/compliant/contract.json" \
  --payroll "$fixtures/compliant/payroll.xlsx" --subcontractors "$fixtures/compliant/subcontractors.xlsx" \
  --output "$work/report" >/dev/null || fail "unpacked corvalen-cli could not calculate the compliant fixture"
"$root/usr/bin/corvalen-cli" occ export --package "$work/report" "$fixtures/treasury/staffing.json" \
  "$work/review" --docx >/dev/null || fail "unpacked corvalen-cli could not write the Word draft"
[ -f "$work/review/occ_workforce_unsigned.docx" ] || fail "no Word draft in the review folder"

# The unpacked program checks itself over the unpacked fixtures, without any display: the whole
# monthly workflow through its hidden window, the Word draft from the installed template.
if [ -n "$desktop" ]; then
  evidence=$work/self-check/acceptance.json
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/corvalen" \
    --acceptance-fixtures "$fixtures" --acceptance-output "$work/self-check" >"$work/self-check.log" 2>&1 ||
    { cat "$work/self-check.log" "$evidence" >&2; fail "the unpacked self-check did not pass"; }
  grep -qx '  "passed": true,' "$evidence" || fail "the evidence file does not say passed"
  grep -qx '  "network_attempts": \[\],' "$evidence" || fail "the self-check recorded network attempts"
  grep -qx "  \"runtime_executable\": \"$root/usr/bin/corvalen\"," "$evidence" ||
    fail "the evidence names another executable"
  [ "$(grep -c '"replay_identical": true' "$evidence")" = 8 ] || fail "the self-check did not run eight cases"
fi

rm -rf "$work"
echo "package checks passed"
