// Drives the routing core through the real MIDI services and a private
// JACK server: test clients as child processes, device numbers by name.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"
#include "device_numbers.h"
#include "jack_server.h"
#include "link_judge.h"

namespace e2e {

using testdevices::WaitForInput;
using testdevices::WaitForOutput;

// Starts a tool from the build on the test server.
bool StartTool(testjack::ChildProcess& process, const char* tool, const std::string& client,
               const std::vector<std::string>& arguments);

// The hex bytes of each event line of a monitor ("1234 90 3C 64" gives
// "90 3C 64"); other lines ("ready") are left out.
std::vector<std::string> MonitorBytes(const std::vector<std::string>& lines);
// The frame times of the same lines.
std::vector<std::uint32_t> MonitorFrames(const std::vector<std::string>& lines);

// The "cycle ..." lines of a source (--send, --load) or a numbered monitor.
std::vector<std::string> CycleLines(const std::vector<std::string>& lines);
// The line of a numbered monitor that starts with `key` ("summary", "xruns").
std::string LineStarting(const std::vector<std::string>& lines, const std::string& key);

// Each message of a source's (--load) or numbered monitor's cycle lines, in
// order, with the frame time of its cycle: as sent, and as arrived.
std::vector<linkjudge::Sent> CycleMessages(const std::vector<std::string>& lines);
std::vector<linkjudge::Arrived> Arrivals(const std::vector<std::string>& lines);
// The cycles either numbered monitor marked late (its "late" lines), sorted.
std::vector<std::uint32_t> MarkedCycles(const std::vector<std::string>& one, const std::vector<std::string>& other);
// The frame times around the cycles a numbered monitor marked late, where
// the server may have lost or moved what the source sent for this link
// alone: PipeWire skips the cycles of a client that runs late, may wake it
// twice in one cycle, and a link through two clients may run a cycle behind
// for a while and catch up by dropping one. Each span runs from four cycles
// before where the marked cycle was due ("late T due D": D, else T) to four
// cycles after it.
std::vector<linkjudge::DisturbedSpan> DisturbedSpans(const std::vector<std::string>& lines);
// The same around the cycles a source (--load) ran late: where its cycle
// lines show a cycle that did not begin where the one before ended. What a
// late source wrote may be lost for every link from it.
std::vector<linkjudge::DisturbedSpan> SourceDisturbedSpans(const std::vector<std::string>& lines);
// The span around one cycle due at `due` that began at `began`.
linkjudge::DisturbedSpan DisturbedSpanAround(std::uint32_t due, std::uint32_t began);
// Whether a cycle lies within four cycles of a marked one: an xrun is
// reported a cycle or more after the cycle it hit.
bool NearAny(const std::vector<std::uint32_t>& marked, std::uint32_t cycle);

// Lets a source started with --go-on-signal send once every link from it
// carries data: it ticks until each monitor (--ready, --numbered) said
// "ready". On PipeWire a link carries data only a moment after both ends
// see it connected; on jackd at once. False if a monitor never said so.
bool GoWhenLinked(testjack::ChildProcess& source, const std::vector<testjack::ChildProcess*>& monitors);

}  // namespace e2e
