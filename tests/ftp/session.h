// What every FTP client test shares: the program, its banner, a logged-in
// session against a scripted server.
#pragma once

#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace ftptest {

inline const std::string kTovarek = TOVAREK_PATH;

inline std::string direct_banner(const std::string& local = "127.0.0.1") {
    return "Socksified FTP command to test Socks Version 5 protocols \n"
           "Socks is only used when you specify the IP address of the ZelkD server \n"
           "as second parameter. By sample : tovarek ftp.example.org 192.0.2.10 \n"
           "Local address for PORT command is : " +
           local + " \n";
}

inline std::string socks_banner(const std::string& socks, const std::string& local = "127.0.0.1") {
    return "Socksified FTP command to test Socks Version 5 protocols \n"
           "Your ZelkD server is : " +
           socks +
           " \n"
           "Local address for PORT command is : " +
           local + " \n";
}

inline const std::string kGreeting = "220 Ready\r\n";
inline const std::string kLoggedIn = "230 Logged in\r\n";
inline const std::string kGoodbye = "221 Goodbye\r\n";

// The console text and the server's bytes of a session that logs in as
// anonymous, runs the given lines and says bye.
inline std::string login_output() { return kGreeting + "enter user name: " + kLoggedIn + "ftp> "; }
inline const std::string kLoginSent = "USER anonymous\r\n";

// Plays greeting and login on the peer.
inline void script_login(harness::ScriptedPeer& peer) { peer.send(kGreeting).receive_until("\r\n").send(kLoggedIn); }

}  // namespace ftptest
