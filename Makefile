# The two commands a new machine needs: `make run` builds and starts Orv, `make test` builds and
# runs every test. Both install what is missing first. `make sanitize` runs every test under
# AddressSanitizer and UndefinedBehaviorSanitizer, where any report fails the test.
JOBS ?= $(shell nproc)
RELEASE_DIR := build/release
TEST_DIR := build/debug
SANITIZE_DIR := build/sanitize
# A report ends the test program with a failure; leaks are checked at exit, except those of the
# outside libraries named in the suppressions file.
SANITIZE_ASAN := detect_leaks=1:abort_on_error=1:strict_init_order=1:detect_stack_use_after_return=1
SANITIZE_UBSAN := print_stacktrace=1:halt_on_error=1
SANITIZE_LSAN := suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0

.PHONY: run test bench sanitize bootstrap

bootstrap:
	@bash scripts/bootstrap

run: bootstrap
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF -DORV_BENCHMARKS=OFF
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target orv
	./$(RELEASE_DIR)/src/orv --foreground $(ARGS)

test: bootstrap
	cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORV_WERROR=ON
	cmake --build $(TEST_DIR) -j $(JOBS)
	ctest --test-dir $(TEST_DIR) --output-on-failure -j $(JOBS)

bench: bootstrap
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_TESTS=OFF
	cmake --build build/bench -j $(JOBS)
	for b in build/bench/bench/bench_*; do $$b; done

sanitize: bootstrap
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORV_WERROR=ON -DORV_BENCHMARKS=OFF -DORV_SANITIZE=ON
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	ASAN_OPTIONS=$(SANITIZE_ASAN) UBSAN_OPTIONS=$(SANITIZE_UBSAN) LSAN_OPTIONS=$(SANITIZE_LSAN) \
		ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS)
