# The two commands a new machine needs: `make run` builds and starts Orv, `make test` builds and
# runs every test. Both install what is missing first.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/debug

.PHONY: run test bench bootstrap

bootstrap:
	@bash scripts/bootstrap

run: bootstrap
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF -DORV_BENCHMARKS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target orv
	./$(RELEASE_DIR)/src/orv $(ARGS)

test: bootstrap
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORV_WERROR=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)

bench: bootstrap
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF
	cmake --build build/bench -j $(JOBS)
	for b in build/bench/bench/bench_*; do $$b; done
