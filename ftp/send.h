// put and append: one local file to the server over a fresh data connection.
#pragma once

// Takes its names from the console line: put [local [remote]]; the verb is
// "STOR" or "APPE".
void send_file(const char* verb);

// The interpreter's rows.
void put_file();
void append_file();
