#!/usr/bin/env bash
# Runs the programs in their OCR worker mode with requests piped to them: each case is a
# command line, a request and the reply and exit code it must give. A request that cannot be
# read gets no reply at all (exit 1) and a line on standard error that says why. No window is
# opened in this mode, so no display is needed. The engine's data folder holds the English data
# alone, so the installed languages are known.
#   ocr_worker_test.sh <twedit> <tarnwright>
set -u
twedit=$1
tarnwright=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# No display: a case that started the window instead of the worker fails at once.
unset DISPLAY WAYLAND_DISPLAY
export XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache
mkdir "$tmp/tessdata"
ln -s /usr/share/tesseract-ocr/5/tessdata/eng.traineddata "$tmp/tessdata/"
export TESSDATA_PREFIX=$tmp/tessdata

capabilities='{"Ok":{"Capabilities":{"languages":[{"tag":"en","name":"English"}],"maxDimension":3000}}}'
invalid='{"Err":"invalidImage"}'
no_language='{"Err":"languageUnavailable"}'
format='{"Ok":{"SubtitleTrack":{"Err":"字幕格式不正確或讀取失敗。"}}}'
status=0

# check NAME WANT_CODE WANT_REPLY WANT_ERR REQUEST_FILE PROGRAM ARGS...
check() {
  local name=$1 want_code=$2 want_out=$3 want_err=$4 request=$5
  shift 5
  timeout 20 "$@" <"$request" >"$tmp/out" 2>"$tmp/err"
  local code=$?
  local out
  # Kept byte for byte: the reply ends without a line feed.
  out=$(cat "$tmp/out"; printf x)
  out=${out%x}
  if [ "$code" != "$want_code" ] || [ "$out" != "$want_out" ] ||
    { [ -n "$want_err" ] && ! grep -qF -- "$want_err" "$tmp/err"; }; then
    echo "FAIL: $name: exit $code, reply '$out', error '$(cat "$tmp/err")';" \
      "want exit $want_code, reply '$want_out', error containing '$want_err'"
    status=1
  else
    echo "ok: $name"
  fi
}

req() { printf '%s' "$2" >"$tmp/$1"; }
req capabilities '"Capabilities"'
req capabilities-object '{"Capabilities":null}'
req page '{"Page":{"jpeg":"/9j/","language":"en-US","include_words":false,"layout":"","no_red":false}}'
req subtitle '{"SubtitleFile":["/v/a.srt","ja"]}'
req page-japanese '{"Page":{"jpeg":"/9j/","language":"ja"}}'
printf '"Capabilities"  \r\n' >"$tmp/trailing-space"
req trailing-letter '"Capabilities"x'
req not-json '{"Page":'
req unknown-kind '{"Pages":{}}'
req two-kinds '{"Page":{},"SubtitleFile":{}}'
: >"$tmp/empty"
printf '\xef\xbb\xbf"Capabilities"' >"$tmp/bom"
python3 - "$tmp" <<'PY'
import sys
tmp = sys.argv[1]
limit = 6291456
def page(size):
    head, tail = '{"Page":{"jpeg":"', '","language":"en"}}'
    return head + 'A' * (size - len(head) - len(tail)) + tail
open(tmp + '/largest', 'w').write(page(limit))
open(tmp + '/too-large', 'w').write(page(limit + 1))
# Only white space after the value: the part past the limit is never read.
open(tmp + '/padded', 'w').write('"Capabilities"' + ' ' * (limit + 100))
# The Page object and its record are two levels; a key the reader skips holds the rest.
def deep(depth):
    return ('{"Page":{"jpeg":"/9j/","language":"en","x":' + '[' * (depth - 2) +
            ']' * (depth - 2) + '}}')
open(tmp + '/deep-128', 'w').write(deep(128))
open(tmp + '/deep-129', 'w').write(deep(129))
PY

while read -r name code reply err request program args; do
  [ "$reply" = - ] && reply=
  [ "$err" = - ] && err=
  case $program in twedit) bin=$twedit ;; tarnwright) bin=$tarnwright ;; esac
  # shellcheck disable=SC2086
  check "$name" "$code" "$reply" "${err//_/ }" "$tmp/$request" "$bin" $args
done <<CASES
capabilities                 0 $capabilities - capabilities twedit --tw-ocr
capabilities-object          0 $capabilities - capabilities-object twedit --tw-ocr
page                         0 $invalid - page twedit --tw-ocr
page-language-first          0 $no_language - page-japanese twedit --tw-ocr
subtitle-as-array            0 $format - subtitle twedit --tw-ocr
trailing-white-space         0 $capabilities - trailing-space twedit --tw-ocr
later-arguments-are-ignored  0 $capabilities - capabilities twedit --tw-ocr a.txt --compare
largest-request              0 $invalid - largest twedit --tw-ocr
white-space-past-the-limit   0 $capabilities - padded twedit --tw-ocr
nesting-128                  0 $invalid - deep-128 twedit --tw-ocr
main-program                 0 $capabilities - capabilities tarnwright --tw-ocr
trailing-letter              1 - not_JSON trailing-letter twedit --tw-ocr
not-json                     1 - not_JSON not-json twedit --tw-ocr
empty                        1 - not_JSON empty twedit --tw-ocr
byte-order-mark              1 - byte-order_mark bom twedit --tw-ocr
unknown-kind                 1 - not_an_OCR_request unknown-kind twedit --tw-ocr
two-kinds                    1 - not_an_OCR_request two-kinds twedit --tw-ocr
too-large                    1 - larger_than_6_MiB too-large twedit --tw-ocr
nesting-129                  1 - deeper_than_128 deep-129 twedit --tw-ocr
main-program-not-json        1 - not_JSON not-json tarnwright --tw-ocr
CASES
exit $status
