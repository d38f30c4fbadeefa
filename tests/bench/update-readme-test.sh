#!/usr/bin/env bash
# bench/update-readme.sh against a small README: the tables a run wrote replace their blocks and
# nothing else; a README whose blocks do not close is refused and left as it was.
set -euo pipefail
script="$1/bench/update-readme.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failures=$((failures + 1)); fi
}

mkdir "$work/results"
cat >"$work/README.md" <<'TEXT'
# Figures
Written by hand, kept.
<!-- results queries -->
| old | queries |
<!-- end results -->
Between the tables, kept.
<!-- results values -->
| old | values |
<!-- end results -->
The end, kept.
TEXT
printf '| new | queries |\n|---|---|\n' >"$work/results/queries.md"
printf '| a table with no block |\n' >"$work/results/extra.md"
printf 'the whole set, never a block of its own\n' >"$work/results/results.md"
cat >"$work/expected.md" <<'TEXT'
# Figures
Written by hand, kept.
<!-- results queries -->

| new | queries |
|---|---|

<!-- end results -->
Between the tables, kept.
<!-- results values -->
| old | values |
<!-- end results -->
The end, kept.
TEXT
bash "$script" "$work/results" "$work/README.md" >"$work/out" 2>"$work/err"
check "the table the run wrote replaces its block; the rest stands" \
  cmp -s "$work/README.md" "$work/expected.md"
check "a table without a block is said" grep -q "no block for extra" "$work/err"
check "the whole set is no table of its own" bash -c "! grep -q 'for results' '$work/err'"
# Run again: the block's new content is replaced, not added to.
bash "$script" "$work/results" "$work/README.md" >/dev/null 2>&1
check "a second run gives the same README" cmp -s "$work/README.md" "$work/expected.md"

for broken in unclosed unopened nested; do
  case $broken in
    unclosed) printf 'a\n<!-- results queries -->\nold\n' ;;
    unopened) printf 'a\nold\n<!-- end results -->\n' ;;
    nested) printf '<!-- results queries -->\n<!-- results values -->\n<!-- end results -->\n' ;;
  esac >"$work/broken.md"
  cp "$work/broken.md" "$work/before.md"
  if bash "$script" "$work/results" "$work/broken.md" >/dev/null 2>"$work/err"; then
    echo "FAILED: a README with its block $broken was taken"
    failures=$((failures + 1))
  else
    check "the $broken block is said" grep -q "update-readme: .*broken.md:[0-9]*:" "$work/err"
  fi
  check "a README with its block $broken is left as it was" cmp -s "$work/broken.md" "$work/before.md"
done
check "no temporary file is left beside the README" \
  bash -c "[[ \$(ls '$work' | grep -c '^README.md\.\|^broken.md\.') == 0 ]]"
((failures == 0))
