// Test harness: run the real programs with a scripted console, play scripted
// peers on loopback, and start real servers for interop tests.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness/stage.h"

namespace harness {

// A loopback address (127.x.y.z) that no other test process of this run uses;
// the FTP and SOCKS ports are fixed, so every test takes its own address.
std::string next_loopback_address();

struct RunResult {
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;   // the signal that ended the process, else 0
    bool timed_out = false;
    std::string out;  // everything written to standard output
    std::string err;  // everything written to standard error
};

// A program run with pipes on its standard input, output and error; the
// handles (0, 1, 2) listed in `closed` it starts without, as a careless or
// hostile parent may start it.
class ProgramRun {
  public:
    ProgramRun(const std::string& path, const std::vector<std::string>& args,
               const std::vector<std::string>& extra_env = {}, const std::string& cwd = "",
               const std::vector<int>& closed = {});
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Waits until standard output holds `text` past the point of the last match.
    bool wait_for(const std::string& text, int timeout_ms = 5000);
    // The console driver: writes the line only after the prompt has appeared.
    bool answer(const std::string& prompt, const std::string& line, int timeout_ms = 5000);
    void send(const std::string& bytes);
    void close_input();
    void signal(int sig);
    // Closes standard input, waits for the end (kills it after the time-out).
    RunResult finish(int timeout_ms = 10000);
    std::string output();
    pid_t pid() const { return pid_; }

  private:
    void pump(int timeout_ms);
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string out_text_, err_text_;
    size_t matched_ = 0;
    bool finished_ = false;
    RunResult result_;
};

// Runs a program to its end with the given standard input.
RunResult run_program(const std::string& path, const std::vector<std::string>& args, const std::string& input = "",
                      int timeout_ms = 10000, const std::string& cwd = "");

// A TCP peer on address:port for one connection that plays a script and
// records every byte it got: a Stage (stage.h) with one party.
class ScriptedPeer {
  public:
    ScriptedPeer(const std::string& address, int port) : party_(stage_.accepted_on(address, port)) {}

    ScriptedPeer& receive(size_t count) { return step(party_.receive(count)); }  // exactly count bytes
    ScriptedPeer& receive_until(const std::string& marker) {                     // up to and including marker
        return step(party_.receive_until(marker));
    }
    ScriptedPeer& receive_line() { return receive_until("\n"); }
    ScriptedPeer& send(const std::string& bytes) { return step(party_.send(bytes)); }
    ScriptedPeer& pause(int ms) { return step(party_.pause(ms)); }
    ScriptedPeer& until_read() { return step(party_.until_read()); }  // the client has read all sent
    ScriptedPeer& close() { return step(party_.close()); }            // closes the connection

    // Starts listening and playing.
    void start() { listening_ = stage_.start(); }
    // Waits for the script's end (or its failure); returns false on time-out.
    bool join(int timeout_ms = 10000) { return !listening_ || stage_.join(timeout_ms); }
    std::string received() { return party_.received(); }
    std::string failure() { return stage_.failures(); }  // empty, or what went wrong in the script
    bool listening() const { return listening_; }

  private:
    ScriptedPeer& step(Stage::Party&) { return *this; }
    Stage stage_;
    Stage::Party& party_;
    bool listening_ = false;
};

// A real server started in the foreground for an interop test, stopped by PID.
class Daemon {
  public:
    Daemon() = default;
    ~Daemon();
    // Starts argv; waits until address:port accepts connections.
    bool start(const std::vector<std::string>& argv, const std::string& address, int port, int timeout_ms = 10000,
               const std::string& log_path = "");
    void stop();
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// A private scratch directory, removed at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes, int mode = 0644);
bool program_exists(const std::string& path);
// Bytes from a small deterministic generator, for files of any content.
std::string pattern_bytes(size_t count, unsigned seed);

}  // namespace harness
