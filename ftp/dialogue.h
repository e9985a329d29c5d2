// The FTP dialogue on the open control connection: greeting and login, then
// the command loop.
#pragma once

void run_dialogue();
void login();
