#!/usr/bin/env bash
# The talvo tool's subcommands as a person uses them. fetch goes to a Python HTTP server
# on loopback; upnp runs only with --netns, inside the private namespace with the real
# gateway daemon (see tests/upnp/netns.sh).
#
#   bash tests/tool/run.sh TALVO_BINARY [--netns]
set -euo pipefail
talvo=$1
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "${2:-}" = --netns ]; then
  out=$("$talvo" upnp)
  [ "$(grep -c '^Found service ' <<<"$out")" = 2 ] || fail "upnp listed: $(grep '^Found service' <<<"$out")"
  grep -q 'Layer3Forwarding:1' <<<"$(grep '^Found service ' <<<"$out" | head -1)" || fail "upnp order"
  out=$("$talvo" ssdp)
  grep -q '^==PACKET START$' <<<"$out" || fail "ssdp printed no answer"
  echo "upnp and ssdp: ok"
  exit 0
fi

[ "$("$talvo" uri 'http://a/b/c/d;p?q' '../g')" = http://a/b/g ] || fail "uri"
[ "$("$talvo" uri 'http://a/b/c/d;p?q' '//h/x#f')" = 'http://h/x#f' ] || fail "uri network-path reference"

expected='<root a="1">
  <name lang="fr">
    "Passerelle de Zoé"
  <list>
    <item>
    <item>
      "two & three"'
[ "$("$talvo" xml "$here/sample.xml")" = "$expected" ] || fail "xml tree: $("$talvo" xml "$here/sample.xml")"
printf '<a><b></a>' >"${TMPDIR:-/tmp}/talvo-bad-$$.xml"
if "$talvo" xml "${TMPDIR:-/tmp}/talvo-bad-$$.xml" 2>/dev/null >/dev/null; then fail "malformed xml accepted"; fi
rm -f "${TMPDIR:-/tmp}/talvo-bad-$$.xml"
if "$talvo" xml /nonexistent/file.xml 2>/dev/null; then fail "missing file accepted"; fi

# A loopback HTTP server on a port of the system's choice, for at most 30 seconds.
portfile=$(mktemp)
python3 - "$here" "$portfile" <<'PY' &
import functools, http.server, sys, threading
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.HTTPServer(("127.0.0.1", 0), handler)
open(sys.argv[2], "w").write(str(server.server_address[1]))
threading.Timer(30, server.shutdown).start()
server.serve_forever()
PY
server=$!
trap 'kill $server 2>/dev/null || true; rm -f "$portfile"' EXIT
for _ in $(seq 100); do [ -s "$portfile" ] && break; sleep 0.1; done
port=$(cat "$portfile")
cmp <("$talvo" fetch "http://127.0.0.1:$port/sample.xml" 2>/dev/null) "$here/sample.xml" || fail "fetch body"
if "$talvo" fetch "http://127.0.0.1:1/none" 2>/dev/null; then fail "fetch from a closed port succeeded"; fi

status=0; "$talvo" 2>/dev/null || status=$?; [ $status = 2 ] || fail "no command: $status"
status=0; "$talvo" uri onlyone 2>/dev/null || status=$?; [ $status = 2 ] || fail "missing argument: $status"
status=0; "$talvo" --log bogus uri a b 2>/dev/null || status=$?; [ $status = 2 ] || fail "bad --log: $status"
# Library messages reach standard error through the tool's callback, filtered by --log.
logged=$("$talvo" --log network fetch "http://127.0.0.1:$port/sample.xml" 2>&1 >/dev/null)
grep -q '^talvo: Talvo Socket initialized$' <<<"$logged" || fail "--log network: $logged"
logged=$("$talvo" --log upnp,none fetch "http://127.0.0.1:$port/sample.xml" 2>&1 >/dev/null)
[ -z "$logged" ] || fail "--log upnp,none: $logged"
echo "uri, xml, fetch and usage: ok"
