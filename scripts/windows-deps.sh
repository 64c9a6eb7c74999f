#!/bin/sh
# Installs what the Windows build and its checks under Wine need (as root,
# through scripts/deps.sh): the MinGW-w64 cross compiler with the posix
# thread model, Wine (64-bit), NSIS for the per-user installer and msitools
# (wixl, msiinfo) for the per-machine MSI. The checks also
# use xvfb, xdotool, imagemagick, curl and python3, and the card check the
# packages of the Linux card tests.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh g++-mingw-w64-x86-64-posix wine64 wine nsis wixl msitools curl
