/*
 * Takes a command line tool from its arguments to a running JACK client with one MIDI port. A tool
 * calls ParseArguments, then OpenClient, then StartWithPort, which hooks up the signal handler and
 * the server watch before activating the client. Those two write the process-wide flags, and the
 * tool's main loop polls them through Stopping() and ServerGone(). Setup errors come back as text,
 * which the tool hands to Fail for printing and the exit code.
 */
#include "jack_tool.h"

#include <jack/metadata.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "client_open.h"
#include "client_properties.h"
#include "port_capacity.h"
#include "server_watch.h"

namespace tool {

namespace {
std::atomic<bool> g_stopping{false};
std::atomic<bool> g_serverGone{false};
}  // namespace

// Moves i only when a value exists, so the caller's loop then steps past it. The next argument is
// taken whatever it looks like: in "--server --help" the server name becomes "--help".
bool TakeValue(int argc, char** argv, int& i, std::string& value)
{
    if (i + 1 >= argc) return false;
    value = argv[++i];
    return true;
}

int ParseArguments(const char* tool, const char* usage, int argc, char** argv, CommonOptions& options,
                   const std::function<std::string(const std::string& arg, int& i)>& own)
{
    // Stops at the first error or --help, so arguments after that are not looked at. An option
    // given twice keeps its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string error;
        if (arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        } else if (arg == "--server") {
            if (!TakeValue(argc, argv, i, options.server)) error = "--server needs a name";
        } else if (arg == "--client") {
            // An empty client name is refused, while an empty --server or --connect is accepted
            // and means the same as leaving the option out.
            if (!TakeValue(argc, argv, i, options.client) || options.client.empty()) error = "--client needs a name";
        } else if (arg == "--connect") {
            if (!TakeValue(argc, argv, i, options.connect)) error = "--connect needs a port";
        } else if (arg == "--pretty-name") {
            if (!TakeValue(argc, argv, i, options.prettyName) || options.prettyName.empty())
                error = "--pretty-name needs a name";
        } else {
            error = own(arg, i);
        }
        if (!error.empty()) return Fail(tool, error);
    }
    return -1;
}

int Fail(const char* tool, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
    return 1;
}

bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>& bytes)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // On false, bytes may still hold the pairs read before the bad one, so callers must check the
    // result first.
    bytes.clear();
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // Spaces may stand between pairs but not inside one: "9 0" fails, and so does an odd digit
        // at the end.
        if (i + 1 >= text.size() || digit(text[i]) < 0 || digit(text[i + 1]) < 0) return false;
        // For "3C" this is 3 * 16 + 12 = 60.
        bytes.push_back(static_cast<std::uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
        i += 2;
    }
    return !bytes.empty();
}

bool ParseUnsigned(const std::string& text, unsigned long& value)
{
    // Nine digits give at most 999999999, which fits even a 32-bit unsigned long, so the loop
    // below cannot overflow. Leading zeros count towards the nine.
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return true;
}

jack_client_t* OpenClient(const std::string& server, const std::string& client, std::string& error)
{
    // Set before the client is opened, so that messages from the opening itself are silenced too.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    jackclient::AskForVerbatimMidi();
    // PipeWire's libjack takes its server from PIPEWIRE_REMOTE before the
    // name given to it; the tool has no other thread yet.
    if (!server.empty()) setenv("PIPEWIRE_REMOTE", server.c_str(), 1);
    jack_status_t status{};
    // With JackUseExactName a taken name makes the opening fail, where JACK would otherwise pick a
    // variant of it. The error text below relies on that.
    const auto options = static_cast<jack_options_t>(JackNoStartServer | JackUseExactName);
    jack_client_t* opened =
        jackclient::Open(client.c_str(), options, &status, server.empty() ? nullptr : server.c_str());
    if (opened == nullptr) {
        const std::string where = server.empty() ? "the default JACK server" : "JACK server '" + server + "'";
        // The status bits tell a refusal from a server that did not answer.
        char bits[32];
        // The fixed text takes 17 characters and a 32-bit value at most 8 hex digits, so with the
        // terminator 26 of the 32 bytes are used.
        std::snprintf(bits, sizeof bits, " (JACK status 0x%x)", static_cast<unsigned>(status));
        error = (status & JackNameNotUnique) ? "client name '" + client + "' is already taken on " + where
                                             : "no answer from " + where + bits;
    }
    return opened;
}

void CatchStopSignals()
{
    struct sigaction action {};
    // The handler does nothing but set the flag; closing the client and printing are left to the
    // main thread.
    action.sa_handler = [](int) { g_stopping.store(true); };
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool Stopping()
{
    return g_stopping.load();
}

void StopOnShutdown(jack_client_t* client)
{
    // Static because the shutdown callback can come long after this function has returned. There
    // is one for the whole process, so a second call overwrites the first client's entry.
    static jackclient::ServerWatch watch;
    watch = {client, [](void*) {
                 // Set before g_stopping: a loop that ends because Stopping() is true then finds
                 // ServerGone() true as well.
                 g_serverGone.store(true);
                 g_stopping.store(true);
             },
             nullptr};
    jackclient::WatchServer(watch);
}

bool ServerGone()
{
    return g_serverGone.load();
}

bool StartWithPort(jack_client_t* client, JackProcessCallback process, void* arg, const char* portName,
                   bool input, std::atomic<jack_port_t*>& port, const CommonOptions& options, std::string& error)
{
    // Each failure after this point goes through here and closes the client, so the caller must
    // not use or close it after a false result.
    const auto fail = [&](std::string why) {
        error = std::move(why);
        jack_client_close(client);
        return false;
    };
    // JACK wants callbacks set before activation. Cycles may then run while `port` is still null,
    // so `process` has to cope with that.
    jack_set_process_callback(client, process, arg);
    CatchStopSignals();
    StopOnShutdown(client);
    const auto registerPort = [&] {
        return jack_port_register(client, portName, JACK_DEFAULT_MIDI_TYPE, input ? JackPortIsInput : JackPortIsOutput,
                                  0);
    };
    // On jackd registered once active: a port of a client that is not
    // active yet cannot be connected, and others may try as soon as they
    // see it. On PipeWire before: its libjack (0.3.65) can crash a client
    // that registers a port while its cycles run, and it accepts a link to
    // a port of a client not yet active (the link stands once it is).
    jack_port_t* registered = jackclient::OnPipeWire() ? registerPort() : nullptr;
    if (jack_activate(client) != 0) return fail("cannot activate the client");
    if (registered == nullptr) registered = registerPort();
    if (registered == nullptr) return fail("cannot register port '" + std::string(portName) + "'");
    // With no pretty name the test stops at the first condition and no metadata is written.
    if (!options.prettyName.empty() && jack_set_property(client, jack_port_uuid(registered), JACK_METADATA_PRETTY_NAME,
                                                         options.prettyName.c_str(), "text/plain") != 0)
        return fail("cannot give port '" + std::string(portName) + "' its pretty name");
    // Stored before the connection, so the first event already finds it.
    port.store(registered);

    const std::string& connect = options.connect;
    if (connect.empty()) return true;
    const char* ours = jack_port_name(registered);
    // jack_connect takes the source first: for an input the other port sends to ours, for an
    // output ours sends to it.
    if (input ? jack_connect(client, connect.c_str(), ours) == 0 : jack_connect(client, ours, connect.c_str()) == 0)
        return true;
    return fail(input ? "cannot connect '" + connect + "'" : "cannot connect to '" + connect + "'");
}

std::string FormatEvent(std::uint32_t frame, const std::uint8_t* bytes, std::size_t count)
{
    std::string line = std::to_string(frame);
    // A space, two hex digits and the terminator.
    char hex[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
        line += hex;
    }
    return line;
}

}  // namespace tool
