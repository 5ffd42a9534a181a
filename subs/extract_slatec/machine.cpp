#include "extract_slatec/machine.h"

#include <cstdio>

#include "textio/stop.h"
#include "extract_slatec/xerror.h"

namespace extract_slatec {

namespace {

constexpr int kIntegerTable[16] = {
    5,           // 1: standard input unit
    6,           // 2: standard output unit
    6,           // 3: second output unit
    6,           // 4: error-message unit
    32,          // 5: bits per integer storage unit
    4,           // 6: characters per integer storage unit
    2,           // 7: base of integers
    31,          // 8: base-2 digits of an integer
    2147483647,  // 9: largest integer
    2,           // 10: floating-point base
    24,          // 11: single-precision digits
    -125,        // 12: single-precision emin
    128,         // 13: single-precision emax
    53,          // 14: double-precision digits
    -1021,       // 15: double-precision emin
    1024,        // 16: double-precision emax
};

constexpr double kDoubleTable[5] = {
    0x1p-1022,                 // 1: b^(emin-1), smallest normalised
    0x1.fffffffffffffp+1023,   // 2: b^emax (1 - b^-t), largest finite
    0x1p-53,                   // 3: b^-t
    0x1p-52,                   // 4: b^(1-t)
    0.30102999566398120,       // 5: log10(2)
};

}  // namespace

int i1mach(int i) {
  if (!(i >= 1 && i <= 16)) {
    // Written straight to the error-message unit, not through the handler.
    std::fputs("1ERROR    1 IN I1MACH - I OUT OF BOUNDS\n", stdout);
    textio::error_stop();
  }
  return kIntegerTable[i - 1];
}

double d1mach(int i) {
  if (!(i >= 1 && i <= 5)) {
    xermsg("SLATEC", "D1MACH", "I OUT OF BOUNDS", 1, 2);
    return 0.0;  // not reached: a fatal report does not return
  }
  return kDoubleTable[i - 1];
}

}  // namespace extract_slatec
