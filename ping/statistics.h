// The summary of a direct-mode run.
#pragma once

void print_ping_statistics();
