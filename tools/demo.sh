#!/usr/bin/env bash
# The demo: a scratch installation under the build directory (made afresh on
# every run) with the help files in its user directory, the demo user
# registered under an empty password, the sample capture imported into it,
# and the reader opened on the terminal.  It ends well whatever the reader
# says on its way out.
#   tools/demo.sh [path of the built kels]
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
kels="${1:-$root/build/kels}"
kels="$(cd "$(dirname "$kels")" && pwd)/$(basename "$kels")"
demo="$(dirname "$kels")/demo"

rm -rf "$demo"
mkdir -p "$demo"/log "$demo"/usr "$demo"/upl "$demo"/prf "$demo"/mcr
cp "$root/examples/kels.cfg" "$demo/kels.cfg"
for f in "$root"/help/*.hlp; do
  if [ -f "$f" ]; then cp "$f" "$demo/usr/"; fi
done
cd "$demo"

# Registration of the default user (#def): the password and its repetition
# are empty lines, then the handle.
echo "== kels a: registering the demo user"
printf '\r\r%s\r' "Demo User" | "$kels" a || echo "(registration did not complete)"

if [ -f "$root/examples/sample.log" ]; then
  echo "== kels l: importing examples/sample.log"
  cp "$root/examples/sample.log" sample.log
  "$kels" l sample.log || echo "(the import did not complete)"
fi

echo "== kels v: the reader (installation in $demo)"
if [ -t 0 ]; then
  # The reader runs as a job of its own, so that a Ctrl-C on it reaches it
  # alone (it leaves through its normal way out), not make.
  set -m
  "$kels" v || true
else
  # No terminal to read keys from: show what the reader prints on its own.
  "$kels" v </dev/null || true
fi
