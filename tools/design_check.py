"""Checks the example designs of the page with a real ray trace and writes
their rows (radius, thickness, glass, semi-diameter) as JSON.

  PYTHONPATH=tools python3 tools/design_check.py [out.json]

Semi-diameters are the largest real-ray height on each surface over all
fields and wavelengths plus 5 %, so that every field's full bundle reaches
the image; the report lists focal length, f-number and RMS spot per field."""
import json, math, sys
import optics_mini as o

S = o.Surf
INF = math.inf
VIS = [0.4861, 0.5876, 0.6563]


def rows_ach():
    R1, R2, R3, bf = [31.273578849743213, -13.680672316906476, -51.13817559540129, 37.78732670081996]
    return [(R1, 3.5, 'N-BAK1', 'stop'), (R2, 1.8, 'SF2', ''), (R3, bf, '', ''), (INF, 0, '', 'img')]


def rows_dbl():
    R1, R2, R3, R4, bf = [27.59502800969163, -1419.5983766362842, -66.510034895209, -89959.6819130652, 93.54313761941236]
    return [(R1, 4.0, 'N-BK7', 'stop'), (R2, 0.5, '', ''), (R3, 2.5, 'SF2', ''), (R4, bf, '', ''), (INF, 0, '', 'img')]


def rows_irt():
    R1, R2, R3, R4, R5, R6, d2, d4, bf = [65.04011770179211, 93.72473343203237, -216.22369690019997, 121.08410531246875,
                                          32.86862197530034, 50.27404307079985, 29.963915401235234, 18.79723836806697,
                                          15.052439326804434]
    return [(R1, 4.0, 'Germanium', 'stop'), (R2, d2, '', ''), (R3, 3.0, 'ZnSe', ''), (R4, d4, '', ''),
            (R5, 4.0, 'Germanium', ''), (R6, bf, '', ''), (INF, 0, '', 'img')]


def rows_erf():
    R = [-106.80248784300178, 25.356014436192392, -22.986941517029397, 31.468156603371078, -70.2187457844405,
         17.036780741977463, -46.9287843196372, 12.180467996868963]
    bf = 11.806601112407687
    return [(INF, 18.0, '', 'stop'), (R[0], 1.5, 'N-F2', ''), (R[1], 8.0, 'L-BSL7', ''), (R[2], 0.5, '', ''),
            (R[3], 7.0, 'N-BAK2', ''), (R[4], 0.5, '', ''), (R[5], 8.0, 'L-BSL7', ''), (R[6], 1.5, 'N-F2', ''),
            (R[7], bf, '', ''), (INF, 0, '', 'img')]


TELE = [21.11102994006006, -30.156889769748194, -862.1278779051659, -13.01874123215282, 19429.868725552296,
        20.670767314566906, -51.704185184242085, 388.0237626658122, 12.975253193668253, 18.891097980163348,
        9.399231231860815]
TELE_SCALE = 1.0


def rows_tele():
    x = [v * TELE_SCALE for v in TELE]
    R = x[:8]; d1, d2, bf = x[8:]
    k = TELE_SCALE
    return [(R[0], 5.0 * k, 'N-BK7', ''), (R[1], 2.0 * k, 'N-BASF2', ''), (R[2], d1, '', ''), (INF, d2, '', 'stop'),
            (R[3], 2.0 * k, 'SF1', ''), (R[4], 2.0 * k, '', ''), (R[5], 6.5 * k, 'N-LAF33', ''),
            (R[6], 1.5 * k, 'N-ZK7', ''), (R[7], bf, '', ''), (INF, 0, '', 'img')]


def rows_obj():
    R = [66.86079176763674, -229.61765815691686, -6.158334479836013, -1180.9251169788586, 26.58703915010995,
         -157.36168654460906, 8.641687847969047, -24.82065069937753, 11.451014631324778, -4.633030415083199,
         -35.23920256670282, 3.903726743463055, -4.216410931393169, 752.4096473119355, 2.3919271525194623, INF]
    wd = 0.6978554279285913
    return [(R[0], 2.0, 'N-SK11', ''), (R[1], 1.0, '', ''), (R[2], 1.5, 'J-LLF2', ''), (R[3], 1.0, '', ''),
            (INF, 1.0, '', 'stop'),
            (R[4], 1.0, 'SF5', ''), (R[5], 3.0, 'N-CAF2', ''), (R[6], 1.0, 'N-KZFS4', ''), (R[7], 0.3, '', ''),
            (R[8], 2.5, 'N-FK51', ''), (R[9], 1.0, 'SF5', ''), (R[10], 0.3, '', ''),
            (R[11], 2.5, 'N-FK51', ''), (R[12], 1.0, 'N-KZFS4', ''), (R[13], 0.2, '', ''),
            (R[14], 2.2, 'N-SK11', ''), (R[15], wd, '', ''), (INF, 0, '', 'img')]


UV_OBJ = 110.85884


def rows_uv():
    """A near-unit-magnification fused-silica relay of 21 elements: positive,
    negative and positive groups either side of the stop, the rear half the
    mirror image of the front, a weak field flattener before the image."""
    n = o.index('SiO2_248nm', 0.248)
    front = [1, 1, -1.3, -1.3, 1, 1, -0.9, 1, 1, 1]
    a1, T, G, GAP = 0.0011, 25.0, 12.0, 0.5
    fr = []
    for i, p in enumerate(front):
        phi = p * a1
        if i < len(front) - 1:
            c = phi / (2 * (n - 1)); fr.append([1 / c, T]); fr.append([-1 / c, G])
        else:
            fr.append([(n - 1) / phi, T]); fr.append([INF, GAP])
    rad = [r for r, _ in fr]; th = [t for _, t in fr]
    rr = [-r for r in reversed(rad)]
    tt = list(reversed(th[:-1]))
    rows = [list(x) for x in fr]
    for i, r in enumerate(rr):
        rows.append([r, tt[i] if i < len(tt) else G])
    c = -0.0004 / (2 * (n - 1))
    rows.append([-1 / c, 10.0]); rows.append([1 / c, 0.0])
    # image distance from the paraxial marginal ray
    surfs = [S(r if math.isfinite(r) else None, t, 'SiO2_248nm' if i % 2 == 0 else '', 1e4) for i, (r, t) in enumerate(rows)]
    y, u, nn = UV_OBJ * 0.1, 0.1, 1.0
    for i, s in enumerate(surfs):
        n2 = o.index(s.glass, 0.248); u = (nn * u - y * s.c * (n2 - nn)) / n2; nn = n2
        if i < len(surfs) - 1: y += u * s.t
    rows[-1][1] = -y / u
    out = []
    for i, (r, t) in enumerate(rows):
        out.append((r, t, 'SiO2_248nm' if i % 2 == 0 else '', 'stop' if i == 19 else ''))
    out.append((INF, 0, '', 'img'))
    return out


DESIGNS = {
    'erfle-eyepiece': (rows_erf, VIS, [0, 14, 20], ('EPD', 4.0)),
    'cemented-achromat': (rows_ach, VIS, [0, 3.5, 5.0], ('f/#', 6.0)),
    'telephoto': (rows_tele, VIS, [0, 7, 10], ('f/#', 5.6)),
    'telescope-doublet': (rows_dbl, VIS, [0, 0.7, 1.0], ('f/#', 8.0)),
    'ir-triplet': (rows_irt, [10.6], [0, 2.8, 4.0], ('f/#', 2.0)),
    'objective-60x': (rows_obj, VIS, [0, 0.7, 1.0], ('f/#', 0.9)),
}


def surfs_of(rows, sds):
    return [S(None if not math.isfinite(r) else r, t, g, sd, stop=(f == 'stop')) for (r, t, g, f), sd in zip(rows, sds)]


def refocus(rows, wls, epr):
    """Moves the image to the plane of least on-axis RMS spot."""
    def rms_at(bf):
        rr = rows[:-2] + [(rows[-2][0], bf, rows[-2][2], rows[-2][3])] + rows[-1:]
        p, _ = o.spot_infinite(surfs_of(rr, [1e4] * len(rr)), wls, 0.0, epr=epr, rings=6)
        return o.rms(p)
    lo, hi = rows[-2][1] - 2.0, rows[-2][1] + 2.0
    for _ in range(60):
        a, b = lo + (hi - lo) * 0.382, lo + (hi - lo) * 0.618
        if rms_at(a) < rms_at(b): hi = b
        else: lo = a
    bf = (lo + hi) / 2
    return rows[:-2] + [(rows[-2][0], bf, rows[-2][2], rows[-2][3])] + rows[-1:]


def check_infinite(key):
    build, wls, fields, (atype, aval) = DESIGNS[key]
    rows = build()
    wl0 = wls[len(wls) // 2] if len(wls) == 3 else wls[0]
    big = [1e4] * len(rows)
    efl, _ = o.paraxial(surfs_of(rows, big), wl0)
    epr = aval / 2 if atype == 'EPD' else efl / aval / 2
    # stop semi-diameter from the axial marginal ray at the stop
    istop = next(i for i, r in enumerate(rows) if r[3] == 'stop')
    rec = [0.0] * len(rows)
    o.spot_infinite(surfs_of(rows, big), [wl0], 0.0, epr=epr, rings=1, rec=rec)
    stop_sd = rec[istop]
    rec = [0.0] * len(rows)
    if key == 'telephoto':
        rows = refocus(rows, wls, epr)
    for f in fields:
        for aimed in (True, False):
            o.spot_infinite(surfs_of(rows, big), wls, f, epr=epr, rings=8, rec=rec, aimed=aimed)
    sds = [max(0.1, math.ceil(h * 1.05 * 100) / 100) for h in rec]
    sds[istop] = math.ceil(stop_sd * 1e4 + 1e-6) / 1e4
    surfs = surfs_of(rows, sds)
    report = {'efl': efl, 'fno': efl / (2 * epr), 'rms_um': [], 'lost': [], 'airy2x_um': 2 * 1.22 * wl0 * efl / (2 * epr)}
    report['rms_um_axis_bundle'] = []
    for f in fields:
        p, lost = o.spot_infinite(surfs, wls, f, epr=epr, rings=8)
        report['rms_um'].append(round(o.rms(p) * 1000, 3)); report['lost'].append(lost)
        p, lost = o.spot_infinite(surfs, wls, f, epr=epr, rings=8, aimed=False)
        report['rms_um_axis_bundle'].append(round(o.rms(p) * 1000, 3)); report['lost'].append(lost)
    problems = geometry_problems(rows, sds)
    return rows, sds, report, problems


def check_uv():
    rows = rows_uv()
    big = [1e4] * len(rows)
    surfs = surfs_of(rows, big)
    rec = [0.0] * len(rows)
    for h in (0, 32, 48):
        for (px, py) in o.pupil_grid(8):
            l, m = 0.133 * px, 0.133 * py
            o.trace(surfs, 0.248, (0.0, h, -UV_OBJ), (l, m, math.sqrt(1 - l * l - m * m)), rec=rec)
    sds = [max(0.1, math.ceil(h * 1.05 * 10) / 10) for h in rec]
    sds[19] = 110.0
    surfs = surfs_of(rows, sds)
    report = {'rms_um': [], 'lost': [], 'image_y': []}
    for h in (0, 32, 48):
        pts, lost = [], 0
        for (px, py) in o.pupil_grid(8):
            l, m = 0.133 * px, 0.133 * py
            p = o.trace(surfs, 0.248, (0.0, h, -UV_OBJ), (l, m, math.sqrt(1 - l * l - m * m)))
            if p is None: lost += 1
            else: pts.append(p)
        report['rms_um'].append(round(o.rms(pts) * 1000, 1)); report['lost'].append(lost)
        report['image_y'].append(round(sum(q[1] for q in pts) / len(pts), 3))
    return rows, sds, report, geometry_problems(rows, sds)


def sag(r, h):
    if not math.isfinite(r): return 0.0
    if h >= abs(r): return math.nan
    return r - math.copysign(math.sqrt(r * r - h * h), r)


def geometry_problems(rows, sds):
    """Surfaces smaller than their aperture, and glass or air gaps whose edge
    thickness goes below zero."""
    out = []
    for i, ((r, t, g, f), sd) in enumerate(zip(rows, sds)):
        if math.isfinite(r) and sd >= 0.98 * abs(r): out.append('row %d: sd %.3f >= |R| %.3f' % (i + 1, sd, abs(r)))
    for i in range(len(rows) - 2):
        h = min(sds[i], sds[i + 1])
        edge = rows[i][1] - sag(rows[i][0], h) + sag(rows[i + 1][0], h)
        if not (edge >= 0): out.append('rows %d-%d: edge thickness %.3f' % (i + 1, i + 2, edge))
    return out


def main():
    out = {}
    for key in DESIGNS:
        rows, sds, rep, prob = check_infinite(key)
        out[key] = {'rows': [[r if math.isfinite(r) else None, t, g, sd, f] for (r, t, g, f), sd in zip(rows, sds)],
                    'report': rep}
        print(key, json.dumps(rep), prob)
    rows, sds, rep, prob = check_uv()
    out['uv-projection'] = {'rows': [[r if math.isfinite(r) else None, t, g, sd, f] for (r, t, g, f), sd in zip(rows, sds)],
                            'report': rep}
    print('uv-projection', len(rows) + 1, 'rows', json.dumps(rep), prob)
    if len(sys.argv) > 1:
        json.dump(out, open(sys.argv[1], 'w'), indent=1)


if __name__ == '__main__':
    main()
