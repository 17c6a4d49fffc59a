#!/usr/bin/env bash
# Builds a CAP3D reader fuzzer with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for the given number of seconds
# (default 300) on a corpus seeded with the example layouts, the fixtures and
# (for the default reader) a few generated binary layouts.
# The second argument picks the reader: "text" (the default reader, default)
# or "grammar" (the reader of "--using-parser 0").
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${FUZZ_DIR:-$root/build-fuzz}"
seconds="${1:-300}"
reader="${2:-text}"
case "$reader" in
  text) harness=cap3d_fuzz; sources=("$root"/src/cap3d/cap3d_parser.cpp "$root"/src/cap3d/cap3d_shapes.cpp "$root"/src/cap3d/cap3d_binary.cpp) ;;
  grammar) harness=grammar_fuzz; sources=("$root"/src/cap3d/lex_yacc_scanner.cpp "$root"/src/cap3d/lex_yacc_parser.cpp) ;;
  *) echo "unknown reader: $reader (text or grammar)" >&2; exit 1 ;;
esac
mkdir -p "$out/corpus_$reader"
cp "$root"/examples/*.cap3d "$root"/tests/data/*.cap3d "$out/corpus_$reader/" 2>/dev/null || true
if [ "$reader" = text ]; then
  clang++ -std=c++20 -O1 -I"$root/tests" "$root/tests/fuzz/make_binary_seeds.cpp" -o "$out/make_binary_seeds"
  "$out/make_binary_seeds" "$out/corpus_$reader"
fi
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" \
  "$root/tests/fuzz/$harness.cpp" \
  "${sources[@]}" "$root"/src/geometry/*.cpp \
  "$root"/src/layout/circuit_layout.cpp "$root"/src/layout/layer_names.cpp "$root"/src/layout/medium.cpp \
  "$root"/src/support/*.cpp -fopenmp \
  -o "$out/$harness"
"$out/$harness" -artifact_prefix="$out/" -max_total_time="$seconds" -max_len=4096 -timeout=10 -dict=<(printf '"%s"\n' \
  "<cap3d>" "</cap3d>" "<brask>" "[/brask]" "<window>" "</window>" "[/window]" "<plate_medium>" "</plate_medium>" \
  "<medium>" "</medium>" "<conductor>" "</conductor>" "<block>" "</block>" "<poly>" "</poly>" "[/poly]" \
  "<coord>" "</coord>" "<layer>" "</layer>" "<parameter>" "</parameter>" "<task>" "</task>" "<capacitance>" \
  "</capacitance>" "<itf>" "name" "basepoint" "v1" "v2" "hvector" "side_tan" "radius" "height" "layer" "diel" \
  "z_top" "floating" "rho" "dirichlet" "neumann" "spice" "seed" "thread-num" "walk-type" "c-ratio" "id" "type" \
  "wmin" "flat" "thickness" "ON" "OFF" "(0,0)" "(1,2,3)" "0x1F" "1e3" "//" "/*" "*/" "@" "CAP3D_BINARY") "$out/corpus_$reader"
