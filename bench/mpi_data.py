#!/usr/bin/env python3
"""The data of bench/mpi_bench.sh: TRN.txt, TST.txt and TSTvalid.txt of
generated objects, each attribute with three decimals, classes "c1".."cC"
around their own centres (overlapping, so the vote has work to do).

    bench/mpi_data.py OUT_DIR [--trn 1000000] [--tst 100000] [--valid 100000]
                      [--attributes 10] [--classes 10] [--seed 1]
"""
import argparse
import os
import random


def write(path, rng, objects, attributes, classes):
    scale = [(1.0 + 0.05 * a) / classes for a in range(1, attributes + 1)]
    with open(path, "wb") as out:
        lines = []
        for i in range(objects):
            c = rng.randrange(classes)
            values = " ".join("%.3f" % (c * s + rng.gauss(0.0, 0.5)) for s in scale)
            lines.append("%s c%d\r\n" % (values, c + 1))
            if len(lines) == 100_000 or i + 1 == objects:
                out.write("".join(lines).encode())
                lines = []


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--trn", type=int, default=1_000_000)
    p.add_argument("--tst", type=int, default=100_000)
    p.add_argument("--valid", type=int, default=100_000)
    p.add_argument("--attributes", type=int, default=10)
    p.add_argument("--classes", type=int, default=10)
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()
    os.makedirs(a.out, exist_ok=True)
    rng = random.Random(a.seed)
    for name, objects in (("TRN.txt", a.trn), ("TST.txt", a.tst), ("TSTvalid.txt", a.valid)):
        write(os.path.join(a.out, name), rng, objects, a.attributes, a.classes)


if __name__ == "__main__":
    main()
