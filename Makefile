# The two commands of the README: `make run` starts vantix, `make test` runs
# everything. `make build` builds the host tools and the firmware image.
SHELL := /bin/bash
HOST_DEPS := g++ cmake ninja-build python3 libgtest-dev libunicorn-dev
CHIP_DEPS := gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-dev
JOBS ?= $(shell nproc)

# The examples that `make test` uploads to the simulator and checks (add one
# here once the words it uses are built).
EXAMPLES := examples/primes.fs

.PHONY: run test build host chip deps deps-host deps-chip clean flash docs

run: deps-host host
	./build/host/vantix $(ARGS)

test: deps build
	ctest --test-dir build/host --output-on-failure -j $(JOBS)
	python3 tests/check_image.py build/chip/vantix.elf
	python3 tests/run_transcripts.py --vantix build/host/vantix \
	  $(if $(wildcard build/host/vantix-emu),--emu build/host/vantix-emu --image build/chip/vantix.elf) \
	  tests/transcripts
	python3 tests/run_examples.py --vantix build/host/vantix \
	  $(if $(wildcard build/host/vantix-emu),--emu build/host/vantix-emu --image build/chip/vantix.elf) \
	  $(EXAMPLES)

build: host chip

host:
	cmake --preset host >/dev/null
	cmake --build --preset host -j $(JOBS)

chip:
	cmake --preset chip >/dev/null
	cmake --build --preset chip -j $(JOBS)

# Installs the Debian packages that are missing (needs root, as on CI).
deps:
	@bash tools/install-deps.sh $(HOST_DEPS) $(CHIP_DEPS)

deps-host:
	@bash tools/install-deps.sh $(HOST_DEPS)

deps-chip:
	@bash tools/install-deps.sh $(CHIP_DEPS)

# Builds the image and writes it to a board on USB (st-flash or openocd).
flash: deps-chip chip
	@bash tools/flash.sh build/chip/vantix.bin build/chip/vantix.elf

# Writes docs/reference.md from the op table (make test checks that it is current).
docs:
	python3 tools/gen_reference.py

clean:
	rm -rf build
