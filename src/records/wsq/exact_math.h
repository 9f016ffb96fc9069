// Logarithm and power from IEEE-754 additions, multiplications and
// divisions in a fixed order, so that the WSQ encoder's bin widths, and with
// them its bytes, are the same on every system: the C libraries' log and pow
// differ in their last bits between glibc, the Windows runtime and others.
#pragma once

namespace livescan::records::wsq {

// Natural logarithm of x > 0, within a few units in the last place.
double ExactLog(double x);
// 2 to the power y, for |y| < 1000.
double ExactExp2(double y);
// x > 0 to the power y.
double ExactPow(double x, double y);

}  // namespace livescan::records::wsq
