/*
 * Turns the command line into a Config and keeps the user name and password current while the
 * server runs. parse_command_line fills a Config of the caller's; the later functions work on the
 * shared g_lab.config and take config_mutex around each access. Credentials files go through
 * read_credentials_file, which checks a file completely before it hands anything over, so a bad
 * file leaves the old values in force. File reading happens outside the lock.
 */
#include "lab/config.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lab/log.h"

namespace lab {

const char kUsage[] =
    "usage: labsocks --listen ADDRESS [--port PORT] [--auth none|userpass]\n"
    "                [--credentials FILE | --user NAME --password PASSWORD]\n"
    "                [--log FILE] [--udp-idle SECONDS] [--control] [--allow NET/LEN]...\n"
    "\n"
    "labsocks is a lab SOCKS v5 server for the kit's tests and lab; it is not part of the kit.\n"
    "\n"
    "  --listen ADDRESS       IPv4 address to listen on (required)\n"
    "  --port PORT            TCP port to listen on (default 1080)\n"
    "  --auth none|userpass   method offered: 0 (none, the default) or 2 (user name and password)\n"
    "  --credentials FILE     file whose first line is NAME:PASSWORD (for --auth userpass)\n"
    "  --user NAME            user name (for --auth userpass, with --password)\n"
    "  --password PASSWORD    password (for --auth userpass, with --user; other users of the\n"
    "                         machine can see it: prefer --credentials)\n"
    "  --log FILE             log file, appended to (default: standard error)\n"
    "  --udp-idle SECONDS     a UDP association ends after this long without a datagram\n"
    "                         (default 60)\n"
    "  --allow NET/LEN        relay also to the IPv4 network NET/LEN (repeatable); without it,\n"
    "                         CONNECT, BIND and the ICMP relay reach only loopback (127.0.0.0/8)\n"
    "                         and the addresses of this host\n"
    "  --control              take quorlin's control requests from the queue \\QUEUES\\ZELKD\n"
    "                         and the shared memory \\SHAREMEM\\ZELKD\\CONFIG.DAT; one server\n"
    "                         at a time (a second one refuses to start)\n"
    "\n"
    "It runs in the foreground; SIGTERM or SIGINT stops it, SIGHUP re-reads the credentials\n"
    "file and reopens the log file.\n"
    "\n"
    "Control requests (with --control):\n"
    "  -l             empties the log file\n"
    "  -c [FILE]      takes the credentials from FILE, or else from the --credentials file;\n"
    "                 FILE becomes the file SIGHUP re-reads\n"
    "  -p [PROFILE]   restarts the settings that can change at run time from PROFILE, or\n"
    "                 else from the --credentials file: a profile holds what a credentials\n"
    "                 file holds (NAME:PASSWORD); its credentials are taken, it becomes the\n"
    "                 file SIGHUP re-reads, and the log file is reopened\n"
    "FILE and PROFILE are plain names of files in the directory of the --credentials file.\n";

namespace {

// Accepts a decimal number only when the whole text is used up and the value lies within low to
// high, both included; out is untouched on failure. "80x" fails because strtol stops at the x.
bool parse_number(const char* text, long low, long high, long& out) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    // strtol reports overflow only through errno and never resets it, so an old error would
    // otherwise reject a good number.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) {
        return false;
    }
    out = value;
    return true;
}

// The SOCKS 5 user name and password exchange gives each length in one byte and requires at least
// one character, hence 1 to 255.
bool valid_credential(const std::string& s) { return !s.empty() && s.size() <= 255; }

// "10.200.0.0/24"; host bits in NET are dropped, as a routing table would.
bool parse_network(const std::string& text, Network& out) {
    size_t slash = text.find('/');
    if (slash == std::string::npos) {
        return false;
    }
    in_addr address{};
    long length = 0;
    if (inet_pton(AF_INET, text.substr(0, slash).c_str(), &address) != 1 ||
        !parse_number(text.c_str() + slash + 1, 0, 32, length)) {
        return false;
    }
    out.mask = length == 0 ? 0 : ~uint32_t{0} << (32 - length);
    // Address and mask are kept in host byte order, so an address to be compared with them needs
    // ntohl first.
    out.address = ntohl(address.s_addr) & out.mask;
    return true;
}

}  // namespace

// Works in two passes: the loop checks each option alone, and the code after it checks how they
// combine, so options may come in any order. A repeated option overwrites the earlier value,
// except --allow, which adds a network. Help returns at once, without the checks that follow.
// config may be partly filled when the result is not Run.
ParseOutcome parse_command_line(int argc, char** argv, Config& config, std::string& error) {
    bool have_listen = false;
    bool have_user = false, have_password = false;
    std::string auth = "none";
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            return ParseOutcome::Help;
        }
        // Handled before the value check below because this option takes no value; otherwise it
        // would swallow the next argument.
        if (option == "--control") {
            config.control = true;
            continue;
        }
        // Every name listed here takes a value. A new option of that kind must be added both here
        // and in the chain below.
        bool known = option == "--listen" || option == "--port" || option == "--auth" || option == "--credentials" ||
                     option == "--user" || option == "--password" || option == "--log" || option == "--udp-idle" ||
                     option == "--allow";
        if (!known) {
            error = "unknown option " + option;
            return ParseOutcome::Usage;
        }
        if (i + 1 >= argc) {
            error = option + " needs a value";
            return ParseOutcome::Usage;
        }
        // Moves i past the value, so the loop does not read it as an option; a value that itself
        // begins with dashes is therefore accepted.
        const char* value = argv[++i];
        long number = 0;
        if (option == "--listen") {
            if (inet_pton(AF_INET, value, &config.listen_address) != 1) {
                error = std::string("--listen needs an IPv4 address, not ") + value;
                return ParseOutcome::Usage;
            }
            have_listen = true;
        } else if (option == "--port") {
            if (!parse_number(value, 1, 65535, number)) {
                error = std::string("--port needs a number from 1 to 65535, not ") + value;
                return ParseOutcome::Usage;
            }
            config.port = static_cast<uint16_t>(number);
        } else if (option == "--auth") {
            auth = value;
            if (auth != "none" && auth != "userpass") {
                error = "--auth is none or userpass, not " + auth;
                return ParseOutcome::Usage;
            }
        } else if (option == "--credentials") {
            config.credentials_path = value;
            // credentials_path can change at run time through use_credentials_file, while this
            // copy keeps the path given at the start, by which control requests find their files.
            config.startup_credentials_path = value;
        } else if (option == "--user") {
            config.user = value;
            have_user = true;
        } else if (option == "--password") {
            config.password = value;
            have_password = true;
        } else if (option == "--log") {
            config.log_path = value;
        } else if (option == "--udp-idle") {
            if (!parse_number(value, 1, 86400, number)) {
                error = std::string("--udp-idle needs a number of seconds from 1 to 86400, not ") + value;
                return ParseOutcome::Usage;
            }
            config.udp_idle_seconds = static_cast<int>(number);
        } else if (option == "--allow") {
            Network network;
            if (!parse_network(value, network)) {
                error = std::string("--allow needs NET/LEN, an IPv4 network and a length from 0 to 32, not ") + value;
                return ParseOutcome::Usage;
            }
            config.allowed.push_back(network);
        }
    }
    if (!have_listen) {
        error = "--listen is required";
        return ParseOutcome::Usage;
    }
    bool have_file = !config.credentials_path.empty();
    config.user_password = auth == "userpass";
    // Credentials without --auth userpass are refused rather than ignored, so that nobody believes
    // a password is being asked for when it is not.
    if (!config.user_password) {
        if (have_file || have_user || have_password) {
            error = "credentials need --auth userpass";
            return ParseOutcome::Usage;
        }
        return ParseOutcome::Run;
    }
    // Equal values mean either that both sources were given or that neither was; exactly one is
    // required. A lone --user passes this test and is caught by the next one.
    if (have_file == (have_user || have_password)) {
        error = "--auth userpass needs either --credentials or --user and --password";
        return ParseOutcome::Usage;
    }
    if (!have_file) {
        if (!have_user || !have_password) {
            error = "--user and --password go together";
            return ParseOutcome::Usage;
        }
        // Only credentials from the command line can be checked here; those of a file are checked
        // when read_credentials_file reads it.
        if (!valid_credential(config.user) || !valid_credential(config.password)) {
            error = "user name and password must be 1 to 255 bytes long";
            return ParseOutcome::Usage;
        }
    }
    return ParseOutcome::Run;
}

// user and password are assigned only after the last check, so on failure the caller's strings
// keep their values.
bool read_credentials_file(const std::string& path, std::string& user, std::string& password, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        error = "cannot read credentials file " + path + ": " + std::strerror(errno);
        return false;
    }
    // The longest valid line has 255 + 1 + 255 = 511 characters and its line end, so it fits
    // easily. Only the first line of the file is read.
    char line[1024];
    bool got = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!got) {
        error = "credentials file " + path + " is empty";
        return false;
    }
    std::string text = line;
    // Removes the carriage return too, which a file with CR LF line ends would otherwise add to
    // the password.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        error = "credentials file " + path + " does not hold NAME:PASSWORD";
        return false;
    }
    // Later colons belong to the password: "ann:x:y" gives the name ann and the password x:y.
    std::string name = text.substr(0, colon), secret = text.substr(colon + 1);
    if (!valid_credential(name) || !valid_credential(secret)) {
        error = "credentials file " + path + ": user name and password must be 1 to 255 bytes long";
        return false;
    }
    user = name;
    password = secret;
    return true;
}

// Returns copies made under one lock, so a caller cannot get the old name with the new password
// while a reload is going on.
Credentials current_credentials() {
    std::lock_guard<std::mutex> lock(g_lab.config_mutex);
    return {g_lab.config.user, g_lab.config.password};
}

bool use_credentials_file(const std::string& path, std::string& error) {
    std::string user, password;
    if (!read_credentials_file(path, user, password, error)) {
        return false;
    }
    // Locked only once the file has been read and checked; name, password and path then change
    // together, and a later reload reads the same file.
    std::lock_guard<std::mutex> lock(g_lab.config_mutex);
    g_lab.config.user = user;
    g_lab.config.password = password;
    g_lab.config.credentials_path = path;
    return true;
}

bool reload_configuration(bool truncate_log, std::string& error) {
    bool ok = true;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_lab.config_mutex);
        path = g_lab.config.credentials_path;
    }
    // The path is empty when no credentials file is in use, as with --user and --password; then
    // just the log is reopened.
    if (!path.empty()) {
        std::string user, password;
        if (read_credentials_file(path, user, password, error)) {
            std::lock_guard<std::mutex> lock(g_lab.config_mutex);
            g_lab.config.user = user;
            g_lab.config.password = password;
        } else {
            // The log is still reopened after a failed read, so rotating the log does not depend
            // on the credentials file.
            ok = false;
        }
    }
    if (!log_reopen(truncate_log)) {
        // Replaces the message of a failed read, if there was one.
        error = "cannot reopen the log file";
        ok = false;
    }
    return ok;
}

}  // namespace lab
