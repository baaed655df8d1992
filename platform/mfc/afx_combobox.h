// CComboBox: the combo-box messages the program sends, as member calls.
#pragma once

#include "afx_string.h"
#include "afx_wnd.h"

class CComboBox : public CWnd {
public:
    // Inserts at an explicit position; a sorted box does not re-sort it.
    int InsertString(int index, LPCTSTR text);
    int SetCurSel(int index);
    // The selected position, or CB_ERR (-1) when nothing is selected.
    int GetCurSel() const;
    int GetCount() const;
    // The text of the entry at a position; empty for a position out of range.
    void GetLBText(int index, CString& text) const;
    void ResetContent();
    // Whether the drop-down part is open.
    BOOL GetDroppedState() const;
};
