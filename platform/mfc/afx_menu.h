// CMenu: a menu handle with the member calls the program makes on it.
#pragma once

#include <windows.h>

class CMenu {
public:
    BOOL AppendMenu(UINT flags, UINT_PTR idNewItem = 0, LPCTSTR newItem = nullptr)
    {
        return ::AppendMenu(m_hMenu, flags, idNewItem, newItem);
    }

    HMENU m_hMenu = nullptr;
};
