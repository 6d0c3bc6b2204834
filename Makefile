# The two commands of the README: `make run` starts vantix, `make test` runs
# everything. `make build` builds the host tools and the firmware image. Each
# installs the Debian packages it needs first.
SHELL := /bin/bash
HOST_DEPS := g++ cmake ninja-build python3 libgtest-dev libunicorn-dev
CHIP_DEPS := gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-dev
TEST_DEPS := sigrok-cli tmux
FUZZ_DEPS := clang libclang-rt-dev
# The playground: Debian's emscripten, npm where Node came without it, and the
# browser of its end-to-end test.
WEB_DEPS := emscripten $(if $(shell command -v npm),,npm)
BROWSER_DEPS := chromium
JOBS ?= $(shell nproc)

# The options that add vantix-emu on the image of one host build directory,
# where it was built (it needs libunicorn).
emu_args = $(if $(wildcard $(1)/vantix-emu),--emu $(1)/vantix-emu --image build/chip/vantix.elf)
# The tests that need vantix-emu run only where it was built.
with_emu = $(if $(wildcard build/host/vantix-emu),$(1))
# Every transcript through vantix and vantix-emu of one host build directory
# (tests/reset: those where the chip resets, which the playground does not run).
transcripts = python3 tests/run_transcripts.py --vantix $(1)/vantix $(call emu_args,$(1)) tests/transcripts tests/reset

# The examples that `make test` uploads to the simulator and checks (add one
# here once the words it uses are built).
EXAMPLES := examples/primes.fs examples/blink.fs examples/pwm_fade.fs examples/stepper.fs examples/spi_read.fs \
  examples/tracer.vt

.PHONY: run test bench costs build host host-asan chip web serve deps deps-host deps-chip deps-web clean flash docs

run: deps-host
	cmake --preset host >/dev/null
	cmake --build --preset host -j $(JOBS) --target vantix
	./build/host/vantix $(ARGS)

# The tests run on the optimised tools that users get and again under the
# sanitizers (build/host-asan).
test: deps build host-asan web
	ctest --test-dir build/host --output-on-failure -j $(JOBS)
	ctest --test-dir build/host-asan --output-on-failure -j $(JOBS)
	python3 tests/check_image.py build/chip/vantix.elf
	$(call transcripts,build/host)
	$(call transcripts,build/host-asan)
	$(call with_emu,python3 tests/clock_test.py --vantix build/host/vantix $(call emu_args,build/host))
	python3 tests/flood_test.py --vantix build/host/vantix $(call emu_args,build/host)
	python3 tests/store_roundtrip.py --vantix build/host/vantix $(call emu_args,build/host)
	$(call with_emu,python3 tests/vcd_test.py build/host/vantix-emu --image build/chip/vantix.elf)
	python3 tests/run_examples.py --vantix build/host/vantix $(call emu_args,build/host) $(EXAMPLES)
	python3 tests/terminal_test.py --vantix build/host/vantix --vxterm build/host/vxterm
	python3 tests/power_cut_cli.py --vantix build/host/vantix $(call emu_args,build/host)
	$(call with_emu,python3 tests/differential.py --vantix build/host/vantix $(call emu_args,build/host))
	$(call with_emu,python3 tests/reference_image.py --emu build/host/vantix-emu --image build/chip/vantix.elf --reference build/chip/vantix_ref.elf)
	$(call with_emu,python3 tests/pace_test.py --vantix build/host/vantix $(call emu_args,build/host))
	bash tests/fuzz/run.sh --short
	python3 tests/run_transcripts.py --vantix web/tests/vantix-node.js tests/transcripts
	node web/tests/page_test.js --site build/web --vantix build/host/vantix --screenshot build/playground.png

# T-code against native C on the emulated chip, the size by room, the stack depth.
bench: deps build
	python3 bench/run.py --emu build/host/vantix-emu --image build/chip/vantix.elf \
	  --native build/chip/bench_native.elf --transcripts tests/transcripts

# The cost table of vantix's clock, measured again on the image (after a
# change to the firmware's code that tests/clock_test.py finds), then vantix.
costs: deps-host deps-chip chip host
	python3 sim/host/cost_table.py --emu build/host/vantix-emu --image build/chip/vantix.elf
	cmake --build --preset host -j $(JOBS)

build: deps-host deps-chip host chip

host:
	cmake --preset host >/dev/null
	cmake --build --preset host -j $(JOBS)

host-asan:
	cmake --preset host-asan >/dev/null
	cmake --build --preset host-asan -j $(JOBS)

chip:
	cmake --preset chip >/dev/null
	cmake --build --preset chip -j $(JOBS)

# The playground's static site in build/web (any static server serves it;
# `make serve` does on 127.0.0.1). The emulator setting keeps emcmake from
# giving CMake a Node option that Node 20 refuses; nothing is run through it.
web: deps-web web/node_modules/.package-lock.json
	emcmake cmake --preset web -DCMAKE_CROSSCOMPILING_EMULATOR=node >/dev/null
	cmake --build --preset web -j $(JOBS)

serve: web
	node web/serve.js build/web

# The terminal and the browser test's driver, as the package-lock pins them.
web/node_modules/.package-lock.json: web/package.json web/package-lock.json
	cd web && npm ci --no-audit --no-fund
	@touch $@

# Installs the Debian packages that are missing (needs root, as on CI).
deps:
	@bash tools/install-deps.sh $(HOST_DEPS) $(CHIP_DEPS) $(TEST_DEPS) $(FUZZ_DEPS) $(WEB_DEPS) $(BROWSER_DEPS)

deps-host:
	@bash tools/install-deps.sh $(HOST_DEPS)

deps-chip:
	@bash tools/install-deps.sh $(CHIP_DEPS)

deps-web:
	@bash tools/install-deps.sh $(WEB_DEPS)

# Builds the image and writes it to a board on USB (st-flash or openocd).
flash: deps-chip chip
	@bash tools/flash.sh build/chip/vantix.bin build/chip/vantix.elf

# Writes docs/reference.md from the op table (make test checks that it is current).
docs:
	python3 tools/gen_reference.py

clean:
	rm -rf build
