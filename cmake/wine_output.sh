# Sourced by the Wine runners: wine_output_via_files WINE PROGRAM [ARGS...]
# runs the program with its standard output and error in files and returns
# its status; the output is copied to the runner's own as it comes, the
# error when the program ends.
# The first program of a Wine session starts the server, the services and
# the desktop process, and they inherit its output and error and hold them
# until the session ends. Handed ctest's pipes, they would keep the test
# running, in a busy run past its timeout, long after the program is done.
wine_output_via_files() {
  _out=$(mktemp "${TMPDIR:-/tmp}/wine-out.XXXXXX")
  _err=$(mktemp "${TMPDIR:-/tmp}/wine-err.XXXXXX")
  # In the background, for its pid; its input stays the runner's.
  exec 3<&0
  "$@" <&3 3<&- >"$_out" 2>"$_err" &
  _pid=$!
  exec 3<&-
  # What a program that hangs has written still reaches the test's log.
  tail -s 0.05 -c +1 -f --pid="$_pid" "$_out"
  _status=0
  wait "$_pid" || _status=$?
  cat "$_err" >&2
  rm -f "$_out" "$_err"
  return "$_status"
}
