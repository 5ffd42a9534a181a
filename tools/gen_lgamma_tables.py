#!/usr/bin/env python3
"""Prints the constant tables of dgamln: ln((n-1)!) for n = 1..100 and the
Stirling-series coefficients B(2k) / (2k (2k-1)) for k = 1..22, each the
double nearest to the exact value (computed with exact fractions and
60-digit decimal logarithms, then correctly rounded by float())."""
from decimal import Decimal, getcontext
from fractions import Fraction
from math import comb

getcontext().prec = 60


def bernoulli(nmax):
    b = [Fraction(0)] * (nmax + 1)
    b[0] = Fraction(1)
    for m in range(1, nmax + 1):
        b[m] = -sum(comb(m + 1, j) * b[j] for j in range(m)) / (m + 1)
    return b


def main():
    fact = 1
    print("// ln((n-1)!) for n = 1 .. 100")
    for n in range(1, 101):
        if n >= 2:
            fact *= n - 1
        v = float(Decimal(fact).ln()) if fact > 1 else 0.0
        print(f"    {v!r},")
    b = bernoulli(44)
    print("// B(2k) / (2k (2k-1)) for k = 1 .. 22")
    for k in range(1, 23):
        v = b[2 * k] / (2 * k * (2 * k - 1))
        print(f"    {float(v)!r},")


if __name__ == "__main__":
    main()
