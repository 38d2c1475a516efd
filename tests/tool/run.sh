#!/usr/bin/env bash
# The talvo tool as a person uses it: its subcommands, and every way each one fails.
# fetch goes to a scripted HTTP server on loopback (server.py). The network-namespace
# modes run inside tests/upnp/netns.sh: --netns with the real gateway daemon, --netns-empty
# with no gateway at all (and no name server).
#
#   bash tests/tool/run.sh TALVO_BINARY [--netns | --netns-empty]
#
# TALVO_LIBRARY, when set, names the built library, whose file name carries the version.
set -euo pipefail
talvo=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# run ARGS...: sets $out, $err and $status of one run.
run() {
  status=0
  "$talvo" "$@" >"$work/out" 2>"$work/err" || status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}
# expect STATUS STDERR-PATTERN ARGS...: the run ends with STATUS and says PATTERN on stderr.
expect() {
  local want=$1 pattern=$2
  shift 2
  run "$@"
  [ "$status" = "$want" ] || fail "talvo $*: exit $status, not $want (stderr: $err)"
  grep -qE -- "$pattern" <<<"$err" || fail "talvo $*: stderr lacks /$pattern/: $err"
}

case "${2:-}" in
--netns)
  run upnp
  [ "$status" = 0 ] || fail "upnp: exit $status: $err"
  expected='urn:schemas-upnp-org:service:Layer3Forwarding:1 urn:upnp-org:serviceId:L3Forwarding1 /ctl/L3F
urn:schemas-upnp-org:service:DeviceProtection:1 urn:upnp-org:serviceId:DeviceProtection1 /ctl/DP'
  [ "$(head -2 <<<"$out")" = "$expected" ] || fail "upnp services: $out"
  ! grep -q 'Node contents\|^Found service' <<<"$out" || fail "upnp shows the library's trace without --trace"
  run upnp --trace
  grep -q '^Found service .*Layer3Forwarding:1' <<<"$out" || fail "upnp --trace shows no trace"
  [ "$(tail -n +2 <<<"$out" | grep -c '^urn:schemas-upnp-org:service:')" -ge 2 ] || fail "upnp --trace lists: $out"
  run ssdp
  [ "$status" = 0 ] && grep -q '^==PACKET START$' <<<"$out" || fail "ssdp printed no answer: $status"
  echo "upnp and ssdp: ok"
  exit 0
  ;;
--netns-empty)
  expect 1 'no UPnP gateway answered' upnp
  [ -z "$out" ] || fail "upnp without a gateway printed: $out"
  expect 1 'no SSDP answer within 2 seconds' ssdp
  expect 1 'cannot resolve host no-such-host.invalid' fetch http://no-such-host.invalid/x
  echo "upnp and ssdp without a gateway, fetch of an unknown name: ok"
  exit 0
  ;;
esac

# ---- conventions ----
run --help
[ "$status" = 0 ] && [ -z "$err" ] || fail "--help: exit $status, stderr $err"
for flag in --log --trace -f --fail -i --include --timeout -h --help --version 'Exit status'; do
  grep -q -- "$flag" <<<"$out" || fail "--help does not describe $flag"
done
run -h
[ "$status" = 0 ] && grep -q '^usage: talvo' <<<"$out" || fail "-h"
run --version
[ "$status" = 0 ] && [[ $out =~ ^talvo\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version: $out"
if [ -n "${TALVO_LIBRARY:-}" ]; then
  [[ $TALVO_LIBRARY == *".so.${out#talvo }" ]] || fail "--version $out, library $TALVO_LIBRARY"
fi

# Usage errors name what is wrong and exit 2.
expect 2 'no command given'
expect 2 'unknown command bogus' bogus
expect 2 'uri needs BASE and REF' uri onlyone
expect 2 'fetch needs one URL' fetch
expect 2 'xml needs one FILE' xml a b
expect 2 'upnp takes no arguments' upnp extra
expect 2 'unknown option --bogus' --bogus uri a b
expect 2 '-f, -i and --timeout apply to fetch only' xml -f "$here/sample.xml"
expect 2 'timeout: not a number of seconds: abc' fetch --timeout abc http://127.0.0.1/
expect 2 'timeout: not a number of seconds: 2s' fetch --timeout=2s http://127.0.0.1/
expect 2 'timeout: out of range .*: 0' fetch --timeout 0 http://127.0.0.1/
expect 2 'timeout: out of range .*: 1e9' fetch --timeout 1e9 http://127.0.0.1/
expect 2 '--timeout needs a number' fetch http://127.0.0.1/ --timeout
expect 2 '--trace applies to upnp only' uri --trace a b
expect 2 'unknown category "bogus"' --log all,bogus uri a b
expect 2 '--log needs a list' --log
expect 2 '--log needs a list' --log= uri a b
grep -q "talvo --help" <<<"$err" || fail "a usage error points to --help"

# ---- uri ----
run uri 'http://a/b/c/d;p?q' '../g'
[ "$out" = http://a/b/g ] && [ -z "$err" ] || fail "uri: $out / $err"
run --log=all -- uri 'http://a/b/c/d;p?q' '//h/x#f'
[ "$out" = 'http://h/x#f' ] || fail "uri network-path reference: $out"
expect 0 'IPv6 literal' uri 'http://[::1]:8080/a' b
expect 0 'port 70000 .* above 65535' uri http://a/ //h:70000/x
[ "$out" = http://h/x ] || fail "uri with a port above 65535: $out"

# ---- xml ----
expected='<root a="1">
  <name lang="fr">
    "Passerelle de Zoé"
  <list>
    <item>
    <item>
      "two & three"'
run xml "$here/sample.xml"
[ "$out" = "$expected" ] || fail "xml tree: $out"
printf '<a t="x&quot;y\\z">l1&#10;"q"&#9;\x01</a>' >"$work/escaped.xml"
run xml "$work/escaped.xml"
[ "$out" = '<a t="x\"y\\z">
  "l1\n\"q\"\t\x01"' ] || fail "xml escapes: $out"

printf '<a><b></a>' >"$work/bad.xml"
expect 1 'bad.xml is not well-formed XML \(Stream parse error at Close Element Statement\)' xml "$work/bad.xml"
[ -z "$out" ] || fail "a failed parse printed its trace: $out"
printf '<!-- note --><a/>' >"$work/comment.xml"
expect 1 'not well-formed' xml "$work/comment.xml"
python3 -c "print('<a>' * 257 + '</a>' * 257)" >"$work/deep.xml"
expect 1 'nested deeper than 256 levels' xml "$work/deep.xml"
python3 -c "print('<a>' * 256 + '</a>' * 256)" >"$work/limit.xml"
expect 0 '' xml "$work/limit.xml"
printf 'ab\xff' >"$work/latin.xml"
expect 1 'not valid UTF-8 at byte 2' xml "$work/latin.xml"
: >"$work/empty.xml"
expect 1 'empty.xml is empty' xml "$work/empty.xml"
expect 1 'cannot open /nonexistent/file.xml: No such file' xml /nonexistent/file.xml
expect 1 "cannot read $work: Is a directory" xml "$work"
expect 1 '/dev/zero: a zero byte at offset 0' xml /dev/zero
status=0; yes | "$talvo" xml /dev/stdin 2>"$work/err" || status=$?
[ "$status" = 1 ] && grep -q 'larger than 256 MiB' "$work/err" || fail "endless input: $status $(cat "$work/err")"
# Out of memory, where a limit on address space can be set (not under AddressSanitizer,
# which reserves its shadow memory at start).
if (ulimit -v 200000 && "$talvo" --version >/dev/null 2>&1); then
  python3 -c "import sys; sys.stdout.write('<r>' + '<i a=\"1\">t</i>' * 1500000 + '</r>')" >"$work/big.xml"
  status=0; (ulimit -v 200000; exec "$talvo" xml "$work/big.xml") >/dev/null 2>"$work/err" || status=$?
  [ "$status" = 1 ] && grep -q 'out of memory' "$work/err" || fail "xml out of memory: $status $(cat "$work/err")"
fi

# ---- fetch, against the scripted server ----
python3 "$here/server.py" "$work/ports" &
server=$!
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.1; done
read -r port full closed <"$work/ports"
base=http://127.0.0.1:$port
cmp <("$talvo" fetch "$base/sample.xml") "$here/sample.xml" || fail "fetch body"
run fetch -i "$base/sample.xml"
[ "$status" = 0 ] && [ "$(head -1 <<<"$out")" = $'HTTP/1.1 200 OK\r' ] || fail "fetch -i head: $out"
grep -q '^Passerelle\|<name lang="fr">' <<<"$out" || fail "fetch -i body: $out"
run fetch "$base/missing"
[ "$status" = 0 ] && [ "$out" = "not found" ] || fail "fetch of a 404 without -f: $status $out"
expect 22 'the server answered HTTP/1.1 404 Not Found' fetch -f "$base/missing"
[ -z "$out" ] || fail "fetch -f printed the body of a 404"
expect 1 'no Content-Length' fetch "$base/nolength"
expect 1 'body is shorter than the 100 bytes announced' fetch "$base/short"
expect 1 'timed out: no data within' fetch "$base/silent"
expect 1 'timed out after 1.[0-9] s, before the 40 bytes announced had arrived' fetch --timeout 1 "$base/drip"
expect 1 'closed the connection without a response' fetch "$base/hangup"
expect 1 "connection refused by 127.0.0.1:$closed" fetch "http://127.0.0.1:$closed/x"
expect 1 "no connection to 127.0.0.1:$full within 1 s" fetch "http://127.0.0.1:$full/x"
expect 1 'not a URL with a host: nohost' fetch nohost
expect 1 'a space or control character' fetch "$base/a b"
# Library messages reach standard error through the tool's callback, filtered by --log.
run --log network fetch "$base/sample.xml"
grep -q '^talvo: Talvo Socket initialized$' <<<"$err" || fail "--log network: $err"
run --log=upnp,none fetch "$base/sample.xml"
[ -z "$err" ] || fail "--log=upnp,none: $err"
echo "conventions, uri, xml and fetch: ok"
