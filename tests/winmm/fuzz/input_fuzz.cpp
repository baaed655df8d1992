// libFuzzer target: any byte stream, cut anywhere, or any events, through the decoder and
// an input's long buffers. Every MIM_DATA must be one whole message and no
// buffer may be written past its length. Built by `make fuzz` (clang).
#include <cstdint>
#include <cstdlib>

#include "input_channel.h"
#include "short_message.h"

namespace {

void CALLBACK Check(HMIDIIN, UINT kind, DWORD_PTR, DWORD_PTR param1, DWORD_PTR)
{
    if (kind == MIM_DATA) {
        std::uint8_t bytes[3];
        const std::size_t count = winmm::Unpack(static_cast<std::uint32_t>(param1), bytes);
        if (count == 0 || (param1 >> (8 * count)) != 0) std::abort();
    } else if (kind == MIM_LONGDATA || kind == MIM_LONGERROR) {
        const auto* header = reinterpret_cast<const MIDIHDR*>(param1);
        if (header->dwBytesRecorded > header->dwBufferLength) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    static winmm::InputChannel channel;
    channel.Open(reinterpret_cast<HMIDIIN>(0x11), Check, 0);
    // The first byte says how many buffers, and how long, are queued.
    char storage[4][32];
    MIDIHDR headers[4] = {};
    const unsigned buffers = data[0] % 5;
    for (unsigned i = 0; i < buffers; ++i) {
        headers[i].lpData = storage[i];
        headers[i].dwBufferLength = 1 + (data[0] >> 3 & 0x1F);
        headers[i].dwFlags = MHDR_PREPARED;
        channel.AddBuffer(&headers[i]);
    }
    channel.Start();
    // Then chunks: a length byte (its top bit asks for a stop and restart,
    // the next one for the bytes as one event of whole messages), the bytes.
    std::size_t at = 1;
    while (at < size) {
        const std::uint8_t control = data[at++];
        const std::size_t length = std::min<std::size_t>(control & 0x3F, size - at);
        if (control & 0x40)
            channel.ReceiveEvent(data + at, length, winmm::NowMicros());
        else
            channel.Receive(data + at, length, winmm::NowMicros());
        at += length;
        if (control & 0x80) {
            winmm::InputChannel::Owed owed;
            channel.Stop(owed);
            owed.Deliver();
            channel.Start();
        }
    }
    winmm::InputChannel::Owed owed;
    channel.Reset(owed);
    owed.Deliver();
    return 0;
}
