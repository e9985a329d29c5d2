/*
 * Carries a session from the server's greeting through login into the command loop. Each step
 * sends one composed command and then looks at the last reply's code, so the order of the tests
 * follows the order of the exchanges. The word buffer and the command buffer in ftp are shared by
 * all steps.
 */
#include "ftp/dialogue.h"

#include <cstdio>
#include <cstring>

#include "common/prompts.h"
#include "ftp/client_state.h"
#include "ftp/control.h"
#include "ftp/interpreter.h"

namespace {

size_t compose_command(const char* verb, const char* word) {
    int n = std::snprintf(ftp.command, sizeof ftp.command, "%s %s\r\n", verb, word);
    return n < 0 ? 0 : static_cast<size_t>(n);
}

}  // namespace

void login() {
    take_reply();
    if (control_lost() || !reply_begins_with("220")) return;

    ask_word(ftp.console, prompt_whole("enter user name: "), ftp.first_word, sizeof ftp.first_word);
    exchange_command(compose_command("USER", ftp.first_word));
    if (control_lost() || ftp.last_count < 4) return;

    if (reply_begins_with("331")) {
        std::memset(ftp.console.output, 0, sizeof ftp.console.output);
        ask_secret_word(ftp.console, prompt_less_last("enter password:  "), ftp.first_word, sizeof ftp.first_word);
        exchange_command(compose_command("PASS", ftp.first_word));
        std::memset(ftp.first_word, 0, sizeof ftp.first_word);
        if (control_lost()) return;
    }
    // Reached straight after USER when the server asks for no password, or after PASS; the test
    // reads whichever reply came last.
    if (reply_begins_with("230")) {
        run_command_loop();
        return;
    }
    if (reply_begins_with("332")) {
        std::memset(ftp.console.output, 0, sizeof ftp.console.output);
        ask_word(ftp.console, prompt_less_last("enter account data:  "), ftp.first_word, sizeof ftp.first_word);
        exchange_command(compose_command("ACCT", ftp.first_word));
    }
}

void run_dialogue() {
    login();
    // login returns without a word when the connection is lost, so the loss is reported here for
    // all its exits.
    report_control_lost();
}
