# What both install tests share (sourced): a temporary folder in the build
# tree, removed on exit after the caller's own cleanup (install_cleanup), the
# build installed into its prefix/, and the check for installed files.
#   install_into_prefix BUILD_DIR     sets work and prefix
#   require_installed FILE...         paths below the prefix
install_cleanup() { :; }
install_into_prefix() {
  work=$(mktemp -d "$1/install-test.XXXXXX")
  trap 'install_cleanup; rm -rf "$work"' EXIT
  prefix=$work/prefix
  cmake --install "$1" --prefix "$prefix" > /dev/null
}
require_installed() {
  local f
  for f in "$@"; do
    [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
  done
}
