#!/usr/bin/env bash
# Installs everything the build, the application and the tests need, then builds llama.cpp into a cache
# folder outside the clone. Safe to run again: it installs only what is missing and reuses a finished build.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

packages=(
    # toolchain
    g++ cmake ninja-build pkg-config git ca-certificates
    # Qt 6, and Qt's own Chinese texts for its dialogs and box buttons
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6sql6-sqlite libgl-dev qt6-translations-l10n
    # libraries
    libcurl4-openssl-dev nlohmann-json3-dev libzip-dev libpugixml-dev libfreexl-dev libmobi-dev
    libicu-dev libxml2-dev libvips-dev libxlsxwriter-dev libsqlite3-dev qtkeychain-qt6-dev libssl-dev
    # the charset detector that names the single-byte code pages ICU's detector lacks (DOS Cyrillic, Thai,
    # Baltic), beside ICU's
    libuchardet-dev libuchardet0
    # the OLE2 container of .xls workbooks (their records are read by the program's own code) and of
    # password-encrypted .docx, .xlsx and .pptx files
    libgsf-1-dev
    # MuPDF is static only here: its link line needs every library it was built with
    libmupdf-dev libmujs-dev libjbig2dec0-dev libopenjp2-7-dev libjpeg-dev libfreetype-dev libpng-dev
    libbrotli-dev libharfbuzz-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libx11-dev zlib1g-dev
    # the second reading of .xls cached formula results the reader's tests compare with
    python3-xlrd
    # the PDF text layer's tests compare right-to-left lines with poppler's pdftotext, on pages drawn in a
    # font with Arabic and Hebrew glyphs
    poppler-utils fonts-dejavu-core
    # run time: outside programs, fonts for Chinese text and for the emoji on buttons and in notices, file
    # manager hand-off, window smoke tests
    ffmpeg tesseract-ocr tesseract-ocr-chi-sim tesseract-ocr-eng fonts-noto-cjk fonts-noto-color-emoji xdg-utils
    xvfb xauth
    # the office application for .doc, .xls and .ppt, run headless, and the Python bridge to its component API
    # through which the program reads documents in the LibreOffice it keeps open
    libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui python3-uno
    # the check of the LibreOffice companion's Python in the test suite
    python3-pyflakes
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# One query for all of them (a query per package made every start take 5 to 30 s): the packages dpkg has
# installed; it names none it does not know, and fails for those, which then count as missing.
declare -A installed=()
while read -r name want error state; do
    if [ "$want $error $state" = "install ok installed" ]; then installed[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
    [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
# Node.js from outside Debian brings its own npm, which conflicts with Debian's package.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"$here/build-llama.sh" >/dev/null
