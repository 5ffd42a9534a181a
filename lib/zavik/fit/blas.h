// The dense linear algebra of model fits (CBLAS and LAPACKE), loaded when
// a fit first needs it rather than when a program starts.
//
// OpenBLAS starts its threads as soon as the library is loaded: a program
// that links it pays for them (stacks and buffers of every core's thread)
// on every run, and cannot start at all in a small address space (ulimit
// -v), though only fits use it. The toolkit therefore opens the system's
// BLAS and LAPACKE (the sonames the build found, by dlopen) on first use,
// with OpenBLAS's thread count held at the fit's own; the functions are the
// libraries' own, called through pointers.
#pragma once

#include <cblas.h>
#include <lapacke.h>

namespace zavik {

struct BlasFunctions {
  decltype(&cblas_dsyrk) dsyrk;
  decltype(&cblas_dgemv) dgemv;
  decltype(&cblas_dgemm) dgemm;
  decltype(&cblas_dsymm) dsymm;
  decltype(&LAPACKE_dpbtrf) dpbtrf;
  decltype(&LAPACKE_dpbtrs) dpbtrs;
  decltype(&LAPACKE_dpotrf) dpotrf;
  decltype(&LAPACKE_dpotrs) dpotrs;
  decltype(&LAPACKE_dpotri) dpotri;
  decltype(&LAPACKE_dtrtri) dtrtri;
  // OpenBLAS's thread count (nullptr with another BLAS, whose threads are
  // its own business).
  int (*get_threads)();
  void (*set_threads)(int);
  int max_threads;  // OpenBLAS's threads at most (1 under an address-space limit; 0: no bound)
};

// The functions, loaded on the first call (thread-safe). Throws Error
// (kInput) naming the library that cannot be opened or the function it
// lacks.
const BlasFunctions& blas();

// OpenBLAS's threads held at n for the guard's life (its own count before
// and after), so that a fit uses the threads it was given. Under an
// address-space limit it first makes sure that OpenBLAS's work buffer fits
// (std::bad_alloc if not: the library would wait for it for ever).
class BlasThreads {
 public:
  explicit BlasThreads(int n);
  ~BlasThreads();
  BlasThreads(const BlasThreads&) = delete;
  BlasThreads& operator=(const BlasThreads&) = delete;

 private:
  int before_ = 0;
};

}  // namespace zavik
