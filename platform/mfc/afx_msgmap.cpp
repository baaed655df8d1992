/*
 * Finds the handler for a message by walking an object's tables from its own class towards the
 * root, so a derived entry wins over a base one.
 */
#include "afx_msgmap.h"

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap()
{
    // The root map has no base and no entries, which ends each walk.
    static const AFX_MSGMAP_ENTRY none[] = {{0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, none};
    return &map;
}

const AFX_MSGMAP_ENTRY* CCmdTarget::FindEntry(UINT message, UINT code, UINT id) const
{
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->baseMap ? map->baseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->entries; entry->message != 0; ++entry) {
            if (entry->message != message) continue;
            // Code and id count only for WM_COMMAND; other messages match by number alone.
            if (message != WM_COMMAND || (entry->code == code && entry->id == id)) return entry;
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT id, UINT code)
{
    const AFX_MSGMAP_ENTRY* entry = FindEntry(WM_COMMAND, code, id);
    if (!entry) return FALSE;
    entry->handler(*this, MAKEWPARAM(id, code), 0);
    return TRUE;
}
