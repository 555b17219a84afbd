#!/usr/bin/python3
"""PCA of a generated hyperspectral-style cube three ways: in memory (the whole table of pixels
in one fit), chunked from disk (fit_chunks over blocks of image rows of a float32 memmap, then a
second pass for the score images and T²/Q maps) and on Dask (the foreground pixels as a Zarr
array, two worker processes on 127.0.0.1: accumulators per chunk merged by a tree reduction,
then map_blocks for the scores). Prints the times of each pass, the peak resident memory of
this process and of each Dask worker, and how far the three fits are apart; --figure writes the
score images with the T² and Q maps (PNG).

The cube: materials with Gaussian absorption bands mixed in smooth abundance maps, a
background (masked out) of dark noise, and a small patch of a material the others do not
explain (it stands out in the Q map). Generated a band of rows at a time into a temporary
folder that is removed at the end (check the size: 4 bytes per cell, stored twice).

    bench/cube.py --rows 200 --cols 200 --bands 100 --figure docs/cube-scores.png
    bench/cube.py --rows 640 --cols 640 --bands 100          (about 2 x 160 MB on disk)
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "python"))
os.environ.setdefault("LATENTIX_LIBRARY",
                      os.path.join(ROOT, "build", "src", "analysis", "liblatentix_analysis.so"))

import latentix  # noqa: E402
from latentix import chunked, image  # noqa: E402


def spectra(bands):
    axis = np.linspace(0.0, 1.0, bands)
    peaks = [(0.15, 0.06), (0.35, 0.1), (0.6, 0.05), (0.8, 0.12)]
    pure = np.stack([0.2 + np.exp(-((axis - c) / w) ** 2) for c, w in peaks])
    odd = 0.2 + 0.8 * np.exp(-((axis - 0.5) / 0.02) ** 2)  # the patch's material
    return pure, odd


def rows_of_cube(r0, r1, rows, cols, bands, seed=1):
    """Image rows r0..r1 of the cube and of the background mask (the same for every call)."""
    pure, odd = spectra(bands)
    yy, xx = np.mgrid[r0:r1, 0:cols].astype(np.float64)
    u, v = xx / cols, yy / rows
    abundance = np.stack([np.clip(1.0 - 2.0 * np.hypot(u - 0.25, v - 0.3), 0, 1),
                          np.clip(1.0 - 2.0 * np.hypot(u - 0.7, v - 0.25), 0, 1),
                          0.5 + 0.5 * np.sin(6.0 * u) * np.cos(4.0 * v),
                          v * (1.0 - u)], axis=2)
    cube = abundance @ pure
    patch = (np.abs(u - 0.3) < 0.04) & (np.abs(v - 0.75) < 0.04)
    cube[patch] = 0.5 * cube[patch] + 0.5 * odd
    background = np.hypot(u - 0.8, v - 0.8) < 0.18
    rng = np.random.default_rng(seed * 1000003 + r0)
    cube += 0.01 * rng.normal(size=cube.shape)
    cube[background] = 0.02 * rng.normal(size=(int(background.sum()), bands))
    return cube.astype(np.float32), background


def _status_mb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def peak_mb():
    """The process's peak resident set (VmHWM: its own, unlike ru_maxrss, which a spawned Dask
    worker inherits from the process that started it). Pages of a memmap read count in it."""
    return _status_mb("VmHWM")


class AnonymousPeak:
    """The peak of the process's anonymous memory (RssAnon: what it allocated, not the pages
    of the files it maps), sampled every 10 ms by a thread."""

    def __init__(self):
        import threading
        self.peak = _status_mb("RssAnon")
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(0.01):
            self.peak = max(self.peak, _status_mb("RssAnon"))

    def stop(self):
        self._stop.set()
        self._thread.join()
        return self.peak


def resident_mb():
    import psutil
    return psutil.Process().memory_info().rss / 1e6


def timed(label, times, function, *args):
    start = time.perf_counter()
    out = function(*args)
    times.append((label, time.perf_counter() - start))
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--rows", type=int, default=200)
    p.add_argument("--cols", type=int, default=200)
    p.add_argument("--bands", type=int, default=100)
    p.add_argument("--components", type=int, default=3)
    p.add_argument("--figure", help="write the score images and T²/Q maps here (PNG)")
    p.add_argument("--no-memory", action="store_true", help="skip the in-memory fit")
    p.add_argument("--no-dask", action="store_true", help="skip the Dask cluster")
    args = p.parse_args()
    rows, cols, bands, A = args.rows, args.cols, args.bands, args.components
    cells = rows * cols * bands
    print("cube %d x %d pixels x %d bands: %.0f MB as float32" % (rows, cols, bands, cells * 4 / 1e6))
    folder = tempfile.mkdtemp(prefix="latentix-cube-")
    times = []
    try:
        cube = np.lib.format.open_memmap(os.path.join(folder, "cube.npy"), mode="w+",
                                         dtype=np.float32, shape=(rows, cols, bands))
        background = np.zeros((rows, cols), dtype=bool)
        start = time.perf_counter()
        for r0 in range(0, rows, 64):
            r1 = min(rows, r0 + 64)
            cube[r0:r1], background[r0:r1] = rows_of_cube(r0, r1, rows, cols, bands)
        cube.flush()
        print("generated in %.1f s; %d foreground pixels" % (time.perf_counter() - start, (~background).sum()))
        del cube
        cube = np.load(os.path.join(folder, "cube.npy"), mmap_mode="r")
        anonymous = AnonymousPeak()

        chunk = timed("chunked: pass 1 (statistics from the memmap)", times,
                      lambda: latentix.PCA(n_components=A).fit_chunks(image.pixel_blocks(cube, background)))
        scores = timed("chunked: pass 2 (score images)", times,
                       image.score_images, chunk, cube, background)
        maps = timed("chunked: pass 2 (T2 and Q maps)", times,
                     image.diagnostic_maps, chunk, cube, background)
        chunked_peak, chunked_anonymous = peak_mb(), anonymous.stop()

        if not args.no_dask:
            import dask.array as da
            import distributed
            import zarr

            import latentix.dask as ldask
            store = os.path.join(folder, "pixels.zarr")
            n = int((~background).sum())
            z = zarr.open(store, mode="w", shape=(n, bands), chunks=(65536, bands), dtype="f4")
            at = 0
            for block in image.pixel_blocks(cube, background):
                z[at:at + block.shape[0]] = block
                at += block.shape[0]
            with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                          host="127.0.0.1", dashboard_address=None) as cluster, \
                    distributed.Client(cluster) as client:
                X = da.from_zarr(store)
                on_dask = timed("dask: pass 1 (accumulators, tree reduction, fit)", times,
                                ldask.fit, latentix.PCA(n_components=A), X)
                timed("dask: pass 2 (scores by map_blocks)", times,
                      lambda: ldask.transform(on_dask, X).compute())
                workers = client.run(peak_mb)
                resident = client.run(resident_mb)
            same = on_dask.components_.tobytes() == chunk.components_.tobytes() and \
                on_dask.explained_variance_.tobytes() == chunk.explained_variance_.tobytes()
            print("dask against chunked: %s" % ("the same bits" if same else "DIFFERENT BITS"))
            print("Dask workers: peak resident memory %s MB, resident after the passes %s MB"
                  % (", ".join("%.0f" % v for v in workers.values()),
                     ", ".join("%.0f" % v for v in resident.values())))

        if not args.no_memory:
            table, _ = image.cube_to_table(cube, background)
            table = np.asarray(table, dtype=np.float64)
            memory = timed("in memory: fit (the whole table)", times,
                           lambda: latentix.PCA(n_components=A).fit(table))
            print("in memory against chunked: loadings %.1e, eigenvalues %.1e (relative), method %s"
                  % (np.abs(memory.components_ - chunk.components_).max(),
                     np.max(np.abs(memory.explained_variance_ / chunk.explained_variance_ - 1.0)),
                     memory._library_model.method))
            del table

        print("peak resident memory of this process: %.0f MB after the chunked passes (of which "
              "allocated, not mapped from the cube's file: %.0f MB), %.0f MB at the end"
              % (chunked_peak, chunked_anonymous, peak_mb()))
        print()
        print("| pass | seconds |")
        print("|---|---:|")
        for label, seconds in times:
            print("| %s | %.2f |" % (label, seconds))
        print("explained: %s %%" % ", ".join("%.2f" % (100 * v) for v in chunk.explained_variance_ratio_))

        if args.figure:
            import matplotlib
            matplotlib.use("Agg")
            figure = image.plot_score_images(scores, t2=maps["t2"], q=maps["q"])
            figure.suptitle("PCA of a %d x %d x %d cube (background masked): score images, T² and Q"
                            % (rows, cols, bands))
            figure.tight_layout()
            figure.savefig(args.figure, dpi=80)
            print("wrote", args.figure)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
