// Process stops shared by the libraries and the programs.
#pragma once

namespace textio {

// Exit status of a run that stopped on an error of the model or of the
// numerical library (after its message has been written).
inline constexpr int kErrorStatus = 1;
// Exit status of a run that stopped on unusable input (missing file,
// malformed item, end of input).
inline constexpr int kInputStatus = 2;

// Name of the running program, used in input diagnostics ("coefsnap").
void set_program_name(const char* name);
const char* program_name();

// Stops the program after an error report: flushes standard output and
// exits with kErrorStatus. Every error stop of the system goes through here.
[[noreturn]] void error_stop();

}  // namespace textio
