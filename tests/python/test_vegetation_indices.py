# SPDX-License-Identifier: MIT
"""chromvale.index against NumPy: every index of the catalogue against the NumPy one-liner
of its paper's definition, bit for bit, on 16-bit levels, reflectances and the awkward
pixels (0 / 0, equal bands, infinities); the language's operators against NumPy's; the
errors a user meets (a bad formula, a missing band, arrays that do not fit); and the
statistics of an index's values against np.quantile, math.fsum and np.std."""
import math
import threading

import numpy as np
import pytest

import chromvale
from chromvale import _core

INDICES = ("NDVI", "GNDVI", "NDRE", "EVI", "SAVI", "OSAVI", "CIG", "CIRE", "RVI", "VARI",
           "NGRDI", "GLI", "ExG", "ExR", "ExGR", "MGRVI", "RGBVI", "TGI", "BI")

# Each index as its paper defines it, written as a NumPy user writes it.
ONE_LINERS = {
    "NDVI": lambda B, G, R, RE, N: (N - R) / (N + R),
    "GNDVI": lambda B, G, R, RE, N: (N - G) / (N + G),
    "NDRE": lambda B, G, R, RE, N: (N - RE) / (N + RE),
    "EVI": lambda B, G, R, RE, N: 2.5 * (N - R) / (N + 6 * R - 7.5 * B + 1),
    "SAVI": lambda B, G, R, RE, N: (1 + 0.5) * (N - R) / (N + R + 0.5),
    "OSAVI": lambda B, G, R, RE, N: (N - R) / (N + R + 0.16),
    "CIG": lambda B, G, R, RE, N: N / G - 1,
    "CIRE": lambda B, G, R, RE, N: N / RE - 1,
    "RVI": lambda B, G, R, RE, N: N / R,
    "VARI": lambda B, G, R, RE, N: (G - R) / (G + R - B),
    "NGRDI": lambda B, G, R, RE, N: (G - R) / (G + R),
    "GLI": lambda B, G, R, RE, N: (2 * G - R - B) / (2 * G + R + B),
    "ExG": lambda B, G, R, RE, N: (2 * G - R - B) / (R + G + B),
    "ExR": lambda B, G, R, RE, N: (1.3 * R - G) / (R + G + B),
    "ExGR": lambda B, G, R, RE, N: (2 * G - R - B) / (R + G + B) - (1.3 * R - G) / (R + G + B),
    "MGRVI": lambda B, G, R, RE, N: (G**2 - R**2) / (G**2 + R**2),
    "RGBVI": lambda B, G, R, RE, N: (G**2 - B * R) / (G**2 + B * R),
    "TGI": lambda B, G, R, RE, N: -0.5 * (190 * (R - G) - 120 * (R - B)),
    "BI": lambda B, G, R, RE, N: np.sqrt((R**2 + G**2 + B**2) / 3),
}


def five_bands(seed, n=20000):
    """B, G, R, RE, N as float64: 16-bit levels (as a multispectral camera stores them,
    converted as arr.astype(np.float64) does), reflectances, and the awkward pixels."""
    rng = np.random.default_rng(seed)
    levels = rng.integers(0, 65536, (5, n), dtype=np.uint16).astype(np.float64)
    k = n // 8
    levels[:, :k] = rng.random((5, k))                        # reflectances
    levels[:, k: k + n // 16] = 0                             # black: 0 / 0
    levels[:, k + n // 16: k + n // 8] = 1000                 # equal bands
    levels[:, k + n // 8: k + n // 4] = rng.integers(0, 256, (5, n // 4 - n // 8))
    if n > 10:
        levels[3, 7] = np.inf
        levels[4, 9] = -np.inf
    return dict(zip(("B", "G", "R", "RE", "N"), levels))


def same(a, b):
    """Bit for bit, NaN where NaN."""
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    nan = np.isnan(a)
    return a.shape == b.shape and np.array_equal(nan, np.isnan(b)) and np.array_equal(
        a[~nan].view(np.int64), b[~nan].view(np.int64))


def ulps(a, b):
    """The largest distance in units in the last place, of finite values."""
    a = np.asarray(a, dtype=np.float64)
    b = np.asarray(b, dtype=np.float64)
    ok = np.isfinite(a) & np.isfinite(b)
    return int(np.max(np.abs(a[ok].view(np.int64) - b[ok].view(np.int64)), initial=0))


@pytest.mark.parametrize("name", INDICES)
def test_each_index_is_its_numpy_one_liner_bit_for_bit(name):
    bands = five_bands(1)
    with np.errstate(all="ignore"):
        expected = ONE_LINERS[name](**bands)
    got = chromvale.index(bands, name)
    assert got.dtype == np.float64
    assert same(got, expected), name
    # By any case of its name, with only the bands it reads.
    needed = {b: bands[b] for b in chromvale.CATALOGUE[name].bands}
    assert same(chromvale.index(needed, name.lower()), expected)


def test_the_catalogue_holds_every_index_with_its_formula_bands_and_reference():
    assert set(INDICES) <= set(chromvale.CATALOGUE)
    for name, entry in chromvale.CATALOGUE.items():
        assert entry.name == name
        assert entry.formula and entry.title and entry.reference
        assert set(entry.bands) <= {"B", "G", "R", "RE", "N"}
        # The formula as written is the index: a user's copy of it gives the same values.
        bands = five_bands(2, 500)
        assert same(chromvale.index(bands, f"mine={entry.formula}"), chromvale.index(bands, name))
    assert chromvale.CATALOGUE["NDVI"].bands == ("N", "R")
    assert "Rouse" in chromvale.CATALOGUE["NDVI"].reference
    assert "(1995)" in chromvale.CATALOGUE["ExG"].reference


def test_arrays_of_any_shape_and_numeric_type_as_float64():
    rng = np.random.default_rng(3)
    n = rng.integers(0, 65536, (40, 60), dtype=np.uint16)
    r = rng.integers(0, 65536, (40, 60), dtype=np.uint16)[:, ::-1]  # not contiguous
    with np.errstate(all="ignore"):
        expected = (n.astype(np.float64) - r) / (n.astype(np.float64) + r)
    got = chromvale.index({"N": n, "R": r}, "NDVI")
    assert got.shape == (40, 60)
    assert same(got, expected)
    for dtype in (np.uint8, np.int8, np.int16, np.int32, np.uint32, np.int64, np.float16,
                  np.float32, np.bool_):
        with np.errstate(all="ignore"):  # float16 takes the largest levels as inf
            a = n.astype(dtype)
            b = r.astype(dtype)
            assert same(chromvale.index({"N": a, "R": b}, "NDVI"),
                        (a.astype(np.float64) - b) / (a.astype(np.float64) + b)), dtype
    # Lists, scalars' arrays and a formula of numbers only.
    assert same(chromvale.index({"N": [3, 4], "R": [1, 0]}, "RVI"), [3.0, np.inf])
    assert same(chromvale.index({"N": n}, "k=2^0.5"), np.full(n.shape, math.sqrt(2)))
    assert chromvale.index({"N": np.zeros(0)}, "x=N").shape == (0,)


# The language's operators: each against NumPy's float64 for the same formula.
OPERATORS = [
    ("a=N^2", lambda N, R, G: N**2),
    ("a=N**2", lambda N, R, G: np.square(N)),
    ("a=N^0.5", lambda N, R, G: N**0.5),
    ("a=N^-1", lambda N, R, G: N**-1),
    ("a=N^1", lambda N, R, G: N**1),
    ("a=-N^2", lambda N, R, G: -N**2),
    ("a=2^-1*N", lambda N, R, G: 2**-1 * N),
    ("a=N-R-G", lambda N, R, G: N - R - G),
    ("a=N/R/G", lambda N, R, G: N / R / G),
    ("a=N/2", lambda N, R, G: N / 2),
    ("a=abs(R-N)", lambda N, R, G: np.abs(R - N)),
    ("a=sqrt(R-N)", lambda N, R, G: np.sqrt(R - N)),
    ("a=min(N/R, G/R)", lambda N, R, G: np.minimum(N / R, G / R)),
    ("a=max(N/R, G/R, 1)", lambda N, R, G: np.maximum(np.maximum(N / R, G / R), 1)),
    ("a=N<R", lambda N, R, G: (N < R).astype(np.float64)),
    ("a=N<=R", lambda N, R, G: (N <= R).astype(np.float64)),
    ("a=N>R", lambda N, R, G: (N > R).astype(np.float64)),
    ("a=N>=R", lambda N, R, G: (N >= R).astype(np.float64)),
    ("a=N==R", lambda N, R, G: (N == R).astype(np.float64)),
    ("a=(N/R)!=(N/R)", lambda N, R, G: (N / R != N / R).astype(np.float64)),
    ("a=100*(NDVI>0.6)", lambda N, R, G: 100 * ((N - R) / (N + R) > 0.6)),
]


@pytest.mark.parametrize("text,numpy", OPERATORS, ids=[t for t, _ in OPERATORS])
def test_each_operator_is_numpys(text, numpy):
    bands = five_bands(4)
    with np.errstate(all="ignore"):
        expected = numpy(bands["N"], bands["R"], bands["G"])
    assert same(chromvale.index(bands, text), expected)


def c_library(function, *args):
    """What the C function gives where Python's math raises instead."""
    try:
        return function(*args)
    except OverflowError:
        return math.inf
    except ValueError:
        return -math.inf if function is math.log and args[0] == 0 else math.nan


def test_log_exp_and_powers_are_the_c_librarys_and_within_two_units_of_numpys():
    # NumPy's own vector log, exp and power (on CPUs with AVX-512) may differ from the C
    # library in the last bit or two; chromvale takes the C library's, as NumPy does
    # elsewhere.
    rng = np.random.default_rng(5)
    x = np.concatenate([rng.random(3000) * 100, rng.random(1000) * 1e-3, [0.0, -1.0, np.inf]])
    y = rng.normal(0, 3, x.size)
    with np.errstate(all="ignore"):
        cases = [
            ("a=log(N)", np.log(x), [c_library(math.log, v) for v in x]),
            ("a=exp(R)", np.exp(y), [c_library(math.exp, v) for v in y]),
            ("a=N^R", np.power(x, y), [c_library(math.pow, a, b) for a, b in zip(x, y)]),
            ("a=N^3", x**3, [c_library(math.pow, a, 3) for a in x]),
        ]
    for text, numpy, libm in cases:
        with np.errstate(all="ignore"):
            got = chromvale.index({"N": x, "R": y}, text)
        assert same(got, libm), text
        assert ulps(got, numpy) <= 2, text


def test_a_missing_sample_is_no_value_whatever_the_formula():
    # NaN in a band (nodata) stays NaN through a comparison or a power, where NumPy's
    # comparison would count the pixel 0 or 1.
    n = np.array([0.9, np.nan, 0.2, 0.5])
    r = np.array([0.1, 0.1, np.nan, 0.5])
    assert same(chromvale.index({"N": n, "R": r}, "dense=100*(NDVI>0.6)"),
                [100.0, np.nan, np.nan, 0.0])
    assert same(chromvale.index({"N": n}, "one=N^0"), [1.0, np.nan, 1.0, 1.0])
    # A value that is not finite from finite samples is NumPy's, comparisons included.
    z = np.zeros(2)
    assert same(chromvale.index({"N": z, "R": z}, "NDVI"), [np.nan, np.nan])
    assert same(chromvale.index({"N": z, "R": z}, "c=NDVI>0"), [0.0, 0.0])


@pytest.mark.parametrize("text,position,problem", [
    ("ndvi2=(N-R)/(N+R", 17, 'expected ")" to close the "(" at character 13, found the end'),
    ("a=2N", 4, "a product needs its *: 2 * N, not 2N"),
    ("a=N<R<G", 6, "a comparison of a comparison needs parentheses"),
    ("a=sqrt(N, R)", 3, "expected one argument of sqrt, found 2"),
    ("NDWI", 1, "expected an index of the catalogue"),
    ("NDVI=N/R", 1, "which is the catalogue's index"),
    ("a=N+", 5, "found the end"),
])
def test_a_bad_formula_names_its_position_and_what_was_expected(text, position, problem):
    with pytest.raises(chromvale.IndexExpressionError) as raised:
        chromvale.index({"N": [1.0], "R": [2.0], "G": [3.0]}, text)
    error = raised.value
    assert isinstance(error, ValueError)
    assert error.text == text
    assert error.position == position
    assert problem in error.problem
    assert str(error).startswith(f'index "{text}": at character {position}, ')


def test_a_missing_band_names_the_band_and_the_bands_given():
    red = np.ones(4)
    with pytest.raises(ValueError, match=r"^NDVI needs the band N; the bands given are R, G$"):
        chromvale.index({"R": red, "G": red}, "NDVI")
    with pytest.raises(ValueError, match="EVI needs the band B; the bands given are N, R"):
        chromvale.index({"N": red, "R": red}, "EVI")
    with pytest.raises(ValueError, match="the bands given are none"):
        chromvale.index({}, "NDVI")
    with pytest.raises(ValueError, match="differ in shape"):
        chromvale.index({"N": np.ones(3), "R": np.ones(4)}, "NDVI")
    with pytest.raises(TypeError, match="band R: an array of real numbers"):
        chromvale.index({"N": np.ones(2), "R": np.array(["a", "b"])}, "NDVI")
    with pytest.raises(TypeError, match="band R"):
        chromvale.index({"N": np.ones(2), "R": np.ones(2) * 1j}, "NDVI")
    with pytest.raises(TypeError, match="index must be a str"):
        chromvale.index({"N": red}, 3)


def test_threads_evaluate_at_once_with_the_gil_released():
    bands = five_bands(6, 400000)
    alone = chromvale.index(bands, "EVI")
    results = [None] * 4

    def run(i):
        results[i] = chromvale.index(bands, "EVI")

    threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(same(r, alone) for r in results)


# ---- Statistics ------------------------------------------------------------------------

def numpy_reference(values):
    finite = values[np.isfinite(values)]
    return finite, np.quantile(finite, _core.INDEX_QUANTILES)


@pytest.mark.parametrize("n", [1, 2, 3, 10, 101, 1000, 65537])
def test_statistics_are_numpys_quantiles_and_exact_sums(n):
    rng = np.random.default_rng(n)
    bands = five_bands(n, n)
    for values in (chromvale.index(bands, "NDVI"), rng.normal(1e6, 3, n),
                   rng.integers(-3, 4, n).astype(np.float64)):
        finite, quantiles = numpy_reference(values)
        s = _core._index_summary(values, 2**62)
        assert s["method"] == "exact" and s["quantile_bound"] == 0
        assert s["count"] == finite.size
        assert s["left_out"] == values.size - finite.size
        if finite.size == 0:
            continue
        assert same(s["quantiles"], quantiles)
        assert s["min"] == finite.min() and s["max"] == finite.max()
        # The mean and spread from exact sums: Python's fsum, bit for bit, and within
        # NumPy's pairwise summation error of np.mean and np.std.
        mean = math.fsum(finite) / finite.size
        assert same(s["mean"], mean)
        assert same(s["std"], math.sqrt(math.fsum((finite - mean) ** 2) / finite.size))
        bound = (math.log2(finite.size) + 8) * 2**-53 * np.abs(finite).sum() / finite.size
        assert abs(s["mean"] - np.mean(finite)) <= bound
        assert ulps(s["std"], np.std(finite)) <= 4


def test_statistics_past_their_budget_are_bounded_and_say_so():
    values = chromvale.index(five_bands(9, 100000), "NDVI")
    finite, quantiles = numpy_reference(values)
    s = _core._index_summary(values, 8 * 1000)
    assert s["method"] == "histogram"
    assert s["quantile_bound"] == 2**-11
    assert s["count"] == finite.size
    assert same(s["mean"], math.fsum(finite) / finite.size)
    assert abs(s["std"] - np.std(finite)) <= 1e-12 * np.std(finite)
    ordered = np.sort(finite)
    for q, got, exact in zip(_core.INDEX_QUANTILES, s["quantiles"], quantiles):
        h = (finite.size - 1) * q
        j = int(math.floor(h))
        scale = max(abs(ordered[j]), abs(ordered[min(j + 1, finite.size - 1)]))
        assert abs(got - exact) <= 2**-11 * scale + 1e-15, q
