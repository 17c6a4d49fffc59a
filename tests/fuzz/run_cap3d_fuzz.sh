#!/usr/bin/env bash
# Builds the CAP3D reader fuzzers with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) from the project's own CMake targets, and runs
# each chosen harness for the given number of seconds (default 300) on a
# corpus seeded with the example layouts, the fixtures and a few generated
# binary layouts.
#
#   run_cap3d_fuzz.sh [seconds] [text|binary|segments|grammar|all]
#
# text     the default reader on any bytes, in small chunks and whole ones
# binary   the default reader on binary records, with and without translation
# segments the default reader on text of 2 MiB and more, in one pass and in
#          segments on two threads
# grammar  the reader of "--using-parser 0"
# all      each of them in turn (the default)
#
# Without clang there is no libFuzzer: the script says so and ends with
# status 0, so that a machine without clang skips fuzzing rather than fails.
# FUZZ_DIR chooses the build folder (default build-fuzz in the source tree).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${FUZZ_DIR:-$root/build-fuzz}"
seconds="${1:-300}"
mode="${2:-all}"
case "$mode" in
  text | binary | segments | grammar) modes=("$mode") ;;
  all) modes=(text binary segments grammar) ;;
  *) echo "unknown harness: $mode (text, binary, segments, grammar or all)" >&2; exit 1 ;;
esac

if ! command -v clang >/dev/null 2>&1 || ! command -v clang++ >/dev/null 2>&1; then
  echo "CAP3D fuzzing skipped: clang and clang++ are not installed (libFuzzer comes with clang)."
  exit 0
fi
# clang without its libFuzzer, sanitizer or OpenMP runtimes cannot build the
# harnesses either: try a program that needs all three.
probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
printf '%s\n' '#include <cstddef>' '#include <cstdint>' '#include <omp.h>' \
  'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return omp_get_max_threads() > 0 ? 0 : 1; }' \
  >"$probe/probe.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined -fopenmp "$probe/probe.cpp" -o "$probe/probe" >"$probe/log" 2>&1; then
  echo "CAP3D fuzzing skipped: clang++ cannot build a libFuzzer program with the sanitizers and OpenMP here:"
  head -n 5 "$probe/log"
  exit 0
fi

targets=(make_binary_seeds)
for m in "${modes[@]}"; do
  if [ "$m" = grammar ]; then targets+=(grammar_fuzz); else targets+=("cap3d_${m}_fuzz"); fi
done
CC=clang CXX=clang++ cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVAR_SANITIZE=address,undefined -DTOLVAR_BUILD_FUZZ=ON -DTOLVAR_BUILD_TESTS=OFF >/dev/null
cmake --build "$out" -j "${FUZZ_JOBS:-$(nproc)}" --target "${targets[@]}"

tags=("<cap3d>" "</cap3d>" "<brask>" "[/brask]" "<window>" "</window>" "[/window]" "<plate_medium>"
  "</plate_medium>" "<medium>" "</medium>" "<conductor>" "</conductor>" "<block>" "</block>" "<poly>" "</poly>"
  "[/poly]" "<coord>" "</coord>" "<layer>" "</layer>" "<parameter>" "</parameter>" "<task>" "</task>"
  "<capacitance>" "</capacitance>" "<itf>" "name" "basepoint" "v1" "v2" "hvector" "side_tan" "radius" "height"
  "layer" "diel" "z_top" "floating" "rho" "dirichlet" "neumann" "spice" "seed" "thread-num" "walk-type"
  "c-ratio" "id" "type" "wmin" "flat" "thickness" "ON" "OFF" "(0,0)" "(1,2,3)" "0x1F" "1e3" "//" "/*" "*/" "@"
  "CAP3D_BINARY")
dict="$out/cap3d.dict"
printf '"%s"\n' "${tags[@]}" >"$dict"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
for m in "${modes[@]}"; do
  corpus="$out/corpus_$m"
  mkdir -p "$corpus"
  # Each seed of the segmented harness becomes a file of 2 MiB, read twice:
  # the examples alone keep its start short.
  if [ "$m" = segments ]; then
    cp "$root"/examples/*.cap3d "$corpus/"
  elif [ "$m" != binary ]; then
    cp "$root"/examples/*.cap3d "$root"/tests/data/*.cap3d "$corpus/" 2>/dev/null || true
  fi
  if [ "$m" = text ] || [ "$m" = binary ]; then "$out/tests/fuzz/make_binary_seeds" "$corpus"; fi
  if [ "$m" = grammar ]; then harness=grammar_fuzz; else harness="cap3d_${m}_fuzz"; fi
  # Segments are read from files of 2 MiB made from each input: few runs a
  # second, each on a small input.
  if [ "$m" = segments ]; then max_len=1024; else max_len=4096; fi
  echo "== $harness, ${seconds}s"
  "$out/tests/fuzz/$harness" -artifact_prefix="$out/$harness-" -max_total_time="$seconds" -max_len="$max_len" \
    -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 -dict="$dict" "$corpus" 2>"$out/$harness.log" || {
    tail -n 60 "$out/$harness.log" >&2
    echo "$harness found a fault; the input that shows it is under $out/$harness-*" >&2
    exit 1
  }
  grep -E "^stat::number_of_executed_units|^Done" "$out/$harness.log" || true
done
