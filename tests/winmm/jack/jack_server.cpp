#include "jack_server.h"

#include <jack/jack.h>
#include <unistd.h>

#include <cstdlib>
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

}  // namespace

bool JackServer::Start(const std::string& name, unsigned periodFrames)
{
    name_ = name;
    // Synchronous: a client that runs late makes the cycle wait instead of
    // being skipped, so that a busy machine (or a sanitizer's slowness)
    // does not drop messages on every link the tests judge.
    if (!jackd_.Start({"jackd", "--no-realtime", "--sync", "-n", name, "-d", "dummy", "-r", "48000", "-p",
                       std::to_string(periodFrames)}))
        return false;
    return WaitUntil([&] { return jackd_.Running() && Answers(name); }, std::chrono::seconds(10)) ||
           (Stop(), false);
}

void JackServer::Stop()
{
    // Time to leave JACK's registry of servers, shared by every user of the
    // machine, even when it is busy: a jackd killed stays in it, and after
    // eight no server starts any more.
    jackd_.Stop(std::chrono::seconds(20));
}

namespace {
JackServer* g_server = nullptr;
}  // namespace

JackServer& TestServer()
{
    static JackServer* server = [] {
        auto* started = new JackServer;
        g_server = started;
        const std::string name = "router-test-" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        if (!started->Start(name)) ADD_FAILURE() << "jackd did not start";
        return started;
    }();
    return *server;
}

void StopTestServer()
{
    // Stops jackd and removes its output files; nothing uses it after this.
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

std::string ToolPath(const char* name)
{
    return std::string(ROUTER_TOOLS_DIR) + "/" + name;
}

}  // namespace testjack
