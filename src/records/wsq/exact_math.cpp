#include "records/wsq/exact_math.h"

#include <cmath>

namespace livescan::records::wsq {

namespace {

constexpr double kLn2 = 0.693147180559945309417232121458;

}  // namespace

double ExactLog(double x) {
    // x = m * 2^e with m in [sqrt(1/2), sqrt(2)); frexp and ldexp are exact.
    int e = 0;
    double m = std::frexp(x, &e);  // [0.5, 1)
    if (m < 0.70710678118654752440) {
        m *= 2;
        --e;
    }
    // ln m = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.1716: the series to
    // s^23 is within 1e-19 of it.
    const double s = (m - 1) / (m + 1);
    const double s2 = s * s;
    double term = s;
    double sum = s;
    for (int k = 3; k <= 23; k += 2) {
        term *= s2;
        sum += term / k;
    }
    return 2 * sum + e * kLn2;
}

double ExactExp2(double y) {
    const double whole = std::floor(y);
    // 2^f = e^(f ln 2), f in [0, 1): the Taylor series to the 22nd term is
    // within 1e-19.
    const double t = (y - whole) * kLn2;
    double term = 1;
    double sum = 1;
    for (int k = 1; k <= 22; ++k) {
        term *= t / k;
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(whole));
}

double ExactPow(double x, double y) {
    return ExactExp2(y * ExactLog(x) / kLn2);
}

}  // namespace livescan::records::wsq
