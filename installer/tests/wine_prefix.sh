#!/usr/bin/env bash
# Creates the Wine prefix of the installer tests (the first start of Wine
# initialises it, which takes a while).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine_env.sh"
eq_wine_prefix "$1"
