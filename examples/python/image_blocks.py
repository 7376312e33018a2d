"""Block compressed sensing of scikit-image's "camera" picture.

Every 8 x 8 block (N = 64 pixels) is measured by one Gaussian matrix Phi with
M = 32 rows and recovered as a K-sparse vector in a 2-D DCT or a Haar basis
Psi: the dictionary is Phi @ Psi. OMP, MUL, ADAP and ADAPMUL at K = 8, 10, 12;
prints the PSNR of each reconstruction and the mean relative residual
||y - Phi Psi x|| / ||y|| of its fit to the measurements, and saves a figure of
the original beside the reconstructions into a folder of its own: --out DIR,
by default a new folder image_blocks-N in the working directory. It never
replaces a file that is already there.

    python3 examples/python/image_blocks.py [--crop 64] [--out DIR]
"""
import argparse
import pathlib
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from skimage import data  # noqa: E402

import zentrik  # noqa: E402

B = 8            # block side
N = B * B        # pixels per block = atoms
M = 32           # measurements per block
SPARSITIES = (8, 10, 12)
METHODS = ("OMP", "MUL", "ADAP", "ADAPMUL")


def dct_matrix(n):
    """Orthonormal DCT-II: row k is the k-th cosine."""
    k = np.arange(n)[:, None]
    i = np.arange(n)[None, :]
    c = np.cos(np.pi * (2 * i + 1) * k / (2 * n)) * np.sqrt(2.0 / n)
    c[0] /= np.sqrt(2.0)
    return c


def haar_matrix(n):
    """Orthonormal Haar transform of size n (a power of two), coarse to fine."""
    h = np.ones((1, 1))
    while h.shape[0] < n:
        h = np.vstack([np.kron(h, [1.0, 1.0]), np.kron(np.eye(h.shape[0]), [1.0, -1.0])]) / np.sqrt(2.0)
    return h


def basis_2d(t):
    """Columns: the 2-D basis images of the separable transform t, each
    flattened row by row like the blocks."""
    return np.kron(t, t).T


def to_blocks(image):
    rows, cols = image.shape[0] // B, image.shape[1] // B
    return image.reshape(rows, B, cols, B).transpose(0, 2, 1, 3).reshape(rows * cols, N).T


def from_blocks(columns, shape):
    rows, cols = shape[0] // B, shape[1] // B
    return columns.T.reshape(rows, cols, B, B).transpose(0, 2, 1, 3).reshape(shape)


def psnr(original, reconstruction):
    mse = np.mean((original - np.clip(reconstruction, 0.0, 1.0)) ** 2)
    return 10.0 * np.log10(1.0 / mse)


def recover(method, D, y, K):
    if method == "OMP":
        return zentrik.omp(D, y, K, n_jobs=-1, return_stats=True)
    return zentrik.recover(D, y, K, mode=method, n_jobs=-1, return_stats=True)


def figure_path(parser, out):
    """The figure's path in `out`, or in a new folder image_blocks-N of the working directory."""
    if out is None:
        n = 1
        while True:
            folder = pathlib.Path(f"image_blocks-{n}")
            try:
                folder.mkdir()
                break
            except FileExistsError:
                n += 1
    else:
        folder = pathlib.Path(out)
        folder.mkdir(parents=True, exist_ok=True)
    figure = folder / "image_blocks.png"
    if figure.exists():
        parser.error(f"{figure} already exists; give --out a folder without image_blocks.png")
    return figure


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--crop", type=int, default=0,
                        help="use only the central CROP x CROP pixels (a multiple of 8; 0: the whole image)")
    parser.add_argument("--out", default=None,
                        help="folder for the figure image_blocks.png (default: a new folder image_blocks-N "
                             "in the working directory); an existing figure there is never replaced")
    parser.add_argument("--figure-k", type=int, default=12, help="the sparsity shown in the figure")
    args = parser.parse_args()
    figure = figure_path(parser, args.out)

    image = data.camera().astype(np.float64) / 255.0
    if args.crop:
        if args.crop % B or not 0 < args.crop <= min(image.shape):
            parser.error(f"--crop must be a multiple of {B} between {B} and {min(image.shape)}")
        top, left = (image.shape[0] - args.crop) // 2, (image.shape[1] - args.crop) // 2
        image = image[top:top + args.crop, left:left + args.crop]
    image = image.astype(np.float32).astype(np.float64)  # the pixels as the search sees them
    blocks = to_blocks(image)

    rng = np.random.default_rng(0)
    phi = rng.standard_normal((M, N)) / np.sqrt(M)
    y = phi @ blocks
    bases = {"DCT": basis_2d(dct_matrix(B)), "Haar": basis_2d(haar_matrix(B))}

    print(f"camera {image.shape[0]} x {image.shape[1]}: {blocks.shape[1]} blocks of {B} x {B}, "
          f"N = {N}, M = {M} Gaussian measurements per block")
    psnrs, residuals, pictures = {}, {}, {}
    start = time.perf_counter()
    for basis_name, psi in bases.items():
        D = phi @ psi
        for method in METHODS:
            for K in SPARSITIES:
                coef, stats = recover(method, D, y, K)
                picture = from_blocks(psi @ coef.astype(np.float64), image.shape)
                psnrs[basis_name, method, K] = psnr(image, picture)
                residuals[basis_name, method, K] = float(np.mean(stats["relative_residual"]))
                if K == args.figure_k:
                    pictures[basis_name, method] = picture
    seconds = time.perf_counter() - start

    header = f"{'basis':<6} {'method':<8}" + "".join(f"{'K = ' + str(K):>10}" for K in SPARSITIES)
    for title, table, form in (("PSNR (dB)", psnrs, "{:>10.2f}"),
                               ("mean ||y - D x|| / ||y||", residuals, "{:>10.4f}")):
        print()
        print(title)
        print(header)
        for basis_name in bases:
            for method in METHODS:
                print(f"{basis_name:<6} {method:<8}" +
                      "".join(form.format(table[basis_name, method, K]) for K in SPARSITIES))
    print(f"\n{len(bases) * len(METHODS) * len(SPARSITIES)} recoveries in {seconds:.1f} s")

    if args.figure_k in SPARSITIES:
        fig, axes = plt.subplots(len(bases), 1 + len(METHODS), figsize=(3.0 * (1 + len(METHODS)), 3.3 * len(bases)))
        for row, basis_name in enumerate(bases):
            axes[row, 0].imshow(image, cmap="gray", vmin=0, vmax=1)
            axes[row, 0].set_title("original")
            axes[row, 0].set_ylabel(basis_name)
            for col, method in enumerate(METHODS, start=1):
                axes[row, col].imshow(np.clip(pictures[basis_name, method], 0, 1), cmap="gray", vmin=0, vmax=1)
                axes[row, col].set_title(f"{method}, {psnrs[basis_name, method, args.figure_k]:.2f} dB")
            for ax in axes[row]:
                ax.set_xticks([])
                ax.set_yticks([])
        fig.suptitle(f"{B} x {B} blocks, M = {M} of N = {N}, K = {args.figure_k}")
        fig.tight_layout()
        # "x": the figure is made only if no file of that name exists yet.
        with open(figure, "xb") as out:
            fig.savefig(out, format="png", dpi=80)
        print(f"figure: {figure}")


if __name__ == "__main__":
    main()
