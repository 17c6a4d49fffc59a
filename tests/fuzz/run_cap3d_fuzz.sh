#!/usr/bin/env bash
# Builds the CAP3D reader fuzzer with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for the given number of seconds
# (default 300) on a corpus seeded with the example layouts, the fixtures and
# a few generated binary layouts.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${FUZZ_DIR:-$root/build-fuzz}"
seconds="${1:-300}"
mkdir -p "$out/corpus"
cp "$root"/examples/*.cap3d "$root"/tests/data/cap3d_*.cap3d "$out/corpus/" 2>/dev/null || true
clang++ -std=c++20 -O1 -I"$root/tests" "$root/tests/fuzz/make_binary_seeds.cpp" -o "$out/make_binary_seeds"
"$out/make_binary_seeds" "$out/corpus"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" \
  "$root/tests/fuzz/cap3d_fuzz.cpp" \
  "$root"/src/cap3d/cap3d_parser.cpp "$root"/src/cap3d/cap3d_shapes.cpp "$root"/src/cap3d/cap3d_binary.cpp "$root"/src/geometry/*.cpp \
  "$root"/src/layout/circuit_layout.cpp "$root"/src/layout/layer_names.cpp "$root"/src/layout/medium.cpp \
  "$root"/src/support/*.cpp -fopenmp \
  -o "$out/cap3d_fuzz"
"$out/cap3d_fuzz" -artifact_prefix="$out/" -max_total_time="$seconds" -max_len=4096 -dict=<(printf '"%s"\n' \
  "<cap3d>" "</cap3d>" "<window>" "</window>" "<plate_medium>" "</plate_medium>" "<medium>" "</medium>" \
  "<conductor>" "</conductor>" "<block>" "</block>" "<poly>" "</poly>" "<coord>" "</coord>" "<layer>" \
  "</layer>" "<parameter>" "</parameter>" "<task>" "</task>" "<capacitance>" "</capacitance>" "name" \
  "basepoint" "v1" "v2" "hvector" "side_tan" "radius" "height" "layer" "diel" "z_top" "floating" "rho" \
  "dirichlet" "neumann" "spice" "seed" "//" "/*" "*/" "@" "CAP3D_BINARY") "$out/corpus"
