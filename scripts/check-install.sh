#!/usr/bin/env bash

# SPDX-License-Identifier: Apache-2.0
# SPDX-FileCopyrightText: 2026 The varnock-client authors

# Checks what `cmake --install` puts in place: installs the build in build/
# into a temporary prefix, moves that tree elsewhere (the CMake package and
# the .pc file must not care), checks the files, the stripped program, the man
# page and the bash and zsh completion, builds examples/consumer against the moved
# tree once with CMake (find_package) and once with pkg-config, and runs the
# installed program, both consumers and the README's probe script against the
# stand-in service.
# Needs a configured build in build/ (scripts/setup.sh test).
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD

build_dir=${BUILD_DIR:-build}
ninja -C "$build_dir" >/dev/null

source "$source/scripts/standin.sh"
work=$(mktemp -d)
cleanup() {
  stop_standin
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "check-install: FAIL $*"
  failures=$((failures + 1))
}
ok() { echo "check-install: ok   $*"; }

cmake --install "$build_dir" --prefix "$work/staged" >"$work/install.log"
mv "$work/staged" "$work/prefix"
prefix=$work/prefix
libdir=$(sed -n 's/^VARNOCK_INSTALL_LIBDIR:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
version=$(sed -n 's/^VARNOCK_VERSION:INTERNAL=//p' "$build_dir/CMakeCache.txt")

# --- the files ---------------------------------------------------------------

for f in bin/varnock-client share/man/man1/varnock-client.1.gz \
    share/bash-completion/completions/varnock-client \
    share/zsh/site-functions/_varnock-client \
    "$libdir/libvarnock_client.a" "$libdir/pkgconfig/varnock-client.pc" \
    "$libdir/cmake/VarnockClient/VarnockClientConfig.cmake" \
    "$libdir/cmake/VarnockClient/VarnockClientConfigVersion.cmake"; do
  [[ -f $prefix/$f ]] || fail "not installed: $f"
done

# The public headers, and nothing else of the library's sources.
want_headers=$(cd client/include && find varnock -name '*.h' | sort)
have_headers=$(cd "$prefix/include" && find . -type f | sed 's|^\./||' | sort)
if [[ $want_headers == "$have_headers" ]]; then
  ok "headers: $(paste -sd' ' <<<"$have_headers")"
else
  fail "installed headers differ from client/include/varnock:"$'\n'"$have_headers"
fi

program=$prefix/bin/varnock-client
sections=$(readelf --sections "$program")
if grep -qE '\.(symtab|debug_info)' <<<"$sections"; then
  fail "the installed program is not stripped"
else
  ok "program stripped, $(stat -c %s "$program") bytes"
fi

# The installed man page: the version from the build, and clean rendering.
man_page=$work/varnock-client.1
gzip -dc "$prefix/share/man/man1/varnock-client.1.gz" >"$man_page"
if ! grep -q "^\.TH VARNOCK\\\\-CLIENT 1 .* \"varnock\\\\-client $version\"" "$man_page"; then
  fail "man page does not carry version $version"
fi
source "$source/scripts/man-lint.sh"
warnings=$(man_page_warnings "$man_page")
if [[ -n $warnings ]]; then
  fail "man page warnings:"$'\n'"$warnings"
else
  ok "man page renders clean (groff -ww, mandoc -T lint)"
fi
# Each option's usage lines appear in the man page as the program prints them.
usage=$("$program" -h 2>&1)
for option in alias domain endpoint; do
  help=$(grep -A1 "^  -$option string\$" <<<"$usage" | sed -n '2s/^    \t//p')
  page_help=$(man -l "$man_page" 2>/dev/null | col -bx |
    grep -A1 "^ *-$option string\$" | sed -n '2s/^ *//p')
  [[ -n $help && $help == "$page_help" ]] ||
    fail "man page entry of -$option: '$page_help', usage says '$help'"
done

# The bash completion, driven as bash drives it: words so far -> offers.
completion_cases=(
  '-|-alias -domain -endpoint'
  '--|--alias --domain --endpoint'
  '-e|-endpoint'
  '--do|--domain'
  '-endpoint |'           # a value: nothing to offer
  '-endpoint -|'          # a value, even with a dash
  '-endpoint x -a|-alias'
  '--alias x --domain y -|-alias -domain -endpoint'
  '--endpoint |'
  '-endpoint=x --d|--domain'
  '-alias=|'
  '-- -|'                 # options have ended
  'host -|'
  '- -|'
)
for case in "${completion_cases[@]}"; do
  words=${case%%|*} want=${case#*|}
  got=$(WORDS="$words" bash -c '
    source "$1"
    read -r -a COMP_WORDS <<<"varnock-client $WORDS"
    [[ $WORDS == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _varnock_client
    echo "${COMPREPLY[*]}"' _ "$prefix/share/bash-completion/completions/varnock-client")
  [[ $got == "$want" ]] || fail "bash completion of 'varnock-client $words': '$got', want '$want'"
done
ok "bash completion: ${#completion_cases[@]} cases"

# The zsh completion, driven through a terminal as a user would: an
# interactive zsh completes "varnock-client WORDS<Tab>" and a wrapped compadd
# writes down every match offered.
cat >"$work/complete.zsh" <<'ZSH'
# zsh -f complete.zsh FPATH_DIR OUT_FILE WORDS
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PROMPT=''; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z "compadd() { local -a m; builtin compadd -O m \"\$@\"; print -rl -- \$m >>${(q)2}; builtin compadd \"\$@\" }"
zpty -w z "varnock-client $3"$'\t'
zpty -w z $'\C-u''print DONE-''MARK'
integer tries=0
while ((tries++ < 200)); do
  zpty -r -t z line 2>/dev/null || { sleep 0.05; continue }
  [[ $line == *DONE-MARK* ]] && break
done
zpty -d z
ZSH
zsh_cases=(
  '-|--alias --domain --endpoint -alias -domain -endpoint'
  '--e|--endpoint'
  '-endpoint x -|--alias --domain -alias -domain'  # one endpoint is enough
  '-alias=x --d|--domain'
  '-- -|'
  'host -|'
)
for case in "${zsh_cases[@]}"; do
  words=${case%%|*} want=${case#*|}
  rm -f "$work/zsh.out"
  timeout 30 zsh -f "$work/complete.zsh" "$prefix/share/zsh/site-functions" \
    "$work/zsh.out" "$words" || true
  got=$(LC_ALL=C sort -u "$work/zsh.out" 2>/dev/null | sed '/^$/d' | paste -sd' ')
  [[ $got == "$want" ]] || fail "zsh completion of 'varnock-client $words': '$got', want '$want'"
done
ok "zsh completion: ${#zsh_cases[@]} cases"

# --- consumers ---------------------------------------------------------------

if ! { cmake -S examples/consumer -B "$work/consumer-cmake" -G Ninja \
         -DCMAKE_PREFIX_PATH="$prefix" && ninja -C "$work/consumer-cmake"; } \
       >"$work/consumer-cmake.log" 2>&1; then
  cat "$work/consumer-cmake.log"
  fail "consumer did not build with CMake"
fi
cp -r examples/consumer "$work/consumer-pc"
PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" make -C "$work/consumer-pc" \
  >"$work/consumer-pc.log" 2>&1 ||
  { cat "$work/consumer-pc.log"; fail "consumer did not build with pkg-config"; }
# Both must have taken the library from the moved tree, not from the source.
grep -q "$prefix" "$work/consumer-pc.log" ||
  fail "pkg-config build did not use the installed tree"
grep -rq "$source/client" "$work/consumer-cmake/build.ninja" &&
  fail "CMake build of the consumer used the source tree"

# --- against the stand-in ----------------------------------------------------

start_standin "$build_dir/standin/varnock-standin" "$work/standin.err" ||
  { fail "the stand-in did not start"; exit 1; }
port=$standin_port
endpoint="http://127.0.0.1:$port"

# matches REGEX FILE: the whole file matches the extended regex; an empty
# regex wants an empty file.
matches() {
  if [[ -z $1 ]]; then [[ ! -s $2 ]]; else grep -qzE "^$1\$" "$2"; fi
}
# run NAME WANT_STATUS STDOUT_REGEX STDERR_REGEX COMMAND...
run() {
  local name=$1 want_status=$2 want_out=$3 want_err=$4 status=0
  shift 4
  "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  if ((status != want_status)) ||
      ! matches "$want_out" "$work/$name.out" ||
      ! matches "$want_err" "$work/$name.err"; then
    fail "$name: exit $status (want $want_status)"
    echo "--- stdout"; cat "$work/$name.out"
    echo "--- stderr"; cat "$work/$name.err"
  else
    ok "$name (exit $status)"
  fi
}

health='ok=true component=varnock-standin policy_version=42 uptime_seconds=[0-9]+'$'\n'
refused='health check failed: GET http://127\.0\.0\.1:9/health: [^\n]+'$'\n'
for consumer in "$work/consumer-cmake/consumer" "$work/consumer-pc/consumer"; do
  name=$(basename "$(dirname "$consumer")")
  run "$name" 0 "$health" '' "$consumer" "$endpoint"
  run "$name-refused" 1 '' "$refused" "$consumer" http://127.0.0.1:9
done
# The README's probe script, as written there, with the installed program.
scripts/readme-snippet.sh probe-script >"$work/probe.sh"
if [[ -s $work/probe.sh ]]; then
  export PATH="$prefix/bin:$PATH"
  run readme-probe 0 'policy version 42'$'\n' '' sh "$work/probe.sh" -endpoint "$endpoint"
  run readme-probe-refused 1 '' 'Varnock check failed: [^\n]+'$'\n' \
    sh "$work/probe.sh" -endpoint http://127.0.0.1:9
  run readme-probe-bad-option 2 '' '.*varnock-client: bad options'$'\n' \
    sh "$work/probe.sh" -nope
else
  fail "no probe script found in README.md"
fi
run installed-program 0 '\{'$'\n''  "ok": true,'$'\n''  "component": "varnock-standin",'$'\n''.*' '' \
  "$program" -endpoint "$endpoint"

if ((failures)); then
  echo "check-install: $failures checks failed"
  exit 1
fi
echo "check-install: the installed tree, both consumers and the program work"
