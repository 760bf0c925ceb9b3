# Velomir: `make demo` builds and runs against local demo services; `make test` runs every test.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps build test demo run bench clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@bash scripts/build.sh $(BUILD_DIR) $(CMAKE_FLAGS)

test: deps
	@bash scripts/run-tests.sh $(BUILD_DIR)

demo: build
	@if [ -x scripts/demo.sh ]; then bash scripts/demo.sh $(BUILD_DIR); \
	else echo "make demo: the application is not built yet (no demo services to run it against)"; exit 1; fi

run: build
	@if [ -x $(BUILD_DIR)/src/velomir ]; then $(BUILD_DIR)/src/velomir; \
	else echo "make run: the application is not built yet"; exit 1; fi

# Benchmarks (never part of the tests), in a build folder of their own; their baselines are unpacked
# into build-bench/prefix (scripts/bench-deps.sh), so no package of the machine changes for them.
# the real program's benchmarks, one a line so that additions merge
PROGRAM_BENCHES = \
  bench/cold_start.mjs \
  bench/mark_folder_read.mjs \
  bench/page_bench.mjs \
  bench/attachment_bench.mjs \
  bench/export_dialog_bench.mjs \
  bench/finding_bench.mjs \
  bench/junk_check.mjs \
  bench/signature_save.mjs \
  bench/compose_windows.mjs \
  bench/draft_autosave.mjs

bench:
	@bash scripts/install-deps.sh --bench
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELOMIR_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/*_bench; do echo "== $$b"; $$b || exit 1; done
	@[ -d tests/e2e/node_modules ] || (cd tests/e2e && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
	@for b in $(PROGRAM_BENCHES); do echo "== $$b"; \
	  xvfb-run -a -s "-screen 0 1920x1080x24" node $$b build-bench || exit 1; done

clean:
	rm -rf $(BUILD_DIR)
