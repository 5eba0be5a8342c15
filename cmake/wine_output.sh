# Sourced by the Wine runners: wine_output_via_files WINE PROGRAM [ARGS...]
# runs the program with its standard output and error in files, copied to
# the runner's own when it ends, and returns its status.
# The first program of a Wine session starts the server, the services and
# the desktop process, and they inherit its output and error and hold them
# until the session ends. Handed ctest's pipes, they would keep the test
# running, in a busy run past its timeout, long after the program is done.
wine_output_via_files() {
  _out=$(mktemp "${TMPDIR:-/tmp}/wine-out.XXXXXX")
  _err=$(mktemp "${TMPDIR:-/tmp}/wine-err.XXXXXX")
  _status=0
  "$@" >"$_out" 2>"$_err" || _status=$?
  cat "$_out"
  cat "$_err" >&2
  rm -f "$_out" "$_err"
  return "$_status"
}
