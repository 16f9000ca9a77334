// Sine, cosine and two-argument arc tangent in plain double arithmetic, so
// that every platform's build gives the same bits (the C runtimes' versions
// differ, and the 32-bit Windows one runs on the x87 unit).
#pragma once

namespace flare {

double portableSin(double x);
double portableCos(double x);
double portableAtan2(double y, double x);

}  // namespace flare
