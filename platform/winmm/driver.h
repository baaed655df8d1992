// What the winmm front end asks of a MIDI system (JACK, ALSA sequencer, or
// none). The front end owns handles, device snapshots and input channels; a
// driver owns the system's client and one port per open device.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace winmm {

class InputChannel;

enum class Direction { Input, Output };

// One entry of a device snapshot.
struct Device {
    std::string id;    // how the driver finds the port again (its full name)
    // What a user knows the port by. A driver gives it whole; the front end
    // cuts it for the capability record and numbers twins.
    std::string name;
    // What tells this unit from another of the same name and stays the same
    // when it is plugged back (JACK: the full port name; ALSA: the client
    // and port names and where the card sits). Empty: the id serves.
    std::string unit;
};

// Most devices of each direction open at once in this process.
inline constexpr std::size_t kMaxOpen = 8;

class Driver {
public:
    virtual ~Driver() = default;

    // False once the system went away (server stopped). Open devices then
    // fail their calls; a later open may bring the driver back.
    virtual bool Alive() const = 0;

    // The devices of one direction: inputs are the ports others produce MIDI
    // on, outputs the ports that consume it. Never lists our own ports.
    virtual std::vector<Device> List(Direction direction) = 0;

    // Opens our port in slot `slot` and links it with the device. Input
    // bytes go to `channel` from the driver's MIDI thread.
    virtual MMRESULT OpenInput(std::size_t slot, const Device& device, InputChannel& channel) = 0;
    virtual MMRESULT OpenOutput(std::size_t slot, const Device& device) = 0;
    // Whether the device is still linked with our port. Called by
    // midiInStart once the channel runs; the first call may wait until the
    // link carries input, so that input flows when midiInStart returns.
    virtual MMRESULT InputState(std::size_t slot) = 0;
    // Whether the device is still linked with our output port; never waits.
    virtual MMRESULT OutputState(std::size_t slot) = 0;
    virtual void CloseInput(std::size_t slot) = 0;
    virtual void CloseOutput(std::size_t slot) = 0;

    // Any thread, the MIDI thread included: sends one message. Never
    // allocates or locks, and never waits on the MIDI thread but for room
    // at a full receiver. A message sent on a slot that is closed or closing
    // goes nowhere (its port is gone or going).
    // Where a send may wait, exactly:
    // - JACK: never; a send from another thread goes through a ring.
    // - ALSA sequencer, from another thread than the reader: until the
    //   reader has written what its callbacks sent in the batch it is
    //   handing on, so that order holds across threads (1 s at most, for a
    //   callback that hangs); then, where the receiver's queue is full, up
    //   to 2 ms for room, once until that receiver takes messages again.
    // - ALSA sequencer, on the reader: its sends are written once per batch,
    //   and that write waits up to 2 ms for room at a full receiver.
    virtual MMRESULT Send(std::size_t slot, const std::uint8_t* bytes, std::size_t count) noexcept = 0;

    // Messages this driver accepted, or was asked to send, and could not
    // deliver (a full queue, a port closed with messages still waiting).
    virtual std::uint64_t Undelivered() const noexcept { return 0; }
    // Times the system dropped input meant for us because we lagged.
    virtual std::uint64_t InputOverflows() const noexcept { return 0; }
    // Clients opened and at once closed again besides the driver's own (on
    // PipeWire, to learn port names): the memory tests count what the
    // system's library keeps of each.
    virtual std::uint64_t PassingClients() const noexcept { return 0; }
};

// The drivers, each null when its system does not answer.
std::unique_ptr<Driver> MakeJackDriver();
std::unique_ptr<Driver> MakeAlsaDriver();
std::unique_ptr<Driver> MakeNoDeviceDriver();

}  // namespace winmm
