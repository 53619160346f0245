#!/usr/bin/env bash
# Every option that `tavro-cli SUBCOMMAND --help` lists is described in the
# manual page, so the page cannot silently fall behind the program.
# Usage: man-options.sh TAVRO-CLI MAN-PAGE
set -euo pipefail
cli=$1
page=$2
# Whole names only: --out must not pass because the page has --out-dir.
described=$(grep -oE '\\-\\-[a-z0-9]([a-z0-9]|\\-)*' "$page" | sed 's/\\-/-/g' | sort -u)
missing=()
for sub in "" info score align polish; do
  # shellcheck disable=SC2086  # no subcommand: the program's own options
  for opt in $("$cli" $sub --help | grep -oE '(^|[ ,])--[a-z0-9][a-z0-9-]*' | sed 's/^[ ,]*//' | sort -u); do
    grep -qxF -- "$opt" <<<"$described" || missing+=("${sub:-tavro-cli} $opt")
  done
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "FAIL: $page does not describe: ${missing[*]} (add each option to the page)" >&2
  exit 1
fi
echo "PASS: every option of --help is in $page"
