#!/usr/bin/python3
"""The peak memory of one process (one rank holds the same for its slice):
evaluate and a whole search on generated data of several shapes, each peak
resident size measured by /usr/bin/time, and per mode a least-squares fit of

    peak = F + R*(a + b*n) + S*(c + d*n + e*C*(k + m))

(R training objects, S test and validation objects together, n attributes,
C classes; m = 8 in a search, 0 in evaluate), printed with each shape's
measured and fitted peak.

    bench/rank_memory.py BUILD_DIR    (numpy: Debian's python3-numpy)
"""
import itertools
import os
import subprocess
import sys
import tempfile

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))


def peak_kib(cmd):
    r = subprocess.run(["/usr/bin/time", "-f", "PEAK %M"] + cmd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(cmd), r.stderr))
    return int(r.stderr.strip().splitlines()[-1].split()[1])


def main():
    batch = os.path.join(os.path.abspath(sys.argv[1]), "bin", "tolvanek-batch")
    k = 5
    rows = {"evaluate": [], "search": []}
    with tempfile.TemporaryDirectory() as work:
        for R, T, n, C in itertools.product((50_000, 200_000), (5_000, 20_000), (5, 20), (4, 16)):
            data = os.path.join(work, "d")
            subprocess.run([sys.executable, os.path.join(here, "mpi_data.py"), data, "--trn", str(R), "--tst", str(T),
                            "--valid", str(T), "--attributes", str(n), "--classes", str(C)], check=True)
            S = 2 * T
            ev = peak_kib([batch, "evaluate", data, "-k", str(k)])
            se = peak_kib([batch, "search", data, "-k", str(k), "--seed", "1", "--crossovers", "40",
                           "--mutations", "40", "--trials", "10", "--stop", "1", "--quiet",
                           "--acc", os.path.join(work, "acc"), "--trn1", os.path.join(work, "trn1")])
            rows["evaluate"].append((R, S, n, C, 0, ev * 1024))
            rows["search"].append((R, S, n, C, 8, se * 1024))
            print("R %7d S %6d n %2d C %2d: evaluate %5.0f MB, search %5.0f MB" % (R, S, n, C, ev / 1000 * 1.024,
                                                                               se / 1000 * 1.024), flush=True)
    for mode, rs in rows.items():
        A = np.array([[1, R, R * n, S, S * n, S * C * (k + m)] for R, S, n, C, m, _ in rs], dtype=float)
        y = np.array([p for *_, p in rs], dtype=float)
        coef, *_ = np.linalg.lstsq(A, y, rcond=None)
        F, a, b, c, d, e = coef
        print("%s: peak = %.0f MB + R*(%.0f + %.1f n) + S*(%.0f + %.1f n + %.1f C(k+m)) bytes" %
              (mode, F / 1e6, a, b, c, d, e))
        worst = max(abs(A[i] @ coef - y[i]) / y[i] for i in range(len(y)))
        print("  worst misfit %.1f %%" % (100 * worst))


if __name__ == "__main__":
    main()
