/*
 * Runs a program with fork and exec and lets a test follow it. Start sends stdout and stderr to
 * two fresh temporary files, which Output, Lines and Errors read again from the beginning at each
 * call, also after the exit. Reap is the one place that calls waitpid: Running, Wait, Signal and
 * Stop go through it, and it keeps the exit code and clears the process id.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace testjack {

namespace {

// mkstemp creates the file and writes the chosen name over the X's in place. Its descriptor is
// closed, since the child opens the file again by path.
std::string TempFile(const char* stem)
{
    std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/" + stem + "XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd >= 0) close(fd);
    return path;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Our environment with the given "NAME=value" entries put in.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& entries)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string current = *entry;
        // The '=' stays in the name, so that the prefix test below compares whole names: "TMP=" is
        // not taken for "TMPDIR=/x".
        const std::string name = current.substr(0, current.find('=') + 1);
        bool replaced = false;
        for (const std::string& wanted : entries) replaced = replaced || wanted.rfind(name, 0) == 0;
        if (!replaced) result.push_back(current);
    }
    result.insert(result.end(), entries.begin(), entries.end());
    return result;
}

}  // namespace

ChildProcess::~ChildProcess()
{
    Stop();
    if (!out_.empty()) unlink(out_.c_str());
    if (!err_.empty()) unlink(err_.c_str());
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    // An object can be started again: the earlier child is stopped before its files are removed.
    Stop();
    if (!out_.empty()) unlink(out_.c_str());
    if (!err_.empty()) unlink(err_.c_str());
    out_ = TempFile("router-test-out-");
    err_ = TempFile("router-test-err-");
    // Built before the fork: the child may only exec.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> variables = EnvironmentWith(environment);
    std::vector<char*> env;
    for (const std::string& variable : variables) env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // Dies with the test, even when the test crashes.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the test died before the prctl took effect, no signal would follow; a changed parent
        // id shows it.
        if (getppid() != parent) _exit(127);
        const int out = open(out_.c_str(), O_WRONLY | O_TRUNC);
        const int err = open(err_.c_str(), O_WRONLY | O_TRUNC);
        dup2(out, 1);
        dup2(err, 2);
        execvpe(args[0], args.data(), env.data());
        // Reached only when the exec failed. Start has returned true by then, so the failure shows
        // as exit code 127.
        _exit(127);
    }
    return true;
}

bool ChildProcess::Reap(int options)
{
    if (pid_ <= 0) return true;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, options);
    // Zero comes only with WNOHANG: the child still runs.
    if (done == 0) return false;
    exitCode_ = done == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Once collected, the id may go to another process, so it must not be signalled again.
    pid_ = -1;
    return true;
}

bool ChildProcess::Running()
{
    return !Reap(WNOHANG);
}

bool ChildProcess::Wait(std::chrono::milliseconds timeout, int& exitCode)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!Reap(WNOHANG)) {
        // Checked after Reap, so even a zero timeout notices a child that has ended.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    exitCode = exitCode_;
    return true;
}

bool ChildProcess::Signal(int signal)
{
    return Running() && kill(pid_, signal) == 0;
}

void ChildProcess::Stop(std::chrono::milliseconds grace)
{
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int code = 0;
    if (!Wait(grace, code)) {
        kill(pid_, SIGKILL);
        Wait(std::chrono::seconds(5), code);
    }
}

std::string ChildProcess::Output() const
{
    return out_.empty() ? std::string() : ReadAll(out_);
}

std::vector<std::string> ChildProcess::Lines() const
{
    std::vector<std::string> lines;
    std::istringstream text(Output());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

std::string ChildProcess::Errors() const
{
    return err_.empty() ? std::string() : ReadAll(err_);
}

}  // namespace testjack
