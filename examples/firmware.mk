# fw.rec's outputs, made afresh: a failed rule removes its own.
.DELETE_ON_ERROR:
.PHONY: all
all: build/fw/BINFILES.TXT build/fw.hex

# The segment files, in a folder of their own made empty first
# (no file of an earlier run stays); a failed run removes it.
build/fw/BINFILES.TXT: fw.rec
	rm -rf build/fw && mkdir -p build/fw
	morvbin -q -C build/fw fw.rec || { rm -rf build/fw; exit 1; }

# One file, which .DELETE_ON_ERROR removes when the run fails.
build/fw.hex: fw.rec
	mkdir -p build
	morvhex -q -o $@ fw.rec
