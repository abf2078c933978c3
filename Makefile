# A thin layer over the CMake presets.
.PHONY: run test asan bench clean

run:
	cmake --preset release
	cmake --build --preset release --parallel
	./build/release/spiralnet_train

test:
	cmake --workflow --preset test

asan:
	cmake --workflow --preset asan

bench:
	cmake --preset bench
	cmake --build --preset bench --parallel
	./build/bench/bench/spiralnet_bench

clean:
	rm -rf build
