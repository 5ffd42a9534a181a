// The choice between the engines' kernels for processors with AVX2 and
// FMA and their generic kernels (any x86-64, or others).
#pragma once

namespace zavik {

// True when the processor has AVX2 and FMA and they are not turned off.
bool fma_kernels();

// Turns the AVX2+FMA kernels off (false) or back on where the processor
// has them: for tests and benchmarks of the generic kernels. Not to be
// called while an engine is evaluating.
void set_fma_kernels(bool on);

}  // namespace zavik
