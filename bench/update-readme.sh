#!/usr/bin/env bash
# Puts the tables the benchmarks wrote into the README. Each table NAME (RESULTS-DIR/NAME.md)
# replaces the lines between the README's
#   <!-- results NAME -->
#   <!-- end results -->
# and nothing else: the text around the tables is the README's own. A table the run did not
# write leaves its block as it stands; a table the README has no block for is said and stays
# where it was written. A start line without its end or an end line without its start is said,
# and the README is left untouched.
#
#   bench/update-readme.sh RESULTS-DIR [README]      (default: the README.md beside bench/)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
results="${1:?usage: bench/update-readme.sh RESULTS-DIR [README]}"
readme="${2:-$root/README.md}"
[[ -d "$results" ]] || { echo "update-readme: no folder $results" >&2; exit 1; }
[[ -f "$readme" ]] || { echo "update-readme: no file $readme" >&2; exit 1; }

updated="$(mktemp "$readme.XXXXXX")"
names="$updated.names"
trap 'rm -f "$updated" "$names"' EXIT
# Prints the README with the blocks replaced; each name it replaced goes to $names.
awk -v dir="$results" -v names="$names" '
  function fail(text) { printf "update-readme: %s:%d: %s\n", FILENAME, FNR, text > "/dev/stderr";
    failed = 1; exit 1 }
  /^<!-- results [a-z0-9-]+ -->$/ {
    if (name != "") fail("a results block starts inside the block of " name)
    name = $3; print; file = dir "/" name ".md"; replacing = 0
    if ((getline line < file) > 0) {
      # Blank lines around the table, so that Markdown ends the comment and the table apart.
      replacing = 1
      print ""
      print line
      while ((getline line < file) > 0) print line
      close(file)
      print ""
      print name > names
    }
    next
  }
  /^<!-- end results -->$/ {
    if (name == "") fail("an end of results with no start")
    name = ""; replacing = 0; print; next
  }
  !replacing { print }
  END { if (!failed && name != "") fail("the block of " name " has no end") }
' "$readme" >"$updated"
touch "$names"
replaced="$(cat "$names")"

for table in "$results"/*.md; do
  [[ -e "$table" ]] || continue
  name="$(basename "$table" .md)"
  [[ "$name" == results ]] && continue
  if ! grep -qx "$name" <<<"$replaced"; then
    echo "update-readme: $readme has no block for $name (<!-- results $name -->):" \
      "it stays in $table" >&2
  fi
done

cat "$updated" >"$readme"
echo "update-readme: $(wc -w <<<"$replaced") tables put into $readme"
