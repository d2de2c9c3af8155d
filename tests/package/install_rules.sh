#!/usr/bin/env bash
# The install rules: `cmake --install` of the build into PREFIX (emptied
# first), then the installed tree checked as check_installed_tree.sh does.
#   install_rules.sh BUILD_DIR PREFIX VERSION REFERENCE_BATCH SOURCE_EXAMPLES WINDOW(ON|OFF)
set -euo pipefail
build="$1" prefix="$2"
shift 2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
exec "$(dirname "${BASH_SOURCE[0]}")/check_installed_tree.sh" "$prefix" "$@"
