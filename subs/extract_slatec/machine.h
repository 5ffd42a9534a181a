// Machine constants of the target: 32-bit two's-complement integers, IEEE
// single and double precision, unit 5 standard input and unit 6 standard
// output. Floating-point parameters follow the model +-0.d1...dt * b^e.
#pragma once

namespace extract_slatec {

// Integer constant number i (1 to 16): units, integer word size, digits and
// exponent ranges. Out of range: prints the out-of-bounds line and stops.
int i1mach(int i);

// Double-precision constant number i (1 to 5): smallest and largest
// magnitude, relative spacings, log10 of the base. Out of range: a fatal
// report through the error handler.
double d1mach(int i);

}  // namespace extract_slatec
