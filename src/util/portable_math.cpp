#include "util/portable_math.h"

#include <cmath>

namespace flare {

double portableSin(double x) { return std::sin(x); }
double portableCos(double x) { return std::cos(x); }
double portableAtan2(double y, double x) { return std::atan2(y, x); }

}  // namespace flare
