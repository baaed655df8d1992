// Child processes for the JACK tests: started with their output in a
// temporary file, stopped by their process id, and killed with the test
// process if it dies first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testjack {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Starts argv[0] with the given arguments, in our environment with the
    // "NAME=value" entries of `environment` set; false when it cannot start.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});
    bool Running();
    // The process id while it runs, else -1.
    pid_t Pid() const { return pid_; }
    // Waits for the exit; false on timeout. The exit code is -1 after a signal.
    bool Wait(std::chrono::milliseconds timeout, int& exitCode);
    // Sends a signal; false when the process is gone.
    bool Signal(int signal);
    // SIGTERM, then SIGKILL if it does not exit within the grace time.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

    std::string Output() const;  // all of stdout so far
    std::vector<std::string> Lines() const;
    std::string Errors() const;  // all of stderr so far

private:
    // Collects the exit if there is one; true when the process is gone.
    bool Reap(int options);

    pid_t pid_ = -1;
    int exitCode_ = -1;
    std::string out_;
    std::string err_;
};

}  // namespace testjack
