// midi-bridge-ports: MIDI ports made the way PipeWire's MIDI bridge makes
// them for hardware, without the hardware: one node "Midi-Bridge" whose
// ports are named "<device> (capture_<n>) <port>", with the sequencer
// address as object path and "<device>:<port>" as alias. For the device
// list tests on PipeWire, where only a native PipeWire client can give a
// port those properties.
//
// usage: midi-bridge-ports [--server NAME] (--capture | --playback) NAME ALIAS PATH ...
// Prints "ready" once the ports are on the server, runs until SIGTERM.
#include <pipewire/filter.h>
#include <pipewire/pipewire.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct PortSpec {
    pw_direction direction;
    std::string name;
    std::string alias;
    std::string path;
};

struct Bridge {
    pw_main_loop* loop = nullptr;
    bool said = false;
};

void OnState(void* data, pw_filter_state, pw_filter_state state, const char* error)
{
    auto* bridge = static_cast<Bridge*>(data);
    if (state == PW_FILTER_STATE_ERROR) {
        std::fprintf(stderr, "midi-bridge-ports: %s\n", error != nullptr ? error : "filter error");
        pw_main_loop_quit(bridge->loop);
    } else if (state == PW_FILTER_STATE_PAUSED && !bridge->said) {
        bridge->said = true;
        std::printf("ready\n");
        std::fflush(stdout);
    }
}

void Quit(void* data, int)
{
    pw_main_loop_quit(static_cast<Bridge*>(data)->loop);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<PortSpec> ports;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--server") == 0 && i + 1 < argc) {
            // The server's socket name; PipeWire reads it from here.
            setenv("PIPEWIRE_REMOTE", argv[++i], 1);
            continue;
        }
        const bool capture = std::strcmp(argv[i], "--capture") == 0;
        if ((!capture && std::strcmp(argv[i], "--playback") != 0) || i + 3 >= argc) {
            std::fprintf(stderr, "usage: midi-bridge-ports [--server NAME] (--capture | --playback) NAME ALIAS PATH ...\n");
            return 1;
        }
        ports.push_back({capture ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, argv[i + 1], argv[i + 2], argv[i + 3]});
        i += 3;
    }

    pw_init(&argc, &argv);
    Bridge bridge;
    bridge.loop = pw_main_loop_new(nullptr);
    if (bridge.loop == nullptr) return std::fprintf(stderr, "midi-bridge-ports: no main loop\n"), 1;
    pw_loop* loop = pw_main_loop_get_loop(bridge.loop);
    pw_loop_add_signal(loop, SIGTERM, Quit, &bridge);
    pw_loop_add_signal(loop, SIGINT, Quit, &bridge);

    pw_filter_events events{};
    events.version = PW_VERSION_FILTER_EVENTS;
    events.state_changed = OnState;
    // The application name as the node's: PipeWire's libjack then names the
    // client "Midi-Bridge", not "<application>/Midi-Bridge".
    pw_filter* filter = pw_filter_new_simple(
        loop, "Midi-Bridge",
        pw_properties_new(PW_KEY_NODE_NAME, "Midi-Bridge", PW_KEY_NODE_DESCRIPTION, "Midi-Bridge", PW_KEY_APP_NAME,
                          "Midi-Bridge", PW_KEY_MEDIA_TYPE, "Midi", PW_KEY_MEDIA_CATEGORY, "Filter", nullptr),
        &events, &bridge);
    if (filter == nullptr) return std::fprintf(stderr, "midi-bridge-ports: cannot make the node\n"), 1;
    for (const PortSpec& port : ports) {
        pw_properties* props = pw_properties_new(
            PW_KEY_FORMAT_DSP, "8 bit raw midi", PW_KEY_PORT_NAME, port.name.c_str(), PW_KEY_PORT_ALIAS,
            port.alias.c_str(), PW_KEY_OBJECT_PATH, port.path.c_str(), PW_KEY_PORT_PHYSICAL, "true",
            PW_KEY_PORT_TERMINAL, "true", nullptr);
        if (pw_filter_add_port(filter, port.direction, PW_FILTER_PORT_FLAG_NONE, 0, props, nullptr, 0) == nullptr)
            return std::fprintf(stderr, "midi-bridge-ports: cannot add port '%s'\n", port.name.c_str()), 1;
    }
    if (pw_filter_connect(filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0)
        return std::fprintf(stderr, "midi-bridge-ports: no answer from the PipeWire server\n"), 1;

    pw_main_loop_run(bridge.loop);
    pw_filter_destroy(filter);
    pw_main_loop_destroy(bridge.loop);
    pw_deinit();
    return 0;
}
