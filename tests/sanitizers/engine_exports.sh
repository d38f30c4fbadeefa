#!/usr/bin/env bash
# A sanitizer build's executable exports none of the weak functions that the engine's libraries
# (WebKitGTK, JavaScriptCore) hold themselves, so those libraries run their own copies of the
# standard library's inline code, never the executable's instrumented ones (whose vptr check
# cannot read JavaScriptCore's objects, built without RTTI).
#
#   engine_exports.sh <executable>
set -euo pipefail
exe=$1
mapfile -t libs < <(ldd "$exe" | awk '/libjavascriptcoregtk|libwebkit2gtk/ {print $3}')
if ((${#libs[@]} < 2)); then
  echo "FAIL: $exe is not linked to both WebKitGTK and JavaScriptCore"
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for lib in "${libs[@]}"; do
  nm -D --defined-only "$lib" | awk '$2 == "W" || $2 == "V" {print $3}'
done | sed 's/@.*//' | sort -u >"$work/engine"
nm -D --defined-only "$exe" | awk '{print $3}' | sed 's/@.*//' | sort -u >"$work/exe"
comm -12 "$work/engine" "$work/exe" >"$work/shared"
if [[ -s "$work/shared" ]]; then
  echo "FAIL: $exe exports $(wc -l <"$work/shared") weak functions the engine's libraries bind to, e.g.:"
  head -20 "$work/shared" | c++filt
  exit 1
fi
echo "$exe: none of the engine libraries' $(wc -l <"$work/engine") weak symbols exported"
