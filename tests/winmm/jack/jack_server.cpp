#include "jack_server.h"


#include <dirent.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace testjack {

namespace {

jack_client_t* Probe(const std::string& server)
{
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    jack_status_t status{};
    return jack_client_open("router-test-probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                            &status, server.c_str());
}

bool Answers(const std::string& server)
{
    jack_client_t* client = Probe(server);
    if (client == nullptr) return false;
    jack_client_close(client);
    return true;
}

std::string TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

void RemoveFolder(const std::string& folder)
{
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                unlink((folder + "/" + entry->d_name).c_str());
        closedir(dir);
    }
    rmdir(folder.c_str());
}

// The stacks of every thread of `pid`, from gdb where it is installed.
std::string ThreadStacks(pid_t pid)
{
    ChildProcess gdb;
    int code = -1;
    if (!gdb.Start({"gdb", "-batch", "-nx", "-p", std::to_string(pid), "-ex", "thread apply all bt"}))
        return "(gdb could not start)\n";
    if (!gdb.Wait(std::chrono::seconds(60), code)) gdb.Stop();
    return gdb.Output() + gdb.Errors();
}

}  // namespace

ServerKind TestServerKind()
{
    const char* kind = std::getenv("ROUTER_TEST_SERVER");
    return kind != nullptr && std::strcmp(kind, "pipewire") == 0 ? ServerKind::PipeWire : ServerKind::Jackd;
}

JackServer::JackServer(ServerKind kind) : kind_(kind)
{
    if (kind_ != ServerKind::PipeWire) return;
    // The daemon's socket and lock go here, private to this test (0700).
    std::string folder = TempFolder() + "/router-test-pw-XXXXXX";
    if (mkdtemp(folder.data()) != nullptr) runtime_ = folder;
}

JackServer::~JackServer()
{
    Stop();
    if (!runtime_.empty()) RemoveFolder(runtime_);
}

bool JackServer::Start(const std::string& name, int attempts)
{
    name_ = name;
    unanswered_.clear();
    ended_.clear();
    // A server that ends at once (on a busy machine jackd was seen to be
    // refused a thread) is started again, as often as the caller allows;
    // never silently.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!(kind_ == ServerKind::PipeWire ? StartPipeWire() : StartJackd())) return false;
        int probes = 0;
        std::chrono::steady_clock::duration longest{};
        const bool settled = WaitUntil(
            [&] {
                if (!process_.Running()) return true;
                const auto began = std::chrono::steady_clock::now();
                const bool answered = Answers(name);
                longest = std::max(longest, std::chrono::steady_clock::now() - began);
                ++probes;
                return answered;
            },
            std::chrono::seconds(10));
        if (settled && process_.Running()) return true;
        if (settled) {  // ended at once
            int code = -1;
            process_.Wait(std::chrono::seconds(1), code);
            const std::string ended = "start " + std::to_string(attempt + 1) + " of " + std::to_string(attempts) +
                                      ": the server ended with exit code " + std::to_string(code) +
                                      "; it printed:\n" + process_.Output() + process_.Errors() + "\n";
            std::fputs(ended.c_str(), stderr);
            ended_ += ended;
            continue;
        }
        // Runs, but does not answer: say where it stands.
        unanswered_ = "no answer within 10 s to " + std::to_string(probes) + " client opens, the longest " +
                      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()) +
                      " ms; the server's threads:\n" + ThreadStacks(process_.Pid());
        break;
    }
    Stop();
    return false;
}

bool JackServer::StartJackd()
{
    // Synchronous, so a late client makes the cycle wait instead of losing
    // it; in real time where allowed, as on a musician's machine (in
    // ordinary time a busy machine held the driver back for half a second).
    // The client time-out is the 0.5 s of ordinary time: real time's own,
    // a few cycles, is too short for the sanitizer builds' clients.
    return process_.Start(
        {"jackd", "--sync", "-t", "500", "-n", name_, "-d", "dummy", "-r", "48000", "-p", std::to_string(frames_)});
}

bool JackServer::StartPipeWire()
{
    // Only the daemon: its own configuration makes the dummy driver JACK
    // clients run on; no session manager or D-Bus.
    if (runtime_.empty()) return false;
    std::string conf = ROUTER_PIPEWIRE_CONF;
    if (frames_ != 256) {
        // The same configuration with another quantum, in the private folder.
        std::ifstream given(conf);
        std::stringstream text;
        text << given.rdbuf();
        std::string changed = text.str();
        const std::string key = "default.clock.quantum       = 256";
        const std::size_t at = changed.find(key);
        if (at == std::string::npos) {
            unanswered_ = "no \"" + key + "\" in " + conf;
            return false;
        }
        changed.replace(at, key.size(), "default.clock.quantum       = " + std::to_string(frames_));
        conf = runtime_ + "/pipewire-test.conf";
        std::ofstream(conf) << changed;
    }
    return process_.Start({"pipewire", "-c", conf},
                          {"XDG_RUNTIME_DIR=" + runtime_, "PIPEWIRE_RUNTIME_DIR=" + runtime_, "PIPEWIRE_CORE=" + name_});
}

void JackServer::Stop()
{
    // Time to leave JACK's registry of servers even when the machine is
    // busy: a jackd killed stays in it, and after eight no server starts
    // any more. The registry is this test process's own where it could
    // mount a /dev/shm of its own, else the machine's.
    process_.Stop(std::chrono::seconds(20));
}

namespace {
JackServer* g_server = nullptr;
}  // namespace

JackServer& TestServer()
{
    static JackServer* server = [] {
        const ServerKind kind = TestServerKind();
        // The libjack this process loaded must be the chosen server's.
        const bool pipewireJack = std::strstr(jack_get_version_string(), "PipeWire") != nullptr;
        if (pipewireJack != (kind == ServerKind::PipeWire))
            ADD_FAILURE() << "libjack " << jack_get_version_string() << " cannot reach the chosen server: "
                          << (pipewireJack ? "run without pw-jack" : "run with PipeWire's libjack first (pw-jack)");
        auto* started = new JackServer(kind);
        g_server = started;
        const std::string name = "router-test-" + std::to_string(getpid());
        // Set before any client opens, while no other thread reads them.
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        if (kind == ServerKind::PipeWire) {
            setenv("PIPEWIRE_REMOTE", name.c_str(), 1);
            setenv("PIPEWIRE_RUNTIME_DIR", started->RuntimeFolder().c_str(), 1);
            setenv("XDG_RUNTIME_DIR", started->RuntimeFolder().c_str(), 1);
        }
        if (!started->Start(name))
            ADD_FAILURE() << (kind == ServerKind::PipeWire ? "pipewire" : "jackd") << " did not start:\n"
                          << started->Log();
        return started;
    }();
    return *server;
}

void StopTestServer()
{
    // Stops the server and removes its files; nothing uses it after this.
    delete g_server;
    g_server = nullptr;
}

bool WaitForPort(const std::string& name)
{
    // The server may be busy for a moment after it starts: ask again.
    jack_client_t* client = nullptr;
    const bool found = WaitUntil([&] {
        if (client == nullptr) client = Probe(TestServer().Name());
        return client != nullptr && jack_port_by_name(client, name.c_str()) != nullptr;
    });
    if (client != nullptr) jack_client_close(client);
    return found;
}

std::vector<std::string> ConnectionsOf(const std::string& port)
{
    std::vector<std::string> names;
    jack_client_t* client = Probe(TestServer().Name());
    if (client == nullptr) return names;
    if (jack_port_t* found = jack_port_by_name(client, port.c_str())) {
        if (const char** linked = jack_port_get_all_connections(client, found)) {
            for (const char** name = linked; *name != nullptr; ++name) names.emplace_back(*name);
            jack_free(linked);
        }
    }
    jack_client_close(client);
    return names;
}

std::string ToolPath(const char* name)
{
    return std::string(ROUTER_TOOLS_DIR) + "/" + name;
}

std::string BridgeToolPath()
{
    return ROUTER_BRIDGE_TOOL;
}

}  // namespace testjack
