# A thin layer over the CMake presets. Each target first makes sure the Debian packages its
# build needs are there (scripts/ensure-packages installs them as root, names them otherwise).
# `run` builds only the program it runs (no tests, no GoogleTest); `test` builds the rest.
.PHONY: run test asan bench clean

run:
	scripts/ensure-packages build
	cmake --preset release
	cmake --build --preset program --parallel
	./build/release/spiralnet_train

test:
	scripts/ensure-packages build test browser python
	cmake --workflow --preset test

asan:
	scripts/ensure-packages build test
	cmake --workflow --preset asan

bench:
	scripts/ensure-packages build bench
	cmake --preset bench
	cmake --build --preset bench --parallel
	./build/bench/bench/spiralnet_bench

clean:
	rm -rf build
