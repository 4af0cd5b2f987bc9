# Sourced by the outside judges' scripts (Ardour, lilv's tools, GStreamer,
# Qtractor): skip MESSAGE says a judge cannot run. CTest reports exit 77 as
# skipped; under CI=true it fails instead, since CI must run every judge.
skip() {
  if [[ ${CI:-} == true ]]; then
    echo "FAILED: $* (CI must run every judge; scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
  echo "SKIPPED: $*"
  exit 77
}
