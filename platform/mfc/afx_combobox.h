// CComboBox: the combo-box messages the program sends, as member calls.
#pragma once

#include "afx_wnd.h"

class CComboBox : public CWnd {
public:
    // Inserts at an explicit position; a sorted box does not re-sort it.
    int InsertString(int index, LPCTSTR text);
    int SetCurSel(int index);
    // The selected position, or CB_ERR (-1) when nothing is selected.
    int GetCurSel() const;
    int GetCount() const;
};
