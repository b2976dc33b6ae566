#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang in build-fuzz/ and runs
# each for a few seconds on its corpus: scripts/fuzz.sh [SECONDS_PER_TARGET]
# Fails when a target crashes, leaks or hits undefined behaviour; the input
# that did it is kept as build-fuzz/artifacts/<target>-crash-* (replay it with
# build-fuzz/fuzz_<target> FILE). Skipped when no suitable clang is installed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-5}"
build="$root/build-fuzz"

compiler=""
for version in 19 18 17 16; do
  if command -v "clang++-$version" >/dev/null; then compiler="clang++-$version"; break; fi
done
if [ -z "$compiler" ]; then
  echo "== Fuzzing skipped: no clang 16 or newer =="
  exit 0
fi

if [ ! -f "$build/build.ninja" ]; then
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  CC="${compiler/clang++/clang}" CXX="$compiler" \
    cmake -S "$root/tests/fuzz" -B "$build" -G Ninja "${launcher[@]}" >/dev/null
fi
cmake --build "$build"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Readable stacks in reports: the symbolizer of the same LLVM.
symbolizer="/usr/lib/llvm-$version/bin/llvm-symbolizer"
if [ -x "$symbolizer" ]; then
  export ASAN_SYMBOLIZER_PATH="$symbolizer" UBSAN_SYMBOLIZER_PATH="$symbolizer"
fi
mkdir -p "$build/artifacts"
failed=()
for source in "$root"/tests/fuzz/*_fuzz.cpp; do
  target="$(basename "$source" _fuzz.cpp)"
  case "$target" in
    cookie) dict="cookie.dict" ;;
    url) dict="url.dict" ;;
    *) dict="json.dict" ;;
  esac
  # New inputs go to a scratch corpus; the committed seeds stay as they are.
  scratch="$build/corpus/$target"
  mkdir -p "$scratch"
  echo "== Fuzzing $target for ${seconds}s =="
  "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -dict="$root/tests/fuzz/$dict" -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 \
    "$scratch" "$root/tests/fuzz/corpus/$target" 2>"$build/$target.log" ||
    { grep -v -E "^(#[0-9]+|INFO:)" "$build/$target.log" | tail -n 60; failed+=("$target"); }
  grep -m 2 -E "^stat::(number_of_executed_units|peak_rss_mb)" "$build/$target.log" | tr -s ' \n' ' '
  echo
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzz targets that failed: ${failed[*]} (inputs in $build/artifacts)"
  exit 1
fi
