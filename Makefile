# Thin front end over the CMake presets.
PREFIX ?= /usr/local
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all test demo install deb bench clean

all:
	cmake --preset default >/dev/null
	cmake --build --preset default --parallel $(JOBS)

# Every test, in the release build and in the sanitizer build.
test:
	cmake --preset default >/dev/null
	cmake --build --preset default --parallel $(JOBS)
	ctest --preset default --parallel $(JOBS)
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize --parallel $(JOBS)
	ctest --preset sanitize --parallel $(JOBS)

# Only the two programs, and quietly: the build's output shows only when it fails.
demo:
	@cmake --preset default >/dev/null
	@log=$$(cmake --build --preset default --target morvbin morvhex --parallel $(JOBS) 2>&1) || \
	  { printf '%s\n' "$$log" >&2; exit 1; }
	@sh examples/demo.sh build/bin

install: all
	cmake --install build --prefix $(PREFIX)

# build/morv_<version>_<architecture>.deb, for `apt install ./build/morv_*.deb`.
deb: all
	cpack --config build/CPackConfig.cmake -B build

bench:
	cmake --preset default >/dev/null
	cmake --build --preset default --parallel $(JOBS)
	cmake --preset bench >/dev/null
	cmake --build --preset bench --parallel $(JOBS)
	sh bench/run.sh build/bin build-bench/bench/morv_bench

# The libFuzzer targets (clang 16): each runs FUZZ_SECONDS; fuzz-smoke is the short run of CI.
FUZZ_SECONDS ?= 60
.PHONY: fuzz fuzz-smoke
fuzz:
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz --parallel $(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) sh fuzz/run.sh

fuzz-smoke:
	$(MAKE) fuzz FUZZ_SECONDS=15

clean:
	rm -rf build build-sanitize build-bench build-fuzz
