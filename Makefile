# The two commands of the README: `make run` starts vantix, `make test` runs
# everything. `make build` builds the host tools and the firmware image.
SHELL := /bin/bash
HOST_DEPS := g++ cmake ninja-build python3 libgtest-dev libunicorn-dev
CHIP_DEPS := gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-dev
FUZZ_DEPS := clang libclang-rt-dev
JOBS ?= $(shell nproc)

.PHONY: run test build host chip deps deps-host clean

run: deps-host host
	./build/host/vantix $(ARGS)

test: deps build
	ctest --test-dir build/host --output-on-failure -j $(JOBS)
	python3 tests/check_image.py build/chip/vantix.elf
	python3 tests/run_transcripts.py --vantix build/host/vantix \
	  $(if $(wildcard build/host/vantix-emu),--emu build/host/vantix-emu --image build/chip/vantix.elf) \
	  tests/transcripts
	python3 tests/power_cut_cli.py --vantix build/host/vantix \
	  $(if $(wildcard build/host/vantix-emu),--emu build/host/vantix-emu --image build/chip/vantix.elf)
	$(if $(wildcard build/host/vantix-emu),python3 tests/differential.py --vantix build/host/vantix \
	  --emu build/host/vantix-emu --image build/chip/vantix.elf)
	bash tests/fuzz/run.sh --short

build: host chip

host:
	cmake --preset host >/dev/null
	cmake --build --preset host -j $(JOBS)

chip:
	cmake --preset chip >/dev/null
	cmake --build --preset chip -j $(JOBS)

# Installs the Debian packages that are missing (needs root, as on CI).
deps:
	@bash tools/install-deps.sh $(HOST_DEPS) $(CHIP_DEPS) $(FUZZ_DEPS)

deps-host:
	@bash tools/install-deps.sh $(HOST_DEPS)

clean:
	rm -rf build
