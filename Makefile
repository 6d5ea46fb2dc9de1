# Thin front end over the CMake presets.
PREFIX ?= /usr/local
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
# Most tests wait on a terminal or a child process, so twice as many as there are cores keep them busy.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))

# The build's own makes say nothing of the folders they enter.
MAKEFLAGS += --no-print-directory

.PHONY: all test check demo install uninstall deb bench clean

# The two programs and their manual pages; no test.
all:
	cmake --preset default >/dev/null
	cmake --build --preset default --target morvbin morvhex manual_pages --parallel $(JOBS)

# Every test in the release build.
test:
	cmake --preset default >/dev/null
	cmake --build --preset default --parallel $(JOBS)
	sh tests/run.sh build default $(TEST_JOBS)

# Every test in the release build, then in the AddressSanitizer and UndefinedBehaviorSanitizer build.
check: test
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize --parallel $(JOBS)
	sh tests/run.sh build-sanitize sanitize $(TEST_JOBS)

# Only the two programs, and quietly: the build's output shows only when it fails.
demo:
	@cmake --preset default >/dev/null
	@log=$$(cmake --build --preset default --target morvbin morvhex --parallel $(JOBS) 2>&1) || \
	  { printf '%s\n' "$$log" >&2; exit 1; }
	@sh examples/demo.sh build/bin

install: all
	cmake --install build --prefix $(PREFIX)

# What install put under the same PREFIX and DESTDIR, and the folders that leaves empty.
uninstall: all
	sh packaging/uninstall.sh build $(PREFIX)

# build/morv_<version>_<architecture>.deb, for `apt install ./build/morv_*.deb`. Its files bear the
# time of the changelog's last entry, as dpkg-buildpackage gives them, unless SOURCE_DATE_EPOCH
# says another: the same source makes the same package at any time.
deb: all
	SOURCE_DATE_EPOCH=$${SOURCE_DATE_EPOCH:-$$(date -d "$$(sed -n 's/^ -- .*>  //p;T;q' packaging/changelog)" +%s)} \
	  cpack --config build/CPackConfig.cmake -B build

bench:
	cmake --preset default >/dev/null
	cmake --build --preset default --target morvbin morvhex --parallel $(JOBS)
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
	rm -rf build build-sanitize build-bench build-fuzz build-clang build-ports
