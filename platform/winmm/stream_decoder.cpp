#include "stream_decoder.h"

#include "short_message.h"

namespace winmm {

void StreamDecoder::Feed(const std::uint8_t* bytes, std::size_t count, DecoderSink& sink)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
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
