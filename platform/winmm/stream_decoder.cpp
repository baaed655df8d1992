#include "stream_decoder.h"

#include "short_message.h"

namespace winmm {

void StreamDecoder::Feed(const std::uint8_t* bytes, std::size_t count, DecoderSink& sink)
{
    for (std::size_t i = 0; i < count; ++i) FeedByte(bytes[i], sink);
}

void StreamDecoder::FeedEvent(const std::uint8_t* bytes, std::size_t count, DecoderSink& sink)
{
    // Running status is never used here: a data byte that would need it
    // breaks the event first.
    runningStatus_ = 0;
    inMalformedRun_ = false;
    if (count == 0) {
        sink.OnError(0);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (BreaksEvent(bytes[i], i == 0)) {
            ReportBrokenEvent(bytes[i], sink);
            return;
        }
        FeedByte(bytes[i], sink);
    }
    if (have_ > 0) {
        sink.OnError(Pack(message_, have_));
        have_ = 0;
    }
}

bool StreamDecoder::BreaksEvent(std::uint8_t byte, bool first) const
{
    if (IsRealTime(byte)) return ShortMessageLength(byte) == 0;
    if (!(byte & 0x80)) return !inSysEx_ && have_ == 0;
    const bool startsNothing = ShortMessageLength(byte) == 0 && byte != 0xF0;
    // A new event may cut a SysEx left open by the last one, as a stream's
    // status byte does; within a chunk only EOX may follow.
    if (inSysEx_) return byte != 0xF7 && (!first || startsNothing);
    return have_ > 0 || startsNothing;
}

void StreamDecoder::ReportBrokenEvent(std::uint8_t byte, DecoderSink& sink)
{
    if (inSysEx_) {
        inSysEx_ = false;
        sink.OnSysExEnd(false);
    }
    sink.OnError(have_ > 0 ? Pack(message_, have_) : byte);
    have_ = 0;
}

void StreamDecoder::FeedByte(std::uint8_t byte, DecoderSink& sink)
{
    if (IsRealTime(byte)) {
        // Real time may fall inside any message and leaves it intact.
        if (ShortMessageLength(byte) == 1)
            sink.OnShort(byte);
        else
            sink.OnError(byte);
    } else if (byte & 0x80) {
        FeedStatus(byte, sink);
    } else {
        FeedData(byte, sink);
    }
}

void StreamDecoder::Reset()
{
    have_ = 0;
    need_ = 0;
    runningStatus_ = 0;
    inSysEx_ = false;
    inMalformedRun_ = false;
}

void StreamDecoder::FeedStatus(std::uint8_t status, DecoderSink& sink)
{
    const bool endsMalformedRun = inMalformedRun_;
    inMalformedRun_ = false;
    if (inSysEx_) {
        inSysEx_ = false;
        if (status == 0xF7) {
            sink.OnSysExByte(status);
            sink.OnSysExEnd(true);
            return;
        }
        sink.OnSysExEnd(false);
    } else if (have_ > 0) {
        sink.OnError(Pack(message_, have_));
        have_ = 0;
    }

    // Only channel messages set a running status; everything else clears it.
    runningStatus_ = status < 0xF0 ? status : 0;
    if (status == 0xF0) {
        inSysEx_ = true;
        sink.OnSysExByte(status);
        return;
    }
    need_ = ShortMessageLength(status);
    if (need_ == 0) {
        // EOX outside SysEx, F4, F5. An EOX that ends a malformed run ends
        // the dump it came from: part of the error already reported.
        if (!(status == 0xF7 && endsMalformedRun)) sink.OnError(status);
        inMalformedRun_ = true;
    } else if (need_ == 1) {
        sink.OnShort(status);
    } else {
        message_[0] = status;
        have_ = 1;
    }
}

void StreamDecoder::FeedData(std::uint8_t data, DecoderSink& sink)
{
    if (inSysEx_) {
        sink.OnSysExByte(data);
        return;
    }
    if (have_ == 0) {
        if (runningStatus_ == 0) {
            if (!inMalformedRun_) sink.OnError(data);
            inMalformedRun_ = true;
            return;
        }
        message_[0] = runningStatus_;
        need_ = ShortMessageLength(runningStatus_);
        have_ = 1;
    }
    message_[have_++] = data;
    if (have_ == need_) {
        sink.OnShort(Pack(message_, have_));
        have_ = 0;
    }
}

}  // namespace winmm
