// MIDI bytes to whole messages, shared by the JACK and ALSA drivers: a raw
// byte stream, which may be cut anywhere (state carries over between Feed
// calls), or events that each hold whole messages (FeedEvent).
#pragma once

#include <cstddef>
#include <cstdint>

namespace winmm {

// What the decoder finds, in stream order.
class DecoderSink {
public:
    // A complete short message, running status expanded, or a real-time byte.
    virtual void OnShort(std::uint32_t packed) = 0;
    // Bytes that form no message: a message cut short by a new status, an
    // undefined status byte, the first byte of a run of data bytes with no
    // status (the run gives one error, not one per byte). Never forwarded.
    virtual void OnError(std::uint32_t packed) = 0;
    // One byte of a system-exclusive message, F0 and F7 included.
    virtual void OnSysExByte(std::uint8_t byte) = 0;
    // The system-exclusive message ended: with F7 (complete) or cut short by
    // another status byte.
    virtual void OnSysExEnd(bool complete) = 0;

protected:
    ~DecoderSink() = default;
};

class StreamDecoder {
public:
    void Feed(const std::uint8_t* bytes, std::size_t count, DecoderSink& sink);
    // One event of a system whose events are whole messages (JACK, the ALSA
    // sequencer): no running status, and nothing carries over to the next
    // event but a system-exclusive message, whose chunks continue one
    // another. An event that breaks this (data with no status, a message cut
    // short, a status inside a SysEx chunk, an undefined status, no bytes)
    // gives one error and nothing from the rest of it: a source that sends
    // junk must not have it read as messages of an earlier event.
    void FeedEvent(const std::uint8_t* bytes, std::size_t count, DecoderSink& sink);
    // Forgets a message in progress and the running status.
    void Reset();

private:
    void FeedByte(std::uint8_t byte, DecoderSink& sink);
    bool BreaksEvent(std::uint8_t byte, bool first) const;
    void ReportBrokenEvent(std::uint8_t byte, DecoderSink& sink);
    void FeedStatus(std::uint8_t status, DecoderSink& sink);
    void FeedData(std::uint8_t data, DecoderSink& sink);

    std::uint8_t message_[3]{};
    std::size_t have_ = 0;
    std::size_t need_ = 0;
    std::uint8_t runningStatus_ = 0;
    bool inSysEx_ = false;
    // After an error, until the next status byte: data bytes belong to the
    // malformed run already reported, as when the input starts in the middle
    // of a SysEx dump.
    bool inMalformedRun_ = false;
};

}  // namespace winmm
