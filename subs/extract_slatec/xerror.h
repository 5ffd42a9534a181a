// Error message handler of the numerical library.
//
// Every error found by a routine of the library is reported through xermsg
// with a library name, a routine name, a message, an error number and a
// level (-1 informative once, 0 informative, 1 recoverable, 2 fatal).
// Process-wide control values (j4save) decide whether the report prints,
// in which form, and whether the program goes on; a table counts distinct
// reports and is printed as a summary before an abort. All printing goes
// through xerprn, which prefixes and wraps lines at a width.
#pragma once

#include <string_view>

namespace extract_slatec {

// Reports an error; returns only for informative reports or a level-1 error
// that the control flag lets continue. Never returns for level 2.
void xermsg(std::string_view libname, std::string_view routine, std::string_view text, int nerr,
            int level);

// Writes text behind the prefix pfx (npfx characters of it, or all of it when
// npfx is negative; at most 16), wrapped at width characters (16 to 132);
// "$$" in the text starts a new line.
void xerprn(std::string_view pfx, int npfx, std::string_view text, int width);

// mode > 0: records a report in the message table and sets count to the
// number of times it has occurred (0 when the table is full).
// mode 0: prints the summary and empties the table; mode < 0: prints it and
// keeps the table. Nothing is printed when the table is empty.
void xersve(std::string_view libname, std::string_view routine, std::string_view text, int mode,
            int nerr, int level, int& count);

// Output units of the handler: nunits (slot 5) and units[0..nunits-1]
// (slots 3, 6, 7, 8, 9). units has room for 5 entries.
void xgetua(int* units, int& nunits);

// Returns the control value in slot islot (1 to 9) as it was on entry and,
// when doset is true, stores newval in it. Slots: 1 last error number,
// 2 control flag, 3 first unit, 4 maximum prints, 5 number of units,
// 6-9 further units.
int j4save(int islot, int newval, bool doset);

// Hook called for every report before its control flag is used; it may
// change ctrl for that report. Does nothing here.
void xercnt(std::string_view libname, std::string_view routine, std::string_view text, int nerr,
            int level, int& ctrl);

// Traceback hook, called after the error-number line. Does nothing here.
void fdump();

// Stops the program after an error report (the text is ignored).
[[noreturn]] void xerhlt(std::string_view text);

}  // namespace extract_slatec
