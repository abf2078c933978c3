#!/usr/bin/python3
"""numpy's float32 matmul at the products of the kernel bench (matmul/square and matmul/table),
on one BLAS thread: the median of 9 timings of a repeated product, in GFLOP/s (2 n m p per
product). Refuses to measure unless numpy's BLAS is OpenBLAS, and names the one it found."""
import sys
import time

import numpy as np
from threadpoolctl import threadpool_info, threadpool_limits

SHAPES = [(256, 256, 256), (512, 512, 512), (1024, 1024, 1024), (128, 784, 128), (784, 128, 128), (1437, 64, 64),
          (1437, 64, 10), (1437, 10, 64)]


def main():
    blas = [pool for pool in threadpool_info() if pool["user_api"] == "blas"]
    if not blas or blas[0]["internal_api"] != "openblas":
        sys.exit("numpy_matmul.py: numpy's BLAS is %s, not OpenBLAS (scripts/ensure-packages bench installs it)"
                 % (blas[0]["filepath"] if blas else "not found"))
    print("numpy %s on OpenBLAS %s (%s, %s kernels)" % (np.__version__, blas[0]["version"], blas[0]["threading_layer"],
                                                       blas[0]["architecture"]))
    draw = np.random.default_rng(1)
    with threadpool_limits(1, user_api="blas"):
        for n, m, p in SHAPES:
            a = draw.uniform(-1, 1, (n, m)).astype(np.float32)
            b = draw.uniform(-1, 1, (m, p)).astype(np.float32)
            flops = 2.0 * n * m * p
            repeats = max(3, int(1e9 / flops))
            timings = []
            for _ in range(9):
                start = time.perf_counter()
                for _ in range(repeats):
                    a @ b
                timings.append((time.perf_counter() - start) / repeats)
            print("%dx%d . %dx%d: %.1f GFLOP/s" % (n, m, m, p, flops / sorted(timings)[4] / 1e9))


if __name__ == "__main__":
    main()
