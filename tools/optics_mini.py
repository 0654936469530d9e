"""Small sequential tracer for checking the example designs: Sellmeier
indices from the shipped glass files, a paraxial y-nu trace and a real
vector ray trace through spheres and conics."""
import math, os, glob, yaml

GLASS_DIRS = [os.path.join(os.path.dirname(__file__), '..', 'database', 'glass')]
CUSTOM = {
    'Germanium': (15.024, 0, 0, 1e-6, 1, 1), 'ZnSe': (4.774, 0, 0, 1e-6, 1, 1),
    'N-CAF2': (0.5675888, 0.4710914, 3.8484723, 0.002526437, 0.010078343, 1200.554),
    'SiO2_248nm': (0.6961663, 0.4079426, 0.8974794, 0.004679, 0.013512, 97.934),
}
_cache = {}

def _formula(name):
    if name in _cache: return _cache[name]
    f = None
    if name in CUSTOM:
        b1, b2, b3, c1, c2, c3 = CUSTOM[name]
        f = lambda l: math.sqrt(1 + b1*l*l/(l*l-c1) + b2*l*l/(l*l-c2) + b3*l*l/(l*l-c3))
    else:
        for d in GLASS_DIRS:
            hits = sorted(glob.glob(os.path.join(d, '*', name + '.yml')))
            hits.sort(key=lambda p: 0 if '/schott/' in p else 1)
            if hits:
                data = yaml.safe_load(open(hits[0]))
                for ent in data['DATA']:
                    t = ent['type']
                    if t.startswith('formula'):
                        c = [float(x) for x in str(ent['coefficients']).split()]
                        if t == 'formula 2':
                            def f(l, c=c):
                                s = 1 + c[0]
                                for i in range(1, len(c), 2): s += c[i]*l*l/(l*l - c[i+1])
                                return math.sqrt(s)
                        elif t == 'formula 3':
                            def f(l, c=c):
                                s = c[0]
                                for i in range(1, len(c), 2): s += c[i]*l**c[i+1]
                                return math.sqrt(s)
                        break
                if f: break
    if f is None: raise KeyError(name)
    _cache[name] = f
    return f

def index(glass, wl_um):
    if not glass: return 1.0
    return _formula(glass)(wl_um)

class Surf:
    def __init__(self, r, t, glass='', sd=10, k=0.0, stop=False):
        self.c = 0.0 if (r is None or math.isinf(r)) else 1.0/r
        self.r = r; self.t = t; self.glass = glass; self.sd = sd; self.k = k; self.stop = stop

def paraxial(surfs, wl):
    """Marginal ray from infinity (y=1): efl, bfl (from last surface)."""
    y, u, n = 1.0, 0.0, 1.0
    for i, s in enumerate(surfs):
        n2 = index(s.glass, wl)
        u = (n*u - y*s.c*(n2 - n))/n2
        n = n2
        if i < len(surfs) - 1: y = y + u*s.t
    efl = -1.0/u
    bfl = -y/u
    return efl, bfl

def paraxial_finite(surfs, wl, obj_dist, na):
    y, u, n = 0.0, na, 1.0
    y = u*obj_dist
    mags = []
    for i, s in enumerate(surfs):
        n2 = index(s.glass, wl)
        u = (n*u - y*s.c*(n2 - n))/n2
        n = n2
        if i < len(surfs) - 1: y = y + u*s.t
    return y, u

def trace(surfs, wl, pos, d, n0=1.0, rec=None):
    """Real ray from pos (on plane z=0 of the first surface or before) with
    unit direction d. Returns image (x,y) at the last surface or None."""
    x, y, z = pos; l, m, nn = d; n = n0; zv = 0.0
    for i, s in enumerate(surfs):
        # move to vertex plane
        tt = (zv - z)/nn
        x += l*tt; y += m*tt; z = zv
        c, k = s.c, s.k
        if c != 0.0:
            # intersection with conic sag: solve along ray from vertex plane
            A = c*(1 + k*nn*nn + 0.0)  # general form below
            # F = c(x^2+y^2+(1+k)z'^2) - 2z' = 0
            zp = 0.0
            a = c*(l*l + m*m + (1 + k)*nn*nn)
            b = 2*(c*(x*l + y*m) - nn)
            cc = c*(x*x + y*y)
            if abs(a) < 1e-15: tt = -cc/b
            else:
                disc = b*b - 4*a*cc
                if disc < 0: return None
                tt = (-b - math.copysign(math.sqrt(disc), b))/(2*a)
                t2 = cc/(a*tt) if tt != 0 else 0
                cand = [v for v in (tt, t2)]
                tt = min(cand, key=abs)
            x += l*tt; y += m*tt; z += nn*tt
            zp = z - zv
            gx, gy, gz = -c*x, -c*y, 1 - (1 + k)*c*zp
        else:
            gx, gy, gz = 0.0, 0.0, 1.0
        if rec is not None: rec[i] = max(rec[i], math.hypot(x, y))
        # the stop and the image never clip; other surfaces clip beyond sd + 0.001
        if not s.stop and i < len(surfs) - 1 and x*x + y*y > (s.sd + 0.001)**2: return None
        if i == len(surfs) - 1: return (x, y)
        g = math.sqrt(gx*gx + gy*gy + gz*gz); gx /= g; gy /= g; gz /= g
        n2 = index(s.glass, wl)
        cosi = l*gx + m*gy + nn*gz
        mu = n/n2
        k2 = 1 - mu*mu*(1 - cosi*cosi)
        if k2 < 0: return None
        cost = math.sqrt(k2)
        f = cost - mu*cosi if cosi >= 0 else -cost - mu*cosi
        l, m, nn = mu*l + f*gx, mu*m + f*gy, mu*nn + f*gz
        n = n2
        zv += s.t
    return None

def pupil_grid(rings=6):
    pts = [(0.0, 0.0)]
    for k in range(1, rings + 1):
        for i in range(6*k):
            a = 2*math.pi*i/(6*k); pts.append((k/rings*math.cos(a), k/rings*math.sin(a)))
    return pts

def entrance_pupil(surfs, wl):
    """Entrance pupil position (z from first vertex) and radius, by paraxial
    trace from the stop centre backwards (done via chief-ray aim search)."""
    istop = next((i for i, s in enumerate(surfs) if s.stop), 0)
    if istop == 0: return 0.0, surfs[0].sd
    # find z_ep: ray with small angle u0 that hits stop centre: y(z=0) = -u0*z_ep
    def stop_h(y0, u0):
        y, u, n = y0, u0, 1.0
        for i, s in enumerate(surfs):
            if i == istop: return y
            n2 = index(s.glass, wl); u = (n*u - y*s.c*(n2 - n))/n2; n = n2; y += u*s.t
    hy = stop_h(1.0, 0.0); hu = stop_h(0.0, 1.0)
    zep = hu/hy  # y0 = -zep*u0... y_stop = y0*hy + u0*hu = 0 -> y0 = -u0*hu/hy, y0 = -u0*zep with zep = hu/hy
    epr = surfs[istop].sd/abs(hy)
    return zep, epr

def spot_infinite(surfs, wls, field_deg, epr=None, rings=6, zep=None, rec=None, aimed=True):
    wl0 = wls[len(wls)//2] if len(wls) == 3 else wls[0]
    z0, r0 = entrance_pupil(surfs, wl0)
    if not aimed: z0 = 0.0
    if epr is None: epr = r0
    th = math.radians(field_deg)
    d = (0.0, math.sin(th), math.cos(th))
    pts = []
    lost = 0
    for wl in wls:
        for (px, py) in pupil_grid(rings):
            # start on the entrance-pupil plane at z0 then move back to z=-100
            sx, sy, sz = px*epr, py*epr + z0*math.tan(th), 0.0
            # point on EP plane (z=z0): (px*epr, py*epr); ray direction d
            ex, ey = px*epr, py*epr
            sx = ex; sy = ey - z0*math.tan(th); sz = 0.0
            sy0 = sy - 50*d[1]/d[2]; sz0 = -50.0
            p = trace(surfs, wl, (sx, sy0, sz0), d, rec=rec)
            if p is None: lost += 1
            else: pts.append(p)
    return pts, lost

def rms(pts):
    if not pts: return float('nan')
    cx = sum(p[0] for p in pts)/len(pts); cy = sum(p[1] for p in pts)/len(pts)
    return math.sqrt(sum((p[0]-cx)**2 + (p[1]-cy)**2 for p in pts)/len(pts))

def nelder_mead(f, x0, step, iters=2000, tol=1e-12):
    n = len(x0)
    pts = [list(x0)]
    for i in range(n):
        p = list(x0); p[i] += step[i]; pts.append(p)
    vals = [f(p) for p in pts]
    for it in range(iters):
        order = sorted(range(n + 1), key=lambda i: vals[i])
        pts = [pts[i] for i in order]; vals = [vals[i] for i in order]
        if abs(vals[-1] - vals[0]) < tol: break
        cen = [sum(p[j] for p in pts[:-1])/n for j in range(n)]
        xr = [cen[j] + (cen[j] - pts[-1][j]) for j in range(n)]; fr = f(xr)
        if fr < vals[0]:
            xe = [cen[j] + 2*(cen[j] - pts[-1][j]) for j in range(n)]; fe = f(xe)
            if fe < fr: pts[-1], vals[-1] = xe, fe
            else: pts[-1], vals[-1] = xr, fr
        elif fr < vals[-2]: pts[-1], vals[-1] = xr, fr
        else:
            xc = [cen[j] + 0.5*(pts[-1][j] - cen[j]) for j in range(n)]; fc = f(xc)
            if fc < vals[-1]: pts[-1], vals[-1] = xc, fc
            else:
                for i in range(1, n + 1):
                    pts[i] = [pts[0][j] + 0.5*(pts[i][j] - pts[0][j]) for j in range(n)]
                    vals[i] = f(pts[i])
    return pts[0], vals[0]
