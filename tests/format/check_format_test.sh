#!/usr/bin/env bash
# scripts/check-format.sh on a scratch repository, one case a row: a change that adds or edits a
# badly formatted line fails; a formatted change passes, also in a badly formatted old file and
# when a file moves. The project's own tree is CI's to check (scripts/test.sh under CI=true runs
# scripts/check-format.sh): its history grows with every change, and a test's time may not.
# Usage: check_format_test.sh <project source dir>
set -uo pipefail
src=$(cd "$1" && pwd)
check="$src/scripts/check-format.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.com GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.com
export GIT_CONFIG_NOSYSTEM=1 HOME="$work"

good='int add(int a, int b) { return a + b; }
'
bad='int add( int a,int b ){return a+b;}
'
repo="$work/repo"
git init -q -b main "$repo"
cp "$src/.clang-format" "$repo/"
printf '%s' "$good" >"$repo/good.cpp"
# An old file written before the check: its lines stay as they are.
printf 'int   old_one( ) {return 1;}\n\nint   old_two( ) {return 2;}\n' >"$repo/old.cpp"
git -C "$repo" add -A && git -C "$repo" commit -q -m base
base=$(git -C "$repo" rev-parse HEAD)

failures=0
commit() { git add -A && git commit -q -m change; }
# case <name> <expected exit> <shell commands run in the scratch tree from the base; "commit" commits>
case_() {
  local name=$1 expected=$2 change=$3
  git -C "$repo" checkout -q -f main && git -C "$repo" reset -q --hard "$base" && git -C "$repo" clean -qfdx
  if ! (cd "$repo" && eval "$change"); then
    echo "FAIL: $name: the change could not be made"
    failures=$((failures + 1))
    return
  fi
  local out rc
  out=$(bash "$check" "$repo" 2>&1)
  rc=$?
  if [ "$rc" != "$expected" ]; then
    echo "FAIL: $name: exit $rc, expected $expected"
    echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok: $name (exit $rc)"
  fi
}

case_ "a new badly formatted .cpp fails" 1 "printf '%s' '$bad' >new.cpp; commit"
case_ "a new badly formatted .h fails" 1 "mkdir -p inc && printf '%s' '$bad' >inc/new.h; commit"
case_ "a new formatted file passes" 0 "printf '%s' '$good' >new.cpp; commit"
case_ "a badly formatted line added to a formatted file fails" 1 "printf '%s' '$bad' >>good.cpp; commit"
case_ "a formatted line in an old badly formatted file passes" 0 "printf '\nint old_three() { return 3; }\n' >>old.cpp; commit"
case_ "a badly formatted line in an old file fails" 1 "printf '\nint   old_three( ) {return 3;}\n' >>old.cpp; commit"
case_ "an old file moved unchanged passes" 0 "mkdir moved && git mv old.cpp moved/old.cpp; commit"
case_ "a deleted file passes" 0 "git rm -q old.cpp; commit"
case_ "other file kinds are not checked" 0 "printf '%s' '$bad' >notes.txt; commit"
case_ "the working tree is not checked, the commit is" 0 "printf '%s' '$good' >new.cpp; commit; printf '%s' '$bad' >new.cpp"
# The recorded base reaches back over several commits: a bad line two commits ago still fails.
case_ "the recorded base covers every commit since it" 1 \
  "printf '%s' '$bad' >a.cpp; commit; printf '%s' '$good' >b.cpp; mkdir -p scripts; echo $base >scripts/format-base; commit"
# Steps are named in words: an added comment line that starts with a bare step number fails.
for step in '// 4.' '// 4. Lights into the table.' '// 12) Lights into the table.'; do
  case_ "an added step comment '$step' fails" 1 "printf '\n%s\n' '$step' >>good.cpp; commit"
done
for words in '// Lights into the table.' '// 0.5 gives 2 steps.' '// 2.7 gives 2.'; do
  case_ "an added comment '$words' passes" 0 "printf '\n%s\n' '$words' >>good.cpp; commit"
done
case_ "an unknown recorded base and no parent is an error" 2 \
  "git checkout -q --orphan lone; mkdir -p scripts; echo 0123456789012345678901234567890123456789 >scripts/format-base; commit"

[ $failures -eq 0 ]
