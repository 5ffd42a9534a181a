/*
 * Records library errors, prints them and decides whether the program goes on. A report enters at
 * xermsg, which reads the control values through j4save, has xersve tabulate it and return its
 * count, and lets xercnt adjust the control flag. Level, flag and count then settle whether xerprn
 * prints it and whether xerhlt stops the program. The control values and the table are
 * process-wide state without locking, so reports must not run concurrently.
 */
#include "extract_slatec/xerror.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "extract_slatec/machine.h"
#include "textio/stop.h"

namespace extract_slatec {

namespace {

// Slot n sits at index n-1. The initial values give control flag 2, a print limit of 10 and one
// output unit, whose number 0 output_units turns into the error-message unit.
int iparam[9] = {0, 2, 0, 10, 1, 0, 0, 0, 0};

constexpr int kTableSize = 10;
// Row i of these six arrays describes one distinct report. Rows 0 to nmsg-1 are in use; kountx
// counts the reports that found no free row.
std::string libtab[kTableSize];
std::string subtab[kTableSize];
std::string mestab[kTableSize];
int nertab[kTableSize];
int levtab[kTableSize];
int kount[kTableSize];
int nmsg = 0;
int kountx = 0;

// The n-character form of a text: cut to n, or filled with blanks on the right.
std::string fixed(std::string_view s, std::size_t n) {
  std::string r(s.substr(0, n));
  r.resize(n, ' ');
  return r;
}

// Every unit maps to standard output: it is the only unit of this system.
std::FILE* stream_of(int /*unit*/) { return stdout; }

void write_record(int unit, std::string_view line) {
  std::FILE* f = stream_of(unit);
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
}

// The output units with 0 replaced by the error-message unit.
int output_units(int* units) {
  int nunit = 0;
  xgetua(units, nunit);
  for (int k = 0; k < nunit; ++k)
    if (units[k] == 0) units[k] = i1mach(4);
  return nunit;
}

std::string i10(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%10d", v);
  return buf;
}

}  // namespace

int j4save(int islot, int newval, bool doset) {
  if (!(islot >= 1 && islot <= 9)) return 0;
  int old = iparam[islot - 1];
  if (doset) iparam[islot - 1] = newval;
  return old;
}

void xgetua(int* units, int& nunits) {
  nunits = std::clamp(j4save(5, 0, false), 0, 5);
  // Unit 1 comes from slot 3 and units 2 to 5 from slots 6 to 9, hence i + 4. The clamp above
  // keeps the writes within the caller's five entries whatever slot 5 holds.
  for (int i = 1; i <= nunits; ++i) units[i - 1] = j4save(i == 1 ? 3 : i + 4, 0, false);
}

void xercnt(std::string_view, std::string_view, std::string_view, int, int, int&) {}

void fdump() {}

void xerhlt(std::string_view) { textio::error_stop(); }

void xerprn(std::string_view pfx, int npfx, std::string_view text, int width) {
  int units[5];
  int nunit = output_units(units);
  std::size_t lpref = npfx < 0 ? pfx.size() : static_cast<std::size_t>(npfx);
  lpref = std::min<std::size_t>(lpref, 16);
  const std::string prefix = fixed(pfx, lpref);
  const std::size_t lwidth = static_cast<std::size_t>(std::clamp(width, 16, 132));

  std::size_t lenmsg = text.size();
  while (lenmsg > 0 && text[lenmsg - 1] == ' ') --lenmsg;
  auto emit = [&](std::string_view piece) {
    std::string line = prefix;
    line.append(piece);
    for (int k = 0; k < nunit; ++k) write_record(units[k], line);
  };
  if (lenmsg == 0) {
    emit(" ");
    return;
  }
  // 1-based character k of the text.
  auto ch = [&](std::size_t k) { return text[k - 1]; };
  // Largest piece of at most lwidth characters from position nextc, ended at
  // the last blank that leaves at most lwidth characters (the blank is
  // dropped), or cut at lwidth when there is no blank.
  auto wrapped = [&](std::size_t nextc, std::size_t& lpiece, std::size_t& idelta) {
    lpiece = lwidth;
    idelta = 0;
    // The scan starts one past a full piece: with lwidth 16, a blank as 17th character still
    // allows a piece of 16. Calls are made when more than lwidth characters remain before the end
    // or the marker, which keeps the index inside the text.
    for (std::size_t i = lwidth + 1; i >= 2; --i) {
      if (ch(nextc + i - 1) == ' ') {
        lpiece = i - 1;
        idelta = 1;
        return;
      }
    }
  };
  std::size_t nextc = 1;
  for (;;) {
    // Position of the first "$$" from nextc, counted from nextc (0: none).
    std::size_t q = 0;
    if (nextc <= lenmsg) {
      std::string_view rest = text.substr(nextc - 1, lenmsg + 1 - nextc);
      std::size_t at = rest.find("$$");
      if (at != std::string_view::npos) q = at + 1;
    }
    std::size_t lpiece = 0, idelta = 0;
    if (q == 0) {
      std::size_t remaining = nextc <= lenmsg ? lenmsg + 1 - nextc : 0;
      lpiece = std::min(lwidth, remaining);
      if (lpiece < remaining) wrapped(nextc, lpiece, idelta);
      emit(text.substr(nextc - 1, lpiece));
      nextc += lpiece + idelta;
    } else if (q == 1) {
      // A marker at the start of the piece: skip it without a line.
      nextc += 2;
      continue;
    } else if (q > lwidth + 1) {
      wrapped(nextc, lpiece, idelta);
      emit(text.substr(nextc - 1, lpiece));
      nextc += lpiece + idelta;
    } else {
      // For AB$$CD, q is 3: AB is written and nextc goes from 1 to 5, past the marker. A marker
      // right behind a full-width piece (q = lwidth + 1) also lands here, as that piece needs no
      // wrapping.
      lpiece = q - 1;
      emit(text.substr(nextc - 1, lpiece));
      nextc += lpiece + 2;
    }
    if (nextc > lenmsg) break;
  }
}

void xersve(std::string_view libname, std::string_view routine, std::string_view text, int mode,
            int nerr, int level, int& count) {
  if (mode <= 0) {
    if (nmsg == 0) return;
    int units[5];
    int nunit = output_units(units);
    for (int k = 0; k < nunit; ++k) {
      write_record(units[k], "0          ERROR MESSAGE SUMMARY");
      write_record(units[k],
                   " LIBRARY    SUBROUTINE MESSAGE START             NERR     LEVEL     COUNT");
      for (int i = 0; i < nmsg; ++i) {
        write_record(units[k], " " + libtab[i] + "   " + subtab[i] + "   " + mestab[i] +
                                   i10(nertab[i]) + i10(levtab[i]) + i10(kount[i]));
      }
      if (kountx != 0) write_record(units[k], "0OTHER ERRORS NOT INDIVIDUALLY TABULATED = " + i10(kountx));
      write_record(units[k], " ");
    }
    if (mode == 0) {
      nmsg = 0;
      kountx = 0;
    }
    return;
  }
  // Rows hold padded or cut forms, so a report takes the same form before it is compared. Messages
  // that differ only after their 20th character share one count if the other fields agree.
  const std::string lib = fixed(libname, 8), sub = fixed(routine, 8), mes = fixed(text, 20);
  for (int i = 0; i < nmsg; ++i) {
    if (lib == libtab[i] && sub == subtab[i] && mes == mestab[i] && nerr == nertab[i] &&
        level == levtab[i]) {
      count = ++kount[i];
      return;
    }
  }
  if (nmsg < kTableSize) {
    libtab[nmsg] = lib;
    subtab[nmsg] = sub;
    mestab[nmsg] = mes;
    nertab[nmsg] = nerr;
    levtab[nmsg] = level;
    kount[nmsg] = 1;
    ++nmsg;
    count = 1;
    return;
  }
  // A report without a row gets count 0, so xermsg does not see it as a repeat, however often it
  // occurs.
  ++kountx;
  count = 0;
}

void xermsg(std::string_view libname, std::string_view routine, std::string_view text, int nerr,
            int level) {
  int lkntrl = j4save(2, 0, false);
  const int maxmes = j4save(4, 0, false);
  int kdummy = 0;

  if (nerr == 0 || nerr < -9999999 || nerr > 99999999 || level < -1 || level > 2) {
    xerprn(" ***", -1,
           "FATAL ERROR IN...$$ XERMSG -- INVALID ERROR NUMBER OR LEVEL$$ JOB ABORT DUE TO FATAL "
           "ERROR.",
           72);
    xersve(" ", " ", " ", 0, 0, 0, kdummy);
    xerhlt(" ***XERMSG -- INVALID INPUT");
  }

  j4save(1, nerr, true);
  int count = 0;
  xersve(libname, routine, text, 1, nerr, level, count);
  if (level == -1 && count > 1) return;

  const std::string xlib = fixed(libname, 8), xsub = fixed(routine, 8), xtext = fixed(text, 20);
  xercnt(xlib, xsub, xtext, nerr, level, lkntrl);
  // Clamped after the hook, which may have changed the flag. From here its sign selects the extra
  // detail lines, and its size decides whether a level-1 error stops the program.
  lkntrl = std::clamp(lkntrl, -2, 2);
  const int mkntrl = std::abs(lkntrl);

  // With a limit of 10, the 11th identical level-0 report is silent. Level 1 is limited at flag
  // size 1 but not at 2, where the program stops after the report. A first fatal report prints
  // even with flag 0.
  const bool skip = (level < 2 && lkntrl == 0) || (level == 0 && count > maxmes) ||
                    (level == 1 && count > maxmes && mkntrl == 1) ||
                    (level == 2 && count > std::max(1, maxmes));
  if (!skip) {
    if (lkntrl != 0) {
      std::string line = "MESSAGE FROM ROUTINE ";
      line.append(routine.substr(0, 16));
      line += " IN LIBRARY ";
      line.append(libname.substr(0, 16));
      line += ".";
      xerprn(" ***", -1, line, 72);
    }
    if (lkntrl > 0) {
      std::string line = level <= 0 ? "INFORMATIVE MESSAGE," : level == 1 ? "POTENTIALLY RECOVERABLE ERROR,"
                                                                            : "FATAL ERROR,";
      const bool aborted = (mkntrl == 2 && level >= 1) || (mkntrl == 1 && level == 2);
      line += aborted ? " PROG ABORTED," : " PROG CONTINUES,";
      line += " TRACEBACK REQUESTED";
      xerprn(" ***", -1, line, 72);
    }
    xerprn(" *  ", -1, text, 72);
    if (lkntrl > 0) {
      xerprn(" *  ", -1, "ERROR NUMBER = " + std::to_string(nerr), 72);
      fdump();
    }
    if (lkntrl != 0) {
      xerprn(" *  ", -1, " ", 72);
      xerprn(" ***", -1, "END OF MESSAGE", 72);
      xerprn("    ", 0, " ", 72);
    }
  }

  if (level <= 0 || (level == 1 && mkntrl <= 1)) return;
  // Both ways out stop the program; this one first prints the reason and the summary. With a limit
  // of 10, a count of 9 still prints them and a count of 10 does not.
  if (lkntrl > 0 && count < std::max(1, maxmes)) {
    xerprn(" ***", -1, level == 1 ? "JOB ABORT DUE TO UNRECOVERED ERROR." : "JOB ABORT DUE TO FATAL ERROR.",
           72);
    xersve(" ", " ", " ", -1, 0, 0, kdummy);
    xerhlt(" ");
  }
  xerhlt(text);
}

}  // namespace extract_slatec
