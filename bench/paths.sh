# The benchmark's folders, sourced by bench/run.sh.

# bench_build_folder TOP FOLDER: the build folder as an absolute path; a
# relative one lies below the source tree TOP.
bench_build_folder() {
  case $2 in
    /*) printf '%s\n' "$2" ;;
    *) printf '%s/%s\n' "$1" "$2" ;;
  esac
}

# bench_program BUILD NAME: the program NAME of the build folder BUILD,
# where the build puts every program: BUILD/bin/.
bench_program() {
  printf '%s/bin/%s\n' "${1%/}" "$2"
}

# bench_scratch_folder: a new, empty folder for one run's files, in TMPDIR
# (/tmp when TMPDIR is unset or empty).
bench_scratch_folder() {
  mktemp -d "${TMPDIR:-/tmp}/torvi-bench-XXXXXX"
}
