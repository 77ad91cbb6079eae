# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the packaging tests: a scratch folder removed on exit, and failures counted
# rather than fatal, so that one run reports every broken case.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# Ends the test: status 1 after any failure, else the given summary.
finish() {
  ((failures == 0)) || exit 1
  echo "$1"
}
