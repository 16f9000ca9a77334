#!/usr/bin/env python3
# An independent model of the element pipeline in 32-bit float steps, used to
# derive the exact hashes and cells that the core tests compare against.
# Run it to print them: python3 tests/core/reference_model.py
# With --check FOLDER it exits 1 unless every hash it computes appears in the
# tests (*.cpp) of FOLDER: CTest runs it so, and a change to the pipeline
# that moves a hash must then change the model too.
import glob, os, struct, math, sys
from functools import lru_cache
def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]
SQRT2F = f32(math.sqrt(2))
def set_map(side, src):
    ms = math.ceil(side * SQRT2F)
    m = [0.0]*(ms*ms)
    off = (ms - side)//2
    for j in range(side):
        for i in range(side):
            m[(i+off) + ms*(j+off)] = src[i + side*j]
    return ms, m
def simple_spot(side):
    out=[0.0]*(side*side)
    for y in range(side):
        for x in range(side):
            u=f32(x/(side-1)); dx=f32(0.5-u)
            v=f32(y/(side-1)); dy=f32(0.5-v)
            r=math.sqrt(dx*dx+dy*dy)
            c=f32(1-r/0.5)
            out[x+side*y]= c if c>=0 else 0.0
    return out
def reverse_spot(side):
    out=[0.0]*(side*side)
    k1=f32(2.222222); k2=f32(0.55); lim=f32(0.45)
    for y in range(side):
        for x in range(side):
            u=f32(x/(side-1)); dx=f32(0.5-u)
            v=f32(y/(side-1)); dy=f32(0.5-v)
            r=f32(math.sqrt(dx*dx+dy*dy))
            out[x+side*y]=0.0 if r>=lim else f32(math.sqrt(r*k1)*k2+0.25)
    return out
def pentagon(side):
    out=[0.0]*(side*side)
    half=side//2
    k=int(side*f32(0.45)); rest=side-k
    step1=f32(side/k); w=1.0
    for y in range(k):
        c=int(w); start=half-int(c/2)
        for i in range(start,start+c): out[i+side*y]=1.0
        w=f32(w+step1)
    w=float(side); step2=f32(rest/(side*f32(0.85)))
    for y in range(k,side):
        c=int(w); start=half-int(c/2)
        for i in range(start,start+c): out[i+side*y]=1.0
        w=f32(w-step2)
    return out
def halo(side, inner, outer):
    out=[0.0]*(side*side)
    h=side//2
    scale=f32(1/math.sqrt(2*h*h))
    ring=f32(0.5*inner); hw=f32(f32(0.5*outer)-ring)
    for y in range(side):
        for x in range(side):
            d=math.sqrt((x-h)**2+(y-h)**2)
            rn=f32(d*scale); e=f32(abs(rn-ring))
            out[x+side*y]=0.0 if e>=hw else f32(1-e/hw)
    return out
def bilinear(m, cols, rows, x, y):
    fx=math.floor(x); x0=int(fx); tx=x-fx
    x1 = x0 if x0+1==cols else x0+1
    fy=math.floor(y); y0=int(fy); ty=y-fy
    y1 = y0 if y0+1==rows else y0+1
    w00=m[x0+cols*y0]; w10=m[x1+cols*y0]; w01=m[x0+cols*y1]; w11=m[x1+cols*y1]
    top=f32(w00+(w10-w00)*tx); bot=f32(w01+(w11-w01)*tx)
    return top+(bot-top)*ty
def resample(src, sc, sr, cols, rows):
    out=[0.0]*(max(cols,0)*max(rows,0))
    if cols<=0 or rows<=0: return out
    sx=f32(sc/cols); sy=f32(sr/rows); hx=f32(0.5*sx); hy=f32(0.5*sy)
    for r in range(rows):
        y=f32(r*sy); y2=f32(y+hy)
        for k in range(cols):
            x=f32(k*sx); x2=f32(x+hx)
            s1=f32(bilinear(src,sc,sr,x,y)); s=f32(s1+bilinear(src,sc,sr,x2,y2))
            s=f32(s+bilinear(src,sc,sr,x2,y)); s=f32(s+bilinear(src,sc,sr,x,y2))
            out[k+cols*r]=f32(0.25*s)
    return out
def pad(src, sc, sr, cols, rows):
    out=[0.0]*(cols*rows)
    if sc<=0 or sr<=0: return out
    ox=(cols-sc)//2; oy=(rows-sr)//2
    for j in range(sr):
        for i in range(sc):
            out[(i+ox)+cols*(j+oy)]=src[i+sc*j]
    return out
def rotate(m, n, angle):
    half=n//2
    s=f32(math.sin(-angle)); c=f32(math.cos(-angle))
    t=[0.0]*(n*n)
    for r in range(n):
        for k in range(n):
            dx=k-half; dy=r-half
            u=f32(dx*c-dy*s); v=f32(dy*c+dx*s)
            sx=f32(half+u); sy=f32(half+v)
            if 0<=sx<n and 0<=sy<n:
                t[k+n*r]=f32(bilinear(m,n,n,sx,sy))
    return t
def round_half_down(v):
    f=math.floor(v); fr=f32(v-f)
    return int(math.ceil(v)) if fr>0.5 else int(f)
def draw_size(size, aspect):
    w=size
    try:
        q=f32(w/aspect) if aspect!=0 else float('inf')
    except OverflowError:
        q=float('inf')
    if math.isnan(q) or math.isinf(q) or q>=2**31 or q< -2**31: h=2
    else:
        h=round_half_down(q)
        if h<2: h=2
    n = w if w>h else h
    return w,h,n
def screen(a,b):
    return 255-((255-a)*(255-b)+254)//255
def tint(ch, v):
    t=ch*v
    if not (t>0): return 0
    if t>=255: return 255
    return int(t)
class Flare:
    def __init__(s, side, src):
        s.ms, s.map = set_map(side, src)
        s.aspect=1.0; s.rotation=0.0; s.size=10; s.color=(0.0,0.0,0.0)
def draw(fl, img, x, y, W, H):
    w,h,n=draw_size(fl.size, fl.aspect)
    rm=resample(fl.map, fl.ms, fl.ms, w, h)
    sq=pad(rm, w, h, n, n)
    if fl.rotation!=0: sq=rotate(sq, n, fl.rotation)
    left=x-n//2; top=y-n//2
    red,green,blue=fl.color
    for i in range(n):
        py=top+i
        if py<0 or py>=H: continue
        for j in range(n):
            px=left+j
            if px<0 or px>=W: continue
            v=f32(sq[j+n*i]*255)
            p=3*(px+W*py)
            img[p+2]=screen(img[p+2], tint(red,v))
            img[p+1]=screen(img[p+1], tint(green,v))
            img[p+0]=screen(img[p+0], tint(blue,v))
def fnv(img):
    h=0xcbf29ce484222325
    for b in img:
        h^=b; h=(h*0x100000001b3)&0xffffffffffffffff
    return h
def builtins():
    return {'simplespot':Flare(100,simple_spot(100)),'reversespot':Flare(100,reverse_spot(100)),
            'pentagonspot':Flare(100,pentagon(100)),'thinhalo':Flare(150,halo(150,f32(0.9),f32(0.95)))}

def pattern(W,H):
    img=bytearray(W*H*3)
    for y in range(H):
        for x in range(W):
            for c in range(3): img[3*(x+W*y)+c]=(x*7+y*13+c*50)%256
    return img
K=f32(0.017453292); HP=f32(math.pi/2); P01=f32(0.01)
# The interpreter's geometry for a list of already parsed commands.
def run(cmds, img, W, H, lx, ly):
    cx=W//2; cy=H//2
    lX=f32(W*lx); lY=f32(H*ly)
    st=dict(lm=0,lxx=0.0,lyy=0.0,rm=0,rot=0.0,col=[1.0,1.0,1.0],asp=1.0,size=10)
    br=1.0
    for c in cmds:
        k=c[0]
        if k=='bright': br=c[1]
        elif k=='rot': st['rm']=1 if c[1]=='axis' else 0; st['rot']=f32(c[2]*K) if len(c)>2 else st['rot']
        elif k=='color': st['col']=[f32(v) for v in c[1:]]
        elif k=='aspect': st['asp']=f32(c[1])
        elif k=='size': st['size']=c[1]
        elif k=='axis': st['lm']=1; st['lxx']=f32(c[1])
        elif k=='abs': st['lm']=0; st['lxx']=f32(c[1]); st['lyy']=f32(c[2])
        elif k=='draw':
            fl=B[c[1]]
            if st['lm']==0:
                x=int(W*st['lxx']); y=int(H*st['lyy'])
            else:
                mx=f32(2*cx-lX); my=f32(2*cy-lY); t=st['lxx']
                x=int((mx-lX)*t+lX); y=int((my-lY)*t+lY)
            if st['rm']==0: ang=st['rot']
            else:
                if int(lX)==cx and int(lY)==cy: base=0.0
                else: base=f32(HP-math.atan2(f32(cy-lY),f32(lX-cx)))
                ang=f32(st['rot']+base)
            tint=[min(1.0,f32(v*br)) for v in st['col']]
            ps=int(st['size']*P01*W)
            fl.rotation=ang; fl.aspect=st['asp']; fl.color=tuple(tint); fl.size=ps
            draw(fl,img,x,y,W,H)
    return img

# The same draw computing only the cells that land inside the image, for
# elements far too large to build whole.
def draw_lazy(fl, img, x, y, W, H):
    w,h,n=draw_size(fl.size, fl.aspect)
    sc=sr=fl.ms; src=fl.map
    sx_=f32(sc/w); sy_=f32(sr/h); hx=f32(0.5*sx_); hy=f32(0.5*sy_)
    @lru_cache(maxsize=None)
    def rcell(k,r):
        yy=f32(r*sy_); y2=f32(yy+hy); xx=f32(k*sx_); x2=f32(xx+hx)
        s1=f32(bilinear(src,sc,sr,xx,yy)); s=f32(s1+bilinear(src,sc,sr,x2,y2))
        s=f32(s+bilinear(src,sc,sr,x2,yy)); s=f32(s+bilinear(src,sc,sr,xx,y2))
        return f32(0.25*s)
    ox=(n-w)//2; oy=(n-h)//2
    def sq(j,i):
        k=j-ox; r=i-oy
        if 0<=k<w and 0<=r<h: return rcell(k,r)
        return 0.0
    half=n//2
    if fl.rotation!=0:
        s=f32(math.sin(-fl.rotation)); c=f32(math.cos(-fl.rotation))
    def cell(j,i):
        if fl.rotation==0: return sq(j,i)
        dx=j-half; dy=i-half
        u=f32(dx*c-dy*s); v=f32(dy*c+dx*s)
        sxx=f32(half+u); syy=f32(half+v)
        if not (0<=sxx<n and 0<=syy<n): return 0.0
        fx=math.floor(sxx); x0=int(fx); tx=sxx-fx; x1=x0 if x0+1==n else x0+1
        fy=math.floor(syy); y0=int(fy); ty=syy-fy; y1=y0 if y0+1==n else y0+1
        top=f32(sq(x0,y0)+(sq(x1,y0)-sq(x0,y0))*tx); bot=f32(sq(x0,y1)+(sq(x1,y1)-sq(x0,y1))*tx)
        return f32(top+(bot-top)*ty)
    left=x-n//2; top_=y-n//2
    red,green,blue=fl.color
    for py in range(max(0,top_),min(H,top_+n)):
        i=py-top_
        for px in range(max(0,left),min(W,left+n)):
            j=px-left
            v=f32(cell(j,i)*255); p=3*(px+W*py)
            img[p+2]=screen(img[p+2], tint(red,v)); img[p+1]=screen(img[p+1], tint(green,v)); img[p+0]=screen(img[p+0], tint(blue,v))

def main():
    global B
    results = []
    def report(label, value):
        results.append((label, value))
        print(label, hex(value))
    B = builtins()
    img = bytearray(640 * 480 * 3)
    run([('axis', 1), ('size', 20), ('draw', 'simplespot')], img, 640, 480, f32(0.25), f32(0.25))
    report('overview', fnv(img))
    img = pattern(64, 48)
    for name, size, asp, rot, col, x, y in [
            ('simplespot', 45, 0.7, -2.5, (0.9, -0.3, 0.6), 5, 37),
            ('pentagonspot', 30, 3.0, 1.0, (1, 1, 1), 60, 2),
            ('thinhalo', 70, 1.0, 0.0, (0.5, 0.7, 1), 32, 24)]:
        fl = B[name]; fl.size = size; fl.aspect = f32(asp); fl.rotation = f32(rot)
        fl.color = tuple(f32(c) for c in col)
        draw(fl, img, x, y, 64, 48)
        report('pattern scene ' + name, fnv(img))
    img = pattern(320, 240)
    run([('bright', f32(0.8)), ('color', 1, 0.6, 0.3), ('rot', 'axis', 15), ('axis', 0.2), ('size', 30),
         ('draw', 'simplespot'), ('aspect', 2), ('axis', 0.8), ('draw', 'pentagonspot'), ('aspect', 0.5),
         ('rot', 'abs', -40), ('size', 25), ('abs', 0.1, 0.9), ('draw', 'thinhalo'), ('color', 0.2, 0.9, 1),
         ('aspect', 1), ('size', 12), ('axis', 1.3), ('draw', 'reversespot'), ('rot', 'axis'),
         ('bright', f32(1.5)), ('size', 40), ('abs', 0.97, 0.05), ('draw', 'simplespot')],
        img, 320, 240, f32(0.7), f32(0.3))
    report('axis scene', fnv(img))
    for name, size, asp, rot, x, y, col in [
            ('simplespot', 60000, 1.0, 0.2, 20 - 18000, 15, (1, 0.8, 0.5)),
            ('pentagonspot', 100000, 1.5, 0.0, 20, 15 + 23475, (1, 1, 1)),
            ('thinhalo', 70001, 0.9, -3.0, 20, 15 - 17400, (0.7, 1, 1))]:
        img = pattern(40, 30)
        fl = B[name]; fl.size = size; fl.aspect = f32(asp); fl.rotation = f32(rot)
        fl.color = tuple(f32(c) for c in col)
        draw_lazy(fl, img, x, y, 40, 30)
        report('huge ' + name, fnv(img))
    return results

def check(folder):
    sources = ''
    for path in sorted(glob.glob(os.path.join(folder, '*.cpp'))):
        with open(path) as f:
            sources += f.read().lower()
    missing = [label for label, value in main() if '0x%016x' % value not in sources]
    for label in missing:
        print('not in the tests of %s: %s' % (folder, label))
    return 1 if missing else 0

if __name__ == '__main__':
    if len(sys.argv) == 3 and sys.argv[1] == '--check':
        sys.exit(check(sys.argv[2]))
    main()
