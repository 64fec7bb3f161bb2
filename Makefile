# Entry points. `make run` and `make test` work from a fresh Debian 12 machine.
.PHONY: run test deps test-linux test-page test-sanitizers test-windows test-fuzz bench format package

run: deps
	scripts/build release parlowick
	scripts/run-program

test: deps
	scripts/test-all

deps:
	scripts/install-deps

test-linux: deps
	scripts/test-linux

test-page: deps
	scripts/test-page

test-sanitizers: deps
	scripts/test-sanitizers

test-windows: deps
	scripts/test-windows

test-fuzz: deps
	scripts/test-fuzz

bench: deps
	scripts/bench

package: deps
	scripts/package

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i
