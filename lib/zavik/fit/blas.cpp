#include "zavik/fit/blas.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "zavik/core/error.h"

// The sonames of the libraries the build linked against (from CMake).
#ifndef ZAVIK_BLAS_SONAME
#define ZAVIK_BLAS_SONAME "libblas.so.3"
#endif
#ifndef ZAVIK_LAPACKE_SONAME
#define ZAVIK_LAPACKE_SONAME "liblapacke.so.3"
#endif

namespace zavik {

namespace {

void* open_library(const char* name) {
  void* h = dlopen(name, RTLD_NOW | RTLD_GLOBAL);
  if (h == nullptr) {
    const char* why = dlerror();
    throw Error(Error::kResource, std::string("the linear algebra of fits needs ") + name + ", which cannot be opened" +
                                   (why != nullptr ? std::string(": ") + why : std::string()));
  }
  return h;
}

template <typename F>
void find(void* library, const char* library_name, const char* symbol, F& out, bool required = true) {
  dlerror();
  out = reinterpret_cast<F>(dlsym(library, symbol));
  if (out == nullptr && required)
    throw Error(Error::kResource, std::string(library_name) + " has no " + symbol + ", which fits need");
}

// Under an address-space limit (ulimit -v) OpenBLAS's threads, each with
// its own buffers, may not fit, and OpenBLAS ends the process when it
// cannot start one: it then runs on the calling thread alone (the fit's
// assembly keeps its own threads, which do without what they cannot get).
bool address_space_limited() {
  struct rlimit limit {};
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

BlasFunctions load() {
  BlasFunctions f{};
  f.max_threads = address_space_limited() ? 1 : 0;
  // OpenBLAS reads its thread count once, as it is loaded; the user's
  // OPENBLAS_NUM_THREADS is kept.
  if (f.max_threads == 1) setenv("OPENBLAS_NUM_THREADS", "1", 0);
  void* b = open_library(ZAVIK_BLAS_SONAME);
  void* l = open_library(ZAVIK_LAPACKE_SONAME);
  find(b, ZAVIK_BLAS_SONAME, "cblas_dsyrk", f.dsyrk);
  find(b, ZAVIK_BLAS_SONAME, "cblas_dgemv", f.dgemv);
  find(b, ZAVIK_BLAS_SONAME, "cblas_dgemm", f.dgemm);
  find(b, ZAVIK_BLAS_SONAME, "cblas_dsymm", f.dsymm);
  find(l, ZAVIK_LAPACKE_SONAME, "LAPACKE_dpbtrf", f.dpbtrf);
  find(l, ZAVIK_LAPACKE_SONAME, "LAPACKE_dpbtrs", f.dpbtrs);
  find(l, ZAVIK_LAPACKE_SONAME, "LAPACKE_dpotrf", f.dpotrf);
  find(l, ZAVIK_LAPACKE_SONAME, "LAPACKE_dpotrs", f.dpotrs);
  find(l, ZAVIK_LAPACKE_SONAME, "LAPACKE_dpotri", f.dpotri);
  find(l, ZAVIK_LAPACKE_SONAME, "LAPACKE_dtrtri", f.dtrtri);
  find(b, ZAVIK_BLAS_SONAME, "openblas_get_num_threads", f.get_threads, false);
  find(b, ZAVIK_BLAS_SONAME, "openblas_set_num_threads", f.set_threads, false);
  if (f.get_threads == nullptr || f.set_threads == nullptr) f.get_threads = nullptr, f.set_threads = nullptr;
  return f;
}

}  // namespace

const BlasFunctions& blas() {
  // Loaded once; a failure is reported again on the next call.
  static std::mutex m;
  static BlasFunctions functions{};
  static bool loaded = false;
  std::lock_guard<std::mutex> lock(m);
  if (!loaded) {
    functions = load();
    loaded = true;
  }
  return functions;
}

namespace {

// OpenBLAS takes a work buffer of 128 MB of address space on its first
// call, and waits for ever when it cannot have it: the room is tried
// first (reserved and given back), so that a small address space is
// refused as out of memory instead.
constexpr std::size_t kBlasRoom = std::size_t(140) << 20;

void check_room() {
  // Once: after the first fit OpenBLAS holds its buffer.
  static std::atomic<bool> tried{false};
  if (tried.load()) return;
  void* p = mmap(nullptr, kBlasRoom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  munmap(p, kBlasRoom);
  tried.store(true);
}

}  // namespace

BlasThreads::BlasThreads(int n) {
  const BlasFunctions& f = blas();
  if (address_space_limited()) check_room();
  if (f.get_threads == nullptr) return;
  before_ = f.get_threads();
  f.set_threads(f.max_threads > 0 ? std::min(n, f.max_threads) : n);
}

BlasThreads::~BlasThreads() {
  const BlasFunctions& f = blas();
  if (f.get_threads != nullptr && before_ > 0) f.set_threads(before_);
}

}  // namespace zavik
