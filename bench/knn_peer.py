#!/usr/bin/python3
"""The float64 peer of tolvanek's evaluation, and the generator of its data.

  knn_peer.py generate DIR --train N --test N --attributes N [--classes C]
              [--decimals D] [--seed S]
      writes DIR/TRN.txt, DIR/TST.txt and DIR/TSTvalid.txt (TST and TST valid
      share --test objects, half each) in the program's text form: values
      separated by spaces, the class last, CR LF line ends. Integer values
      (--decimals 0) or values with D decimals; classes of unequal sizes
      around centres of their own, a few objects repeated (ties).

  knn_peer.py evaluate DIR [--metric M] [-k K]
      the same evaluation as `tolvanek-batch evaluate DIR`: for each test
      object and class of the test table the k smallest distances to the
      class's training objects, summed; the smallest sum wins, a tie counts
      nowhere; accuracy = right / counted, TST and TST valid. In float64 with
      scipy.spatial.distance.cdist, test objects in slices so that the memory
      stays small. Prints the two accuracies as "%.12f" and, on stderr, the
      seconds of the evaluation alone (reading the files not included).

Needs numpy and scipy (Debian: python3-scipy; scripts/lib.sh
TOLVANEK_BENCH_PACKAGES).
"""
import argparse
import os
import sys
import time

import numpy as np
from scipy.spatial.distance import cdist

METRICS = {"manhattan": "cityblock", "euklidesa": "euclidean", "czebyszewa": "chebyshev", "camberra": None}


def generate(args):
    rng = np.random.default_rng(args.seed)
    c = args.classes
    # Unequal classes, as real data sets have them.
    weights = rng.dirichlet(np.full(c, 0.7))
    centres = rng.uniform(0, 100, size=(c, args.attributes))
    # Wide enough that the classes overlap: accuracies of 0.8 to 0.95.
    spread = rng.uniform(20, 60, size=(c, args.attributes)) * args.spread

    def objects(count):
        cls = rng.choice(c, size=count, p=weights)
        values = centres[cls] + rng.normal(size=(count, args.attributes)) * spread[cls]
        # Some objects repeat others exactly: ties in every metric.
        repeats = rng.random(count) < 0.05
        sources = rng.integers(0, count, size=count)
        values[repeats] = values[sources[repeats]]
        cls[repeats] = cls[sources[repeats]]
        return np.round(values, args.decimals), cls

    os.makedirs(args.dir, exist_ok=True)
    fmt = "%d" if args.decimals == 0 else "%." + str(args.decimals) + "f"
    half = args.test // 2
    for name, count in (("TRN.txt", args.train), ("TST.txt", half), ("TSTvalid.txt", args.test - half)):
        values, cls = objects(count)
        with open(os.path.join(args.dir, name), "w", newline="") as out:
            for row, k in zip(values, cls):
                out.write(" ".join(fmt % v for v in row) + " c" + str(k + 1) + "\r\n")


def read(path):
    values, classes = [], []
    with open(path) as f:
        for line in f:
            tokens = line.split()
            if tokens:
                values.append([float(t) for t in tokens[:-1]])
                classes.append(tokens[-1])
    return np.array(values, dtype=np.float64), np.array(classes)


def camberra(x, y):
    return np.abs((x[:, None, :] - y[None, :, :]) / (x[:, None, :] + y[None, :, :])).sum(axis=2)


def accuracy(train, train_cls, test, test_cls, metric, k):
    names = list(dict.fromkeys(test_cls.tolist()))
    members = [np.flatnonzero(train_cls == name) for name in names]
    voting = [i for i, m in enumerate(members) if len(m) >= k]
    actual = np.array([names.index(c) for c in test_cls])
    right = counted = 0
    step = max(1, (1 << 22) // max(len(train), 1))  # about 32 MB of distances at a time
    for start in range(0, len(test), step):
        x = test[start:start + step]
        d = camberra(x, train) if metric is None else cdist(x, train, metric)
        sums = np.full((len(x), len(names)), np.inf)
        for i in voting:
            part = d[:, members[i]]
            smallest = np.partition(part, k - 1, axis=1)[:, :k] if k < part.shape[1] else part
            sums[:, i] = np.sort(smallest, axis=1).sum(axis=1)
        best = sums.min(axis=1)
        winners = sums == best[:, None]
        single = winners.sum(axis=1) == 1
        chosen = winners.argmax(axis=1)
        counted += int(single.sum())
        right += int((single & (chosen == actual[start:start + step])).sum())
    return right / counted


def evaluate(args):
    metric = METRICS[args.metric.lower()]
    train, train_cls = read(os.path.join(args.dir, "TRN.txt"))
    tests = [read(os.path.join(args.dir, n)) for n in ("TST.txt", "TSTvalid.txt")]
    begin = time.perf_counter()
    results = [accuracy(train, train_cls, t, c, metric, args.k) for t, c in tests]
    seconds = time.perf_counter() - begin
    print(" ".join("%.12f" % a for a in results))
    print("%.3f" % seconds, file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    g = sub.add_parser("generate")
    g.add_argument("dir")
    g.add_argument("--train", type=int, required=True)
    g.add_argument("--test", type=int, required=True)
    g.add_argument("--attributes", type=int, required=True)
    g.add_argument("--classes", type=int, default=7)
    g.add_argument("--decimals", type=int, default=0)
    g.add_argument("--seed", type=int, default=1)
    g.add_argument("--spread", type=float, default=1.0)
    e = sub.add_parser("evaluate")
    e.add_argument("dir")
    e.add_argument("--metric", default="Manhattan")
    e.add_argument("-k", type=int, default=5)
    args = parser.parse_args()
    generate(args) if args.command == "generate" else evaluate(args)


if __name__ == "__main__":
    main()
