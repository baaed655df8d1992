/*
 * Wraps combo-box messages to the control's own window as member calls. Numeric replies are
 * narrowed to int, which keeps CB_ERR at -1 for the caller.
 */
#include "afx_combobox.h"

#include <algorithm>
#include <string>

int CComboBox::InsertString(int index, LPCTSTR text)
{
    return static_cast<int>(
        SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text)));
}

int CComboBox::SetCurSel(int index)
{
    return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index), 0));
}

int CComboBox::GetCurSel() const
{
    return static_cast<int>(SendMessage(CB_GETCURSEL, 0, 0));
}

int CComboBox::GetCount() const
{
    return static_cast<int>(SendMessage(CB_GETCOUNT, 0, 0));
}

void CComboBox::GetLBText(int index, CString& text) const
{
    text.Empty();
    // CB_ERR and an empty entry both stop here, with the text already cleared.
    const int length = static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0));
    if (length <= 0) return;
    // The length excludes the terminating zero that CB_GETLBTEXT writes: an entry of 4 characters
    // needs a buffer of 5.
    std::string buffer(static_cast<std::size_t>(length) + 1, '\0');
    const int copied = static_cast<int>(
        SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer.data())));
    if (copied > 0) text = CString(buffer.data(), std::min(copied, length));
}

void CComboBox::ResetContent()
{
    SendMessage(CB_RESETCONTENT, 0, 0);
}

BOOL CComboBox::GetDroppedState() const
{
    return SendMessage(CB_GETDROPPEDSTATE, 0, 0) != 0 ? TRUE : FALSE;
}
