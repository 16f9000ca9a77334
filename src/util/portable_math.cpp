// Sine, cosine and arc tangent from IEEE double +, -, *, / alone, so that every
// build gives the same bits. Intermediate values are double-doubles (an
// unevaluated sum hi + lo carrying about 106 bits), products are split by
// Dekker's method rather than a fused multiply-add, and the final hi is the
// correctly rounded double of that sum: the results are correctly rounded but
// for cases closer to a rounding boundary than about 2^-100 relative.
//
// The constants were generated offline with exact integer arithmetic (pi by
// Machin's formula, atan(i/64) by Euler's series) and rounded into hi + lo
// pairs; hexadecimal literals keep them exact.
#include "util/portable_math.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace flare {

namespace {

struct DD {
    double hi;
    double lo;
};

// Error-free transformations and double-double operations. Each line is one
// rounded operation; nothing here may be contracted or reassociated.
inline DD twoSum(double a, double b) {
    double s = a + b;
    double bb = s - a;
    double err = (a - (s - bb)) + (b - bb);
    return {s, err};
}

// Requires |a| >= |b| (or a == 0).
inline DD fastTwoSum(double a, double b) {
    double s = a + b;
    double err = b - (s - a);
    return {s, err};
}

inline void split(double a, double& hi, double& lo) {
    // 2^27 + 1: hi receives the upper 26 bits, lo the rest, both exact.
    double c = 134217729.0 * a;
    hi = c - (c - a);
    lo = a - hi;
}

inline DD twoProd(double a, double b) {
    double p = a * b;
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    double err = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
    return {p, err};
}

inline DD mul(DD a, DD b) {
    DD p = twoProd(a.hi, b.hi);
    double cross = a.hi * b.lo + a.lo * b.hi;
    return fastTwoSum(p.hi, p.lo + cross);
}

inline DD add(DD a, DD b) {
    DD s = twoSum(a.hi, b.hi);
    DD t = twoSum(a.lo, b.lo);
    s = fastTwoSum(s.hi, s.lo + t.hi);
    return fastTwoSum(s.hi, s.lo + t.lo);
}

inline DD neg(DD a) { return {-a.hi, -a.lo}; }

inline DD div(DD a, DD b) {
    double q1 = a.hi / b.hi;
    DD p = twoProd(q1, b.hi);
    p.lo = p.lo + q1 * b.lo;
    DD r = twoSum(a.hi, -p.hi);
    r.lo = r.lo - p.lo + a.lo;
    double q2 = (r.hi + r.lo) / b.hi;
    return fastTwoSum(q1, q2);
}

// Evaluates sum c[n] z^n for n < count by Horner's rule. The terms from
// index `exact` upwards are small enough that plain doubles carry them to
// well below 2^-100 of the total; the leading ones need double-doubles. Every
// series here has |z * (sum of the later terms)| < |c[n]|, so the partial
// sums never cancel and a cheaper addition is exact enough.
template <int count, int exact>
inline DD poly(DD z, const DD* c) {
    double tail = c[count - 1].hi;
    for (int n = count - 2; n >= exact; --n) tail = tail * z.hi + c[n].hi;
    double zh, zl;
    split(z.hi, zh, zl);
    DD acc = {tail, 0.0};
    for (int n = exact - 1; n >= 0; --n) {
        double p = acc.hi * z.hi;
        double ah, al;
        split(acc.hi, ah, al);
        double err = ((ah * zh - p) + ah * zl + al * zh) + al * zl;
        err = err + (acc.hi * z.lo + acc.lo * z.hi);
        DD s = fastTwoSum(c[n].hi, p);
        acc = fastTwoSum(s.hi, (s.lo + err) + c[n].lo);
    }
    return acc;
}

constexpr DD kPiOver2 = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};
constexpr DD kPi = {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53};
constexpr double kPiOver4Rounded = 0x1.921fb54442d18p-1;
constexpr double k3PiOver4Rounded = 0x1.2d97c7f3321d2p+1;

// 2/pi, 32 bits a word, most significant first.
constexpr uint32_t kTwoOverPi[] = {
    0xa2f9836e, 0x4e441529, 0xfc2757d1, 0xf534ddc0, 0xdb629599, 0x3c439041,
    0xfe5163ab, 0xdebbc561, 0xb7246e3a, 0x424dd2e0, 0x06492eea, 0x09d1921c,
    0xfe1deb1c, 0xb129a73e, 0xe88235f5, 0x2ebb4484, 0xe99c7026, 0xb45f7e41,
    0x3991d639, 0x835339f4, 0x9c845f8b, 0xbdf9283b, 0x1ff897ff, 0xde05980f,
    0xef2f118b, 0x5a0a6d1f, 0x6d367ecf, 0x27cb09b7, 0x4f463f66, 0x9e5fea2d,
    0x7527bac7, 0xebe5f17b, 0x3d0739f7, 0x8a5292ea, 0x6bfb5fb1, 0x1f8d5d08,
    0x56033046, 0xfc7b6bab, 0xf0cfbc20, 0x9af4361d, 0xa9e39161, 0x5ee61b08,
    0x6599855f, 0x14a06840, 0x8dffd880, 0x4d732731, 0x06061556, 0xca73a8c9,
};
// 1/(2n+1)!, 1/(2n)! and 1/(2n+1) with alternating signs: Taylor series to
// well beyond 2^-106 for arguments up to 1/128.
constexpr DD kSinCoeffs[] = {
    {0x1.0000000000000p+0, 0.0},
    {-0x1.5555555555555p-3, -0x1.5555555555555p-57},
    {0x1.1111111111111p-7, 0x1.1111111111111p-63},
    {-0x1.a01a01a01a01ap-13, -0x1.a01a01a01a01ap-73},
    {0x1.71de3a556c734p-19, -0x1.c154f8ddc6c00p-73},
    {-0x1.ae64567f544e4p-26, 0x1.c062e06d1f209p-80},
};
constexpr DD kCosCoeffs[] = {
    {0x1.0000000000000p+0, 0.0},
    {-0x1.0000000000000p-1, 0.0},
    {0x1.5555555555555p-5, 0x1.5555555555555p-59},
    {-0x1.6c16c16c16c17p-10, 0x1.f49f49f49f49fp-65},
    {0x1.a01a01a01a01ap-16, 0x1.a01a01a01a01ap-76},
    {-0x1.27e4fb7789f5cp-22, -0x1.cbbc05b4fa99ap-76},
};
constexpr DD kAtanCoeffs[] = {
    {0x1.0000000000000p+0, 0.0},
    {-0x1.5555555555555p-2, -0x1.5555555555555p-56},
    {0x1.999999999999ap-3, -0x1.999999999999ap-57},
    {-0x1.2492492492492p-3, -0x1.2492492492492p-57},
    {0x1.c71c71c71c71cp-4, 0x1.c71c71c71c71cp-58},
    {-0x1.745d1745d1746p-4, 0x1.745d1745d1746p-59},
    {0x1.3b13b13b13b14p-4, -0x1.3b13b13b13b14p-58},
    {-0x1.1111111111111p-4, -0x1.1111111111111p-60},
};
// sin(i / 64) and cos(i / 64)
constexpr DD kSinTable[] = {
    {0.0, 0.0},
    {0x1.fffaaaaeeeed5p-7, -0x1.2ab639a9f0776p-63},
    {0x1.ffeaaaeeee86fp-6, -0x1.cd406fb224ae2p-60},
    {0x1.7fdc01032fba9p-5, -0x1.599bdf46e997ap-59},
    {0x1.ffaaaeeed4edbp-5, -0x1.2d16d32684b69p-59},
    {0x1.3facb12d1755bp-4, -0x1.921915299468bp-58},
    {0x1.7f701032550e4p-4, 0x1.afc2d1800501ap-60},
    {0x1.bf1b78568391dp-4, 0x1.e91841dea4cc8p-58},
    {0x1.feaaeee86ee36p-4, -0x1.afcb2bcc6f03bp-59},
    {0x1.1f0d3d7afceafp-3, -0x1.6ef95099769a5p-57},
    {0x1.3eb312c5d66cbp-3, 0x1.47d666b66cb91p-57},
    {0x1.5e44fcfa126f3p-3, -0x1.6f443063f89b6p-57},
    {0x1.7dc102fbaf2b5p-3, 0x1.5ab50e23c97c3p-59},
    {0x1.9d252d0cec312p-3, 0x1.9c43d80b1137dp-58},
    {0x1.bc6f84edc6199p-3, 0x1.9c1a56a7b0cabp-57},
    {0x1.db9e15fb5a5d0p-3, -0x1.32e20d6cc6fc2p-57},
    {0x1.faaeed4f31577p-3, -0x1.15d88508e32b8p-57},
    {0x1.0cd00cef36436p-2, -0x1.9fb0a0c93e2b4p-56},
    {0x1.1c37d64c6b876p-2, 0x1.46076fe0dcff4p-56},
    {0x1.2b8ddc43eb49fp-2, 0x1.1553899f2d807p-57},
    {0x1.3ad129769d3d8p-2, 0x1.03d550487839ap-63},
    {0x1.4a00c9b0f3d20p-2, 0x1.823ba6bb08eadp-56},
    {0x1.591bc9fa2f597p-2, 0x1.7c74bac3fe0cbp-57},
    {0x1.682138a38d7f7p-2, -0x1.d889202444aadp-56},
    {0x1.7710255764214p-2, -0x1.6ead7314bb6cep-57},
    {0x1.85e7a12826949p-2, 0x1.8a40e9b5face0p-56},
    {0x1.94a6be9f546c5p-2, -0x1.69ce13e683f58p-56},
    {0x1.a34c91cc50ccap-2, -0x1.a310e3b50cecdp-58},
    {0x1.b1d8305321617p-2, -0x1.ae242cb99f519p-56},
    {0x1.c048b17b140a3p-2, 0x1.19fe6757e9fa7p-57},
    {0x1.ce9d2e3d4a51fp-2, -0x1.2fc8a12dae298p-57},
    {0x1.dcd4c15329c9ap-2, 0x1.0d4c6e171fd9ap-56},
    {0x1.eaee8744b05f0p-2, -0x1.789b43c9b027dp-58},
    {0x1.f8e99e76abc97p-2, 0x1.9d950af2d00a3p-58},
    {0x1.0362939c69955p-1, -0x1.2d8cd78397b01p-55},
    {0x1.0a4021e9e1001p-1, -0x1.6f643a13914f6p-55},
    {0x1.110d0c4b69c3bp-1, 0x1.d918998809981p-55},
    {0x1.17c8e5f2eedb0p-1, 0x1.35e57102e2488p-57},
    {0x1.1e7343236574cp-1, 0x1.22a3fa4f41d5ap-56},
    {0x1.250bb93788bbbp-1, 0x1.ea3d02457bccep-56},
    {0x1.2b91dea88421ep-1, -0x1.fa371db216ab0p-55},
    {0x1.32054b148bc4fp-1, 0x1.f6b42095a135bp-55},
    {0x1.386597456282bp-1, -0x1.10fada93b07a8p-56},
    {0x1.3eb25d36cd53ap-1, -0x1.be570e1570fc0p-58},
    {0x1.44eb381cf386bp-1, -0x1.3ed6c1e6a5505p-55},
    {0x1.4b0fc46aab761p-1, 0x1.0da05738cc59cp-61},
    {0x1.511f9fd7b351cp-1, -0x1.5c0e861c48831p-55},
    {0x1.571a6966d59b3p-1, 0x1.c843b4d0fb197p-58},
    {0x1.5cffc16bf8f0dp-1, 0x1.96cb370eb578ap-55},
    {0x1.62cf49921ac79p-1, -0x1.edd9855b6241ap-55},
    {0x1.6888a4e134b2fp-1, -0x1.6b7d37644d5e6p-55},
    {0x1.6e2b77c40bde1p-1, -0x1.0e729857fad53p-56},
};
constexpr DD kCosTable[] = {
    {0x1.0000000000000p+0, 0.0},
    {0x1.fff000155549fp-1, 0x1.28a28a03a5ef3p-55},
    {0x1.ffc00155527d3p-1, -0x1.3b54492d89b5bp-55},
    {0x1.ff7006bfdf99fp-1, -0x1.8b3b560648d5fp-56},
    {0x1.ff0015549f4d3p-1, 0x1.328387b99426fp-55},
    {0x1.fe7034129ef6fp-1, -0x1.cbf4337c96f97p-57},
    {0x1.fdc06bf7e6b9bp-1, 0x1.31902b535f8dbp-55},
    {0x1.fcf0c800e99b1p-1, 0x1.ea3d786d186acp-57},
    {0x1.fc015527d5bd3p-1, 0x1.b68f35094efb8p-55},
    {0x1.faf22263c4bd3p-1, -0x1.52ace133a2769p-58},
    {0x1.f9c340a7cc428p-1, 0x1.c5b6b063b7462p-55},
    {0x1.f874c2e1eecf6p-1, -0x1.c6514e1332b16p-55},
    {0x1.f706bdf9ece1cp-1, -0x1.698c80c36dcb4p-55},
    {0x1.f57948cff6797p-1, 0x1.e3a0d3e03b1d4p-57},
    {0x1.f3cc7c3b3d16ep-1, -0x1.21a3ad28a3494p-57},
    {0x1.f20073086649fp-1, 0x1.b940416c1984bp-56},
    {0x1.f01549f7deea1p-1, 0x1.d3c1e99e5cafdp-55},
    {0x1.ee0b1fbc0f11cp-1, -0x1.bfd2380bbc3b1p-59},
    {0x1.ebe214f76efa8p-1, -0x1.02f9f12ba543ep-55},
    {0x1.e99a4c3a7cd83p-1, -0x1.2264b1bc53ce8p-55},
    {0x1.e733ea0193d40p-1, -0x1.6428b3546ce13p-55},
    {0x1.e4af14b2a449cp-1, -0x1.68ca02e8a6833p-55},
    {0x1.e20bf49acd6c1p-1, -0x1.660aec7ef636bp-58},
    {0x1.df4ab3ebd875ep-1, -0x1.e2d8a7e6736c4p-55},
    {0x1.dc6b7eb995912p-1, 0x1.4b364776dcd35p-58},
    {0x1.d96e82f71a9dcp-1, 0x1.ff61bd5d2039dp-55},
    {0x1.d653f073e4040p-1, -0x1.76236434bec37p-55},
    {0x1.d31bf8d8d7c06p-1, 0x1.e60dd3089cbddp-56},
    {0x1.cfc6cfa52ad9fp-1, 0x1.8b5b5508f2a0dp-55},
    {0x1.cc54aa2b2972ep-1, 0x1.4ee162ba83a98p-57},
    {0x1.c8c5bf8ce1a84p-1, 0x1.ab3d1a1590123p-56},
    {0x1.c51a48b8b175ep-1, -0x1.1bbb43b9aa880p-57},
    {0x1.c1528065b7d50p-1, -0x1.892111312e828p-55},
    {0x1.bd6ea310294f5p-1, 0x1.31bbcc88c109dp-56},
    {0x1.b96eeef58840ep-1, 0x1.45a3cc78fade0p-58},
    {0x1.b553a410c104ep-1, 0x1.8ff7947027a15p-58},
    {0x1.b11d04162a4c6p-1, 0x1.1dd561efbc0c2p-56},
    {0x1.accb526f69de5p-1, 0x1.8fb6a8dd6b6ccp-55},
    {0x1.a85ed4373e02dp-1, 0x1.9be06385ec792p-57},
    {0x1.a3d7d0352bdcfp-1, -0x1.68dbaeca19669p-55},
    {0x1.9f368ed912f85p-1, -0x1.1d200c5791606p-55},
    {0x1.9a7b5a36a6514p-1, 0x1.722cfcc9fa7a9p-55},
    {0x1.95a67e00cb1fdp-1, -0x1.0befda21f862dp-55},
    {0x1.90b84784ddaf7p-1, -0x1.0feb10ab93b87p-56},
    {0x1.8bb105a5dc900p-1, 0x1.863e03e9474c1p-55},
    {0x1.869108d77a6c6p-1, 0x1.338ffe2bfe9ddp-56},
    {0x1.8158a31916d5dp-1, -0x1.de8b90b8228dep-57},
    {0x1.7c0827f09e54fp-1, -0x1.c73d6d72aee68p-57},
    {0x1.769fec655211fp-1, -0x1.827d5cf8c68c5p-57},
    {0x1.712046fa77678p-1, 0x1.425b0a5029c81p-55},
    {0x1.6b898fa9efb5dp-1, 0x1.15ac786ccf4b2p-56},
    {0x1.65dc1fdeb8cbap-1, -0x1.97c1b47337c77p-58},
};
// atan(i / 64)
constexpr DD kAtanTable[] = {
    {0.0, 0.0},
    {0x1.fff555bbb729bp-7, -0x1.220c39d4dff50p-61},
    {0x1.ffd55bba97625p-6, -0x1.5ec431444912cp-60},
    {0x1.7fb818430da2ap-5, -0x1.86ef8f794f105p-63},
    {0x1.ff55bb72cfdeap-5, -0x1.c934d86d23f1dp-60},
    {0x1.3f59f0e7c559dp-4, 0x1.ac4ce285df847p-58},
    {0x1.7ee182602f10fp-4, -0x1.cfb654c0c3d98p-58},
    {0x1.be39ebe6f07c3p-4, 0x1.f7b8f29a05987p-58},
    {0x1.fd5ba9aac2f6ep-4, -0x1.cd37686760c17p-59},
    {0x1.1e1fafb043727p-3, -0x1.b485914dacf8cp-59},
    {0x1.3d6eee8c6626cp-3, 0x1.61a3b0ce9281bp-57},
    {0x1.5c9811e3ec26ap-3, -0x1.054ab2c010f3dp-58},
    {0x1.7b97b4bce5b02p-3, 0x1.347b0b4f881cap-58},
    {0x1.9a6a8e96c8626p-3, 0x1.cf601e7b4348ep-59},
    {0x1.b90d7529260a2p-3, 0x1.17b10d2e0e5abp-61},
    {0x1.d77d5df205736p-3, 0x1.c648d1534597ep-57},
    {0x1.f5b75f92c80ddp-3, 0x1.8ab6e3cf7afbdp-57},
    {0x1.09dc597d86362p-2, 0x1.62e47390cb865p-56},
    {0x1.18bf5a30bf178p-2, 0x1.30ca4748b1bf9p-57},
    {0x1.278372057ef46p-2, -0x1.077cdd36dfc81p-56},
    {0x1.362773707ebccp-2, -0x1.963a544b672d8p-57},
    {0x1.44aa436c2af0ap-2, -0x1.5d5e43c55b3bap-56},
    {0x1.530ad9951cd4ap-2, -0x1.2566480884082p-57},
    {0x1.614840309cfe2p-2, -0x1.a725715711f00p-56},
    {0x1.6f61941e4def1p-2, -0x1.c63aae6f6e918p-56},
    {0x1.7d5604b63b3f7p-2, 0x1.69c885c2b249ap-56},
    {0x1.8b24d394a1b25p-2, 0x1.b6d0ba3748fa8p-56},
    {0x1.98cd5454d6b18p-2, 0x1.9e6c988fd0a77p-56},
    {0x1.a64eec3cc23fdp-2, -0x1.24dec1b50b7ffp-56},
    {0x1.b3a911da65c6cp-2, 0x1.ae187b1ca5040p-56},
    {0x1.c0db4c94ec9f0p-2, -0x1.cc1ce70934c34p-56},
    {0x1.cde53432c1351p-2, -0x1.a2cfa4418f1adp-56},
    {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56},
    {0x1.e77eb7f175a34p-2, 0x1.0e53dc1bf3435p-56},
    {0x1.f40dd0b541418p-2, -0x1.a3992dc382a23p-57},
    {0x1.0039c73c1a40cp-1, -0x1.b32c949c9d593p-55},
    {0x1.0657e94db30d0p-1, -0x1.d5b495f6349e6p-56},
    {0x1.0c6145b5b43dap-1, 0x1.974fa13b5404fp-58},
    {0x1.1255d9bfbd2a9p-1, -0x1.2bdaee1c0ee35p-58},
    {0x1.1835a88be7c13p-1, 0x1.c621cec00c301p-55},
    {0x1.1e00babdefeb4p-1, -0x1.928df287a668fp-58},
    {0x1.23b71e2cc9e6ap-1, 0x1.c421c9f38224ep-57},
    {0x1.2958e59308e31p-1, -0x1.09e73b0c6c087p-56},
    {0x1.2ee628406cbcap-1, 0x1.c5d5e9ff0cf8dp-55},
    {0x1.345f01cce37bbp-1, 0x1.1021137c71102p-55},
    {0x1.39c391cd4171ap-1, -0x1.2304331d8bf46p-55},
    {0x1.3f13fb89e96f4p-1, 0x1.ecf8b492644f0p-56},
    {0x1.445065b795b56p-1, -0x1.f76d0163f79c8p-56},
    {0x1.4978fa3269ee1p-1, 0x1.2419a87f2a458p-56},
    {0x1.4e8de5bb6ec04p-1, 0x1.4a33dbeb3796cp-55},
    {0x1.538f57b89061fp-1, -0x1.1bb74abda520cp-55},
    {0x1.587d81f732fbbp-1, -0x1.5e5c9d8c5a950p-56},
    {0x1.5d58987169b18p-1, 0x1.0028e4bc5e7cap-57},
    {0x1.6220d115d7b8ep-1, -0x1.2b785350ee8c1p-57},
    {0x1.66d663923e087p-1, -0x1.6ea6febe8bbbap-56},
    {0x1.6b798920b3d99p-1, -0x1.a80386188c50ep-55},
    {0x1.700a7c5784634p-1, -0x1.8c34d25aadef6p-56},
    {0x1.748978fba8e0fp-1, 0x1.7b2a6165884a1p-59},
    {0x1.78f6bbd5d315ep-1, 0x1.406a089803740p-55},
    {0x1.7d528289fa093p-1, 0x1.560821e2f3aa9p-55},
    {0x1.819d0b7158a4dp-1, -0x1.bf76229d3b917p-56},
    {0x1.85d69576cc2c5p-1, 0x1.6b66e7fc8b8c3p-57},
    {0x1.89ff5ff57f1f8p-1, -0x1.55b9a5e177a1bp-55},
    {0x1.8e17aa99cc05ep-1, -0x1.ec182ab042f61p-56},
    {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
};
constexpr int kTwoOverPiWords = static_cast<int>(sizeof(kTwoOverPi) / sizeof(kTwoOverPi[0]));

// Words of 2/pi multiplied at once: enough that at least 255 bits follow the
// binary point of x * 2/pi, which covers the ~62 leading zero bits of the
// closest approach of any double to a multiple of pi/2 plus 106 bits of
// result and a margin.
constexpr int kWindow = 9;
constexpr int kLimbs = kWindow + 2;
// The largest double, 2^971 times a 53-bit integer, needs words up to here.
static_assert((971 - 34) / 32 + 1 + kWindow <= kTwoOverPiWords);

// Bits [low, low + count) of a little-endian multi-word integer, count <= 53;
// bits outside the words read as zero.
uint64_t bitsAt(const uint32_t* limbs, int low, int count) {
    auto limb = [limbs](int i) -> uint64_t { return i >= 0 && i < kLimbs ? limbs[i] : 0u; };
    int word = low >> 5;
    int shift = low & 31;
    uint64_t v = (limb(word) | (limb(word + 1) << 32)) >> shift;
    if (shift != 0) v |= limb(word + 2) << (64 - shift);
    return v & ((uint64_t{1} << count) - 1);
}

// Clears bits from `low` upwards.
void clearFrom(uint32_t* limbs, int low) {
    int word = low >> 5;
    limbs[word] &= (uint32_t{1} << (low & 31)) - 1;
    for (int l = word + 1; l < kLimbs; ++l) limbs[l] = 0;
}

struct Reduced {
    DD r;          // x - k pi/2, |r| <= pi/4
    unsigned k;    // k mod 4
};

// Payne-Hanek: x * 2/pi computed in integers to within 2^-200, from only the
// words of 2/pi that affect its value modulo 4. Requires finite x > pi/4.
Reduced reduce(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    int exponent = static_cast<int>((bits >> 52) & 0x7ff);
    uint64_t mantissa = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    int shift = exponent - 1075;  // x = mantissa * 2^shift
    // Word j of 2/pi contributes mantissa * word * 2^(shift - 32 (j + 1)),
    // a multiple of 4 (no effect on sin or cos) while that exponent is >= 2.
    int first = shift >= 34 ? (shift - 34) / 32 + 1 : 0;

    uint32_t prod[kLimbs] = {};
    uint64_t m[2] = {mantissa & 0xffffffffu, mantissa >> 32};
    for (int l = 0; l < kWindow; ++l) {
        uint64_t w = kTwoOverPi[first + kWindow - 1 - l];
        uint64_t carry = 0;
        for (int i = 0; i < 2; ++i) {
            uint64_t t = w * m[i] + prod[l + i] + carry;
            prod[l + i] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        prod[l + 2] = static_cast<uint32_t>(carry);
    }
    // The product is x * 2/pi scaled by 2^point.
    int point = 32 * (first + kWindow) - shift;
    unsigned k = static_cast<unsigned>(bitsAt(prod, point, 2));

    // Keep the fraction alone; above one half, take fraction - 1 and round k up.
    clearFrom(prod, point);
    bool negative = bitsAt(prod, point - 1, 1) != 0;
    if (negative) {
        k = (k + 1) & 3u;
        uint64_t carry = 1;
        for (int l = 0; l < kLimbs; ++l) {
            uint64_t t = uint64_t{static_cast<uint32_t>(~prod[l])} + carry;
            prod[l] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        clearFrom(prod, point);
    }

    int top = -1;
    for (int l = kLimbs - 1; l >= 0; --l) {
        if (prod[l] != 0) {
            top = 32 * l + 31 - std::countl_zero(prod[l]);
            break;
        }
    }
    Reduced out = {{0.0, 0.0}, k};
    if (top < 0) return out;
    double hi = std::ldexp(static_cast<double>(bitsAt(prod, top - 52, 53)), top - 52 - point);
    double lo = std::ldexp(static_cast<double>(bitsAt(prod, top - 105, 53)), top - 105 - point);
    out.r = mul(fastTwoSum(hi, lo), kPiOver2);
    if (negative) out.r = neg(out.r);
    return out;
}

// sin r or cos r for |r| <= pi/4, from sin(a + b) and cos(a + b) with
// a = i/64 tabulated and |b| <= 1/128, whose short series run side by side.
DD kernel(DD r, bool cosine) {
    bool negative = r.hi < 0.0;
    if (negative) r = neg(r);
    int i = static_cast<int>(r.hi * 64.0 + 0.5);
    double a = static_cast<double>(i) / 64.0;
    // r.hi - a is exact, and either zero or above r.lo.
    DD b = fastTwoSum(r.hi - a, r.lo);
    DD z = mul(b, b);
    DD sinB = mul(b, poly<6, 3>(z, kSinCoeffs));
    DD cosB = poly<6, 3>(z, kCosCoeffs);
    if (cosine) return add(mul(kCosTable[i], cosB), neg(mul(kSinTable[i], sinB)));
    DD v = add(mul(kSinTable[i], cosB), mul(kCosTable[i], sinB));
    return negative ? neg(v) : v;
}

Reduced reduceAbs(double ax) {
    if (ax <= kPiOver4Rounded) return {{ax, 0.0}, 0};
    return reduce(ax);
}

// atan(n / d) for 0 < n <= d, d in [0.5, 1), n >= 2^-62.
DD atanRatio(double n, double d) {
    int i = static_cast<int>(n / d * 64.0 + 0.5);
    double c = static_cast<double>(i) / 64.0;
    // atan(n/d) = atan(c) + atan((n - c d) / (d + c n)). The numerator comes
    // out exact: for c > 0, n and c d are both multiples of 2^-61 below 1.
    DD cd = twoProd(c, d);
    DD num = add({n, 0.0}, neg(cd));
    DD den = add({d, 0.0}, twoProd(c, n));
    DD u = div(num, den);
    DD z = mul(u, u);
    return add(kAtanTable[i], mul(u, poly<8, 4>(z, kAtanCoeffs)));
}

}  // namespace

double portableSin(double x) {
    double ax = std::fabs(x);
    if (std::isnan(x) || std::isinf(x)) return x - x;
    // sin x = x (1 - x^2/6 ...) rounds to x.
    if (ax < 0x1p-26) return x;
    Reduced red = reduceAbs(ax);
    DD v = kernel(red.r, (red.k & 1u) != 0);
    double s = v.hi;
    if (red.k & 2u) s = -s;
    return x < 0 ? -s : s;
}

double portableCos(double x) {
    double ax = std::fabs(x);
    if (std::isnan(x) || std::isinf(x)) return x - x;
    if (ax < 0x1p-27) return 1.0;
    Reduced red = reduceAbs(ax);
    DD v = kernel(red.r, (red.k & 1u) == 0);
    double c = v.hi;
    if (((red.k + 1u) & 2u) != 0) c = -c;
    return c;
}

double portableAtan2(double y, double x) {
    if (std::isnan(x)) return x + y;
    if (std::isnan(y)) return y + y;
    bool left = std::signbit(x);
    if (y == 0.0) return left ? std::copysign(kPi.hi, y) : y;
    if (x == 0.0) return std::copysign(kPiOver2.hi, y);
    if (std::isinf(y)) {
        if (std::isinf(x)) return std::copysign(left ? k3PiOver4Rounded : kPiOver4Rounded, y);
        return std::copysign(kPiOver2.hi, y);
    }
    if (std::isinf(x)) return left ? std::copysign(kPi.hi, y) : std::copysign(0.0, y);

    double ax = std::fabs(x);
    double ay = std::fabs(y);
    bool steep = ay > ax;
    double n = steep ? ax : ay;
    double d = steep ? ay : ax;
    int en, ed;
    std::frexp(n, &en);
    std::frexp(d, &ed);
    double angle;
    if (ed - en > 60) {
        // atan t = t (1 - t^2/3 ...) with t < 2^-59 rounds as t does, and
        // beside pi/2 or pi it is far below half an ulp.
        if (!steep && !left) {
            angle = ay / ax;
        } else {
            double t = n / d;
            if (!steep) {
                angle = kPi.hi + (kPi.lo - t);
            } else {
                angle = kPiOver2.hi + (left ? kPiOver2.lo + t : kPiOver2.lo - t);
            }
        }
    } else {
        DD a = atanRatio(std::ldexp(n, -ed), std::ldexp(d, -ed));
        if (steep) a = add(kPiOver2, neg(a));
        if (left) a = add(kPi, neg(a));
        angle = a.hi;
    }
    return std::copysign(angle, y);
}

}  // namespace flare
