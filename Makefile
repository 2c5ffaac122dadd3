# Quick start:
#   make run    installs what is missing, builds and starts Solvane
#   make test   installs what is missing, builds and runs every test
#   make install PREFIX=~/.local, or make && sudo make install (PREFIX=/usr/local)
# cmake --build runs make again below this one, which would print a "gmake[N]: Entering directory" and
# "Leaving directory" line around each of its steps: not here, nor in what it runs.
MAKEFLAGS += --no-print-directory
BUILD_DIR ?= build
TSAN_DIR ?= build-tsan
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: all deps configure build run test test-release test-format test-tsan test-asan bench install clean

all: build

deps:
	@sh scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

# Within a make that runs several jobs at once (make test), a build takes its turns from make's job slots
# with the other parts; on its own it takes every core.
BUILD_JOBS = $(if $(findstring jobserver,$(MAKEFLAGS)),,-j $(JOBS))

build: configure
	+cmake --build $(BUILD_DIR) $(BUILD_JOBS)

# The window needs a display. Without one, Qt would abort with a message about its platform plugin; say
# instead what is needed, before installing or building anything.
ifeq ($(strip $(DISPLAY)$(WAYLAND_DISPLAY)$(QT_QPA_PLATFORM)),)
run:
	@echo "make run: Solvane opens a window, and there is no display here (DISPLAY and WAYLAND_DISPLAY are unset)." >&2
	@echo "Run it in a desktop session, or with a virtual X server: xvfb-run make run" >&2
	@command -v xvfb-run >/dev/null || echo "(xvfb-run is in the package xvfb: sudo apt-get install xvfb)" >&2
	@exit 1
else
run: build
	$(BUILD_DIR)/app/solvane
endif

# Every check. The four parts are independent and run side by side, their builds sharing the cores through
# make's job slots: each part has stretches that leave a core idle (configuring, linking, listing the tests,
# tests that wait), which the others fill. Each part's output is printed whole when it ends.
# It ends on one line: all passed, or which parts failed (their output is above), and why some tests skip.
# Each part leaves a mark in TEST_MARKS when it passes; -k lets the others finish when one fails.
TEST_PARTS = test-format test-release test-tsan test-asan
test: deps
	@marks=$$(mktemp -d "$${TMPDIR:-/tmp}/solvane-test.XXXXXX"); status=0; \
	$(MAKE) -k -j $(JOBS) --output-sync=recurse TEST_MARKS="$$marks" $(TEST_PARTS) || status=$$?; \
	failed=""; for part in $(TEST_PARTS); do [ -e "$$marks/$$part" ] || failed="$$failed $$part"; done; \
	rm -rf "$$marks"; echo; \
	if [ -z "$$failed" ] && [ "$$status" -eq 0 ]; then \
	    echo "make test: all passed (formatting, release, ThreadSanitizer, AddressSanitizer)." \
	         "Skipped tests: the AddressSanitizer build has no MPI on purpose (it checks that solvane-render" \
	         "builds and runs without it), so its MPI tests skip; tests that need root (a second user, owners," \
	         "devices) skip when not run as root."; \
	else \
	    echo "make test: FAILED:$${failed:- (make failed)}; the output of each part is above."; \
	fi; \
	exit $$status

# A part of make test that passed says so (nothing when run on its own).
MARK_PASSED = $(if $(TEST_MARKS),touch "$(TEST_MARKS)/$@",true)

# The release build's tests, through ctest.
test-release: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	@$(MARK_PASSED)

# Every tracked C++ source (every one, outside a git checkout) as the repository's .clang-format lays it out.
test-format: deps
	@if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then git ls-files -z '*.cpp' '*.h'; \
	else find app bench files render tests tools \( -name '*.cpp' -o -name '*.h' \) -print0; fi | \
	xargs -0 clang-format --dry-run --Werror
	@echo "Formatting: every C++ source as .clang-format lays it out."
	@$(MARK_PASSED)

# The worker thread facility, the batch's worker pool, the pooled batch (one batch on all workers, and one batch
# to a worker), the render session and the weighted batch of importance sampling again, under ThreadSanitizer
# (the pooled batch at the smaller limits and sizes, which exercise the same paths in less time).
TSAN_RENDER_TESTS = Pool/*:WorkerPool.*:PooledBatch.*:Session/*:RenderSession.*:Batch/PooledBatchMatchesReference.*/Limit300_*:Batch/PooledBatchMatchesReference.*/Limit5000_199x201:Batch/BatchesDecidedOneToAWorker.*/TwoWorkers*:Batch/BatchesDecidedOneToAWorker.*/FewerBatchesThanWorkers:Importance/WeightedBatchMatchesReference.*
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOLVANE_TSAN=ON
	+cmake --build $(TSAN_DIR) $(BUILD_JOBS) --target solvane_thread_tests solvane_render_tests
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_DIR)/tests/platform/solvane_thread_tests
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_DIR)/tests/solvane_render_tests --gtest_filter='$(TSAN_RENDER_TESTS)'
	@$(MARK_PASSED)

# The renderer's tests, the saving tests (the save dialog and bitmap writer, and the file writing beneath
# them) and solvane-render's tests (its picture formats among them) again, under AddressSanitizer and UndefinedBehaviorSanitizer. This build
# leaves MPI out, so it also checks that solvane-render builds and runs alone without it. It is optimised at
# -O1, the level AddressSanitizer is made for: the vectorised orbit pass, compiled for every instruction set,
# builds in a third of the time it takes at -O2. The test programs run side by side in four streams of about
# equal length (the renderer's tests in two halves, by GoogleTest's sharding), so that both cores stay busy
# until the end.
test-asan: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
	    -DSOLVANE_ASAN=ON -DSOLVANE_BUILD_BENCH=OFF -DSOLVANE_MPI=OFF
	+cmake --build $(ASAN_DIR) $(BUILD_JOBS) --target solvane_render_tests solvane_saving_tests solvane_files_tests \
	    solvane_poster_tests solvane_render_program_tests solvane_render_mpi_tests solvane_picture_format_tests
	sh scripts/run-together.sh \
	    'GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=0 $(ASAN_DIR)/tests/solvane_render_tests' \
	    'GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=1 $(ASAN_DIR)/tests/solvane_render_tests' \
	    '$(ASAN_DIR)/tests/cli/solvane_render_program_tests' \
	    'QT_QPA_PLATFORM=offscreen $(ASAN_DIR)/tests/saving/solvane_saving_tests && \
	     $(ASAN_DIR)/tests/files/solvane_files_tests && $(ASAN_DIR)/tests/cli/solvane_poster_tests && \
	     $(ASAN_DIR)/tests/cli/solvane_render_mpi_tests && $(ASAN_DIR)/tests/cli/solvane_picture_format_tests'
	@$(MARK_PASSED)

# The window's stop and picture benchmarks where the window is built (not with -DSOLVANE_WINDOW=OFF).
# With MPI in the build, also the final reduction of a shared run (under mpirun) and two processes against one.
MPIRUN_AS_ROOT = $(shell [ "$$(id -u)" = 0 ] && echo --allow-run-as-root)
bench: build
	$(BUILD_DIR)/bench/solvane_fast_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
	$(BUILD_DIR)/bench/solvane_orbit_double_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
	$(BUILD_DIR)/bench/solvane_drawing_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
	if [ -x $(BUILD_DIR)/bench/solvane_stop_bench ]; then $(BUILD_DIR)/bench/solvane_stop_bench; fi
	if [ -x $(BUILD_DIR)/bench/solvane_picture_ui_bench ]; then \
	    QT_QPA_PLATFORM=offscreen $(BUILD_DIR)/bench/solvane_picture_ui_bench --benchmark_repetitions=5 \
	        --benchmark_enable_random_interleaving=true; \
	fi
	$(BUILD_DIR)/bench/solvane_poster_bench --benchmark_repetitions=3
	$(BUILD_DIR)/bench/solvane_poster_run_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
	$(BUILD_DIR)/bench/solvane_plot_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
	sh bench/build-baseline.sh 3b825dd $(BUILD_DIR)/baseline-3b825dd
	$(BUILD_DIR)/bench/solvane_whole_run_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
	$(BUILD_DIR)/bench/solvane_importance_bench
	$(BUILD_DIR)/bench/solvane_zoom_bench
	if [ -x $(BUILD_DIR)/bench/solvane_mpi_reduce_bench ]; then \
	    mpirun $(MPIRUN_AS_ROOT) -np 2 $(BUILD_DIR)/bench/solvane_mpi_reduce_bench --benchmark_repetitions=3 && \
	    $(BUILD_DIR)/bench/solvane_mpi_scaling_bench --benchmark_repetitions=5 \
	        --benchmark_enable_random_interleaving=true; \
	fi

# Installs what `make` built and builds nothing itself, so that `sudo make install` never builds as root.
install:
	@sh scripts/install.sh "$(BUILD_DIR)" "$(PREFIX)"

clean:
	rm -rf $(BUILD_DIR) $(TSAN_DIR) $(ASAN_DIR)
