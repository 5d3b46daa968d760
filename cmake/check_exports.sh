#!/usr/bin/env bash
# Compares the defined dynamic symbols of a shared library with a list of names.
set -euo pipefail
lib=$1 list=$2
got=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWi]$/ {print $3}' | sed 's/@.*//' | sort -u)
want=$(grep -v '^\s*#' "$list" | sed '/^\s*$/d' | sort -u)
if [ "$got" != "$want" ]; then
  echo "exports of $lib differ from $list:"
  diff <(echo "$want") <(echo "$got") || true
  exit 1
fi
echo "$(echo "$want" | wc -l) exports match"
