#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, if any is missing.
# Sourced by scripts/run and scripts/test.
TESKRA_PACKAGES=(
    build-essential cmake pkg-config
    qtbase5-dev libqt5svg5-dev libqt5svg5 libqt5x11extras5-dev qttools5-dev-tools
    libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
    libx11-dev libxfixes-dev libxtst-dev libssl-dev
    adb ffmpeg imagemagick openssl
    xvfb xauth libgl1-mesa-dri x11-utils openbox
    desktop-file-utils appstream man-db
    python3
)
# What scripts/package needs beside them: dpkg-shlibdeps for the dependencies, lintian.
TESKRA_PACKAGE_PACKAGES=(dpkg-dev lintian)

# teskra_install_deps [extra package...]
teskra_install_deps() {
    local missing=()
    local pkg
    for pkg in "${TESKRA_PACKAGES[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then sudo="sudo"; else
            echo "error: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
            return 1
        fi
    fi
    $sudo apt-get update -q || return 1
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" || return 1
}

# teskra_build ROOT BUILD [-DOPTION=VALUE...] [target...]: configures with the given cmake
# options and builds the given targets (everything without any).
teskra_build() {
    local root="$1" build="$2"
    shift 2
    local options=() targets=()
    local arg
    for arg in "$@"; do
        case "$arg" in
            -D*) options+=("$arg") ;;
            *) targets+=("$arg") ;;
        esac
    done
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null || return 1
    if [ ${#targets[@]} -gt 0 ]; then
        cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" || return 1
    else
        cmake --build "$build" -j "$(nproc)" || return 1
    fi
}
