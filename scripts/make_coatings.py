#!/usr/bin/python3
"""Writes the coating material tables of database/coatings.

Each file is a NumPy .npy array of float32, shape (3, N), C order: N
wavelengths in micrometres (0.30 to 1.20 in 5 nm steps), then n, then k.

Sources, one per material:
- MgF2:  Sellmeier fit of the ordinary index, M. J. Dodge, "Refractive
         properties of magnesium fluoride", Appl. Opt. 23, 1980-1985 (1984).
         Evaporated MgF2 films are used at this index; k = 0.
- SiO2:  Sellmeier fit of fused silica, I. H. Malitson, "Interspecimen
         comparison of the refractive index of fused silica", J. Opt. Soc.
         Am. 55, 1205-1209 (1965); k = 0.
- ZrO2:  Sellmeier fit of cubic (yttria-stabilised) zirconia, D. L. Wood and
         K. Nassau, "Refractive index of cubic zirconia stabilized with
         yttria", Appl. Opt. 21, 2978-2981 (1982); k = 0.
- Air:   standard air (15 C, 101.325 kPa, dry), P. E. Ciddor, "Refractive
         index of air: new equations for the visible and near infrared",
         Appl. Opt. 35, 1566-1573 (1996); k = 0.
- TiO2, Ta2O5, HfO2, Nb2O5, Al2O3: tabulated n and k of electron-beam
         evaporated (Nb2O5: sputtered) films from ellipsometry and
         spectrophotometry by D. Franta et al. (TiO2 and Al2O3: Proc. SPIE
         9628, 2015; Ta2O5: Opt. Mater. Express 15, 2025; HfO2: Appl. Opt. 54,
         2015; Nb2O5: Opt. Mater. 157, 2024), as published in the public-domain
         (CC0) refractiveindex.info database. Pass the folder holding those
         tables (.npy, same layout) with --film-tables.

Run: /usr/bin/python3 scripts/make_coatings.py --film-tables tests/fixtures/coatings
"""
import argparse
import os

import numpy as np

WL = np.round(np.arange(0.300, 1.2000001, 0.005), 6)


def sellmeier(terms):
    def n(wl):
        l2 = wl * wl
        s = 1.0 + sum(b * l2 / (l2 - c * c) for b, c in terms)
        return np.sqrt(s)
    return n


def ciddor_air(wl):
    s2 = (1.0 / wl) ** 2
    return 1.0 + 0.05792105 / (238.0185 - s2) + 0.00167917 / (57.362 - s2)


FORMULAS = {
    "MgF2": sellmeier([(0.48755108, 0.04338408), (0.39875031, 0.09461442), (2.3120353, 23.793604)]),
    "SiO2": sellmeier([(0.6961663, 0.0684043), (0.4079426, 0.1162414), (0.8974794, 9.896161)]),
    "ZrO2": sellmeier([(1.347091, 0.062543), (2.117788, 0.166739), (9.452943, 24.320570)]),
    "Air": ciddor_air,
}
FILM_TABLES = ["TiO2", "Ta2O5", "HfO2", "Nb2O5", "Al2O3"]


def write(path, wl, n, k):
    table = np.array([wl, n, k], dtype="<f4")
    np.save(path, np.ascontiguousarray(table))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--film-tables", required=True, help="folder with the published film tables (.npy)")
    ap.add_argument("--out", default=os.path.join(os.path.dirname(__file__), "..", "database", "coatings"))
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name, formula in FORMULAS.items():
        write(os.path.join(args.out, name + ".npy"), WL, formula(WL), np.zeros_like(WL))
    for name in FILM_TABLES:
        src = np.load(os.path.join(args.film_tables, name + ".npy")).astype(np.float64)
        n = np.interp(WL, src[0], src[1])
        k = np.interp(WL, src[0], src[2])
        write(os.path.join(args.out, name + ".npy"), WL, n, k)
    print("wrote", len(FORMULAS) + len(FILM_TABLES), "materials to", os.path.abspath(args.out))


if __name__ == "__main__":
    main()
