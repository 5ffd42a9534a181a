// Interval search in a non-decreasing sequence.
#pragma once

namespace extract_slatec {

// Finds the interval of x in t(1..nt) (t[0] is t(1)), starting the search at
// the interval hint ihint (1 before the first call; updated to the lower end
// reached). ipos -1: x < t(1), ileft 1; 0: t(ileft) <= x < t(ileft+1), ileft
// the largest such index; 1: x >= t(nt), ileft nt.
void dintrv(const double* t, int nt, double x, int& ihint, int& ileft, int& ipos);

}  // namespace extract_slatec
