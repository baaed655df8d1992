#include "midi_input.h"

#include "midi_link.h"
#include "receive_notices.h"

void CALLBACK MidiInputProc(HMIDIIN /*input*/, UINT kind, DWORD_PTR /*instance*/, DWORD_PTR param1,
                            DWORD_PTR /*param2*/)
{
    switch (kind) {
    case MIM_DATA:
        // The whole route: one call, nothing copied, queued or changed.
        midiOutShortMsg(g_hMidiOut.load(std::memory_order_acquire), static_cast<DWORD>(param1));
        return;
    case MIM_ERROR:
        PostReceiveNotice(ReceiveError::ShortMessage);
        return;
    case MIM_LONGERROR:
        PostReceiveNotice(ReceiveError::LongMessage);
        return;
    case MIM_MOREDATA:
        // Not forwarded: the services report that they are falling behind.
        PostReceiveNotice(ReceiveError::MoreData);
        return;
    default:
        return;
    }
}
