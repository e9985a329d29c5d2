// Ctrl+C during a data command ends that command and not the session: ABOR
// on the control connection, the data connection ended, the replies read.
#pragma once

#include "ftp/client_state.h"

// Around every data command of the interpreter.
void begin_data_command();
void end_data_command();

// Whether Ctrl+C came during the command: its loops then end at once and
// write none of their own failure messages.
bool command_interrupted();

// Says what a transfer moves, as it starts.
void note_transfer(Moved moved);

// Sends ABOR (once) and ends the data connection: an upload's with a reset,
// so that the server cannot take a cut file for a whole one.
void abort_data_connection();
