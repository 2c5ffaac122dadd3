# Quick start:
#   make run    installs what is missing, builds and starts Solvane
#   make test   installs what is missing, builds and runs every test
BUILD_DIR ?= build
TSAN_DIR ?= build-tsan
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test test-tsan bench install clean

all: build

deps:
	@sh scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/app/solvane

test: build test-tsan
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The worker thread facility, the batch's worker pool, the pooled batch and the render session again, under
# ThreadSanitizer (the pooled batch at the smaller limits and sizes, which exercise the same paths in less time).
TSAN_RENDER_TESTS = Pool/*:WorkerPool.*:PooledBatch.*:Session/*:RenderSession.*:Batch/PooledBatchMatchesReference.*/Limit300_*:Batch/PooledBatchMatchesReference.*/Limit5000_199x201
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOLVANE_TSAN=ON
	cmake --build $(TSAN_DIR) -j $(JOBS) --target solvane_thread_tests solvane_render_tests
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_DIR)/tests/platform/solvane_thread_tests
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_DIR)/tests/solvane_render_tests --gtest_filter='$(TSAN_RENDER_TESTS)'

# With MPI in the build, also the final reduction of a shared run (under mpirun) and two processes against one.
MPIRUN_AS_ROOT = $(shell [ "$$(id -u)" = 0 ] && echo --allow-run-as-root)
bench: build
	$(BUILD_DIR)/bench/solvane_fast_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
	$(BUILD_DIR)/bench/solvane_stop_bench
	$(BUILD_DIR)/bench/solvane_poster_bench --benchmark_repetitions=3
	if [ -x $(BUILD_DIR)/bench/solvane_mpi_reduce_bench ]; then \
	    mpirun $(MPIRUN_AS_ROOT) -np 2 $(BUILD_DIR)/bench/solvane_mpi_reduce_bench --benchmark_repetitions=3 && \
	    $(BUILD_DIR)/bench/solvane_mpi_scaling_bench --benchmark_repetitions=5 \
	        --benchmark_enable_random_interleaving=true; \
	fi

install: build
	cmake --install $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(TSAN_DIR)
