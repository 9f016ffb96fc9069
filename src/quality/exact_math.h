// The few functions of real numbers the score needs, written out in the
// four operations so that they give the same bits on every machine (the
// system's exp and log are only close to the true value, each library
// differently). floor, frexp and ldexp are exact everywhere. Accurate to a
// few units in the last place, which is all the score needs.
#pragma once

#include <cmath>

namespace livescan::quality {

// e^x for |x| up to 700.
inline double ExactExp(double x) {
    if (x > 700) x = 700;
    if (x < -700) x = -700;
    // x = k ln 2 + r with |r| <= ln 2 / 2; ln 2 in two parts, so that k ln 2
    // is exact in its first.
    constexpr double kLn2High = 0.693147180369123816490, kLn2Low = 1.90821492927058770002e-10;
    constexpr double kInvLn2 = 1.44269504088896338700;
    const double k = std::floor(x * kInvLn2 + 0.5);
    const double r = (x - k * kLn2High) - k * kLn2Low;
    // The Taylor series to r^13: its tail is below 2^-60 for |r| <= 0.35.
    double term = 1, sum = 1;
    for (int n = 1; n <= 13; ++n) {
        term = term * r / n;
        sum += term;
    }
    return std::ldexp(sum, static_cast<int>(k));
}

// log(1 + v) for v >= 0.
inline double ExactLog1p(double v) {
    int e = 0;
    double m = std::frexp(1.0 + v, &e);  // 1 + v = m 2^e, m in [1/2, 1)
    if (m < 0.70710678118654752440) {
        m *= 2;
        --e;
    }
    // log m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172.
    const double s = (m - 1) / (m + 1), s2 = s * s;
    double term = s, sum = 0;
    for (int n = 1; n <= 27; n += 2) {
        sum += term / n;
        term *= s2;
    }
    constexpr double kLn2High = 0.693147180369123816490, kLn2Low = 1.90821492927058770002e-10;
    return (e * kLn2High + 2 * sum) + e * kLn2Low;
}

// 1 / (1 + e^-z).
inline double Logistic(double z) {
    return 1.0 / (1.0 + ExactExp(-z));
}

}  // namespace livescan::quality
