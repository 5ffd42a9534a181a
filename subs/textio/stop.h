// Process starts and stops shared by the libraries and the programs.
#pragma once

namespace textio {

// Exit status of a run that stopped on an error of the model or of the
// numerical library (after its message has been written).
inline constexpr int kErrorStatus = 1;
// Exit status of a run that stopped on unusable input (missing file,
// malformed item, end of input) or on a failed write.
inline constexpr int kInputStatus = 2;

// Name of the running program, used in input diagnostics ("coefsnap").
void set_program_name(const char* name);
const char* program_name();

// Start of every program: records its name and makes sure descriptors 0, 1
// and 2 are open (a closed one is opened on /dev/null), so that no file the
// program opens later takes the place of standard output or standard error.
void start_program(const char* name);

// End of every program that ran normally: flushes and closes standard
// output and returns 0, or, when anything written there was lost (a full
// disk, a closed pipe), reports it on standard error and returns
// kInputStatus. Nothing may be written to standard output afterwards.
int finish_program();

// Records the reason of a failed write to standard output (the first one
// is kept) for the report of finish_program.
void note_standard_output_error(int err);

// Stops the program after an error report: flushes standard output and
// exits with kErrorStatus. Every error stop of the system goes through here.
[[noreturn]] void error_stop();

}  // namespace textio
