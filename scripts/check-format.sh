#!/usr/bin/env bash
# Checks the formatting of the .cpp and .h files a change adds or modifies, with .clang-format and
# clang-format's dry run (--dry-run -Werror). A file the change adds is checked whole; a file it
# modifies (or moves) only on the lines it adds or changes, so nobody has to reformat whole files
# that other work is changing. The committed text is checked, not the working tree.
#
# "The change" is everything between a base commit and HEAD. The base is, in this order:
#   - $FORMAT_BASE when set (a commit, branch or tag);
#   - the commit recorded in scripts/format-base (the state of main when the check came in), so
#     on main and on every branch all lines written since then are checked, whatever was merged;
#   - the merge base with origin/main when that exists and is not HEAD itself;
#   - HEAD~1.
# A shallow clone that lacks the recorded base is made whole first (the history is small).
#
# Usage: scripts/check-format.sh [repository]   (default: this project). Exit 0 when clean,
# 1 when a changed line is not formatted, 2 when the check cannot run.
set -euo pipefail
cd "${1:-"$(dirname "$0")/.."}"
clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
  echo "check-format: $clang_format not found (scripts/setup.sh installs it)" >&2
  exit 2
fi

commit_of() { git rev-parse --verify -q "$1^{commit}"; }

resolve_base() {
  if [ -n "${FORMAT_BASE:-}" ]; then
    commit_of "$FORMAT_BASE"
    return
  fi
  if [ -f scripts/format-base ]; then
    local recorded
    recorded=$(tr -d '[:space:]' <scripts/format-base)
    if ! commit_of "$recorded" >/dev/null && [ "$(git rev-parse --is-shallow-repository)" = "true" ]; then
      git fetch -q --unshallow >&2 || true
    fi
    commit_of "$recorded" && return
  fi
  local mb
  if commit_of origin/main >/dev/null && mb=$(git merge-base HEAD origin/main 2>/dev/null) &&
    [ "$mb" != "$(git rev-parse HEAD)" ]; then
    echo "$mb"
    return
  fi
  if ! commit_of HEAD~1 >/dev/null && [ "$(git rev-parse --is-shallow-repository)" = "true" ]; then
    git fetch -q --deepen=1 >&2 || true
  fi
  commit_of HEAD~1
}

if ! base=$(resolve_base); then
  echo "check-format: no base commit to compare with (FORMAT_BASE, scripts/format-base, origin/main or HEAD~1)" >&2
  exit 2
fi
echo "check-format: the .cpp and .h lines changed since $(git rev-parse --short "$base")"

# One line per file: "<path>\tall" for an added file, "<path>\t<first>:<last> ..." for the lines a
# modified or moved file adds or changes (the "+start,count" of every hunk, without context).
changes=$(git diff -U0 -M --no-color --diff-filter=AMR "$base" HEAD -- '*.cpp' '*.h' | awk '
  function flush() { if (path != "" && (added || ranges != "")) print path "\t" (added ? "all" : ranges) }
  /^diff --git / { flush(); path = ""; added = 0; ranges = ""; next }
  /^new file mode/ { added = 1; next }
  /^\+\+\+ b\// { path = substr($0, 7); next }
  /^@@ / {
    split($3, r, ",")
    start = substr(r[1], 2) + 0
    count = (2 in r) ? r[2] + 0 : 1
    if (count > 0) ranges = ranges (ranges == "" ? "" : " ") start ":" (start + count - 1)
    delete r
  }
  END { flush() }')

failed=0
checked=0
while IFS=$'\t' read -r path ranges; do
  [ -n "$path" ] || continue
  args=()
  if [ "$ranges" != all ]; then
    for r in $ranges; do args+=("--lines=$r"); done
  fi
  checked=$((checked + 1))
  if ! git show "HEAD:$path" |
    "$clang_format" --dry-run -Werror --style=file --assume-filename="$path" "${args[@]}"; then
    failed=$((failed + 1))
  fi
done <<<"$changes"

# Steps are named in words: an added comment line that starts with a bare step number
# ("// 4.", "// 4. Lights" or "// 4) Lights") is refused; "// 0.5 gives" is a figure, not a step.
numbered=$(git diff -U0 --no-color --diff-filter=AMR "$base" HEAD -- '*.cpp' '*.h' | awk '
  /^\+\+\+ b\// { path = substr($0, 7); next }
  /^\+[ \t]*\/\/[ \t]*[0-9]+[.)]([ \t]|$)/ { print path ": " substr($0, 2) }')
if [ -n "$numbered" ]; then
  echo "$numbered" >&2
  echo "check-format: comments name their steps in words, without a step number" >&2
  exit 1
fi

if [ $failed -gt 0 ]; then
  echo "check-format: $failed of $checked changed files have unformatted lines" \
    "(format the lines you changed: clang-format --lines=<first>:<last> -i <file>, or git clang-format)" >&2
  exit 1
fi
echo "check-format: $checked changed files, their changed lines formatted"
