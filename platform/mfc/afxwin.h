// The small MFC subset the program is written against. Built only on user32
// calls, so the same code runs over real user32 and over our Linux layer.
#pragma once

#include <windows.h>

#include "afx_string.h"
#include "afx_types.h"
#include "afx_msgmap.h"
#include "afx_menu.h"
#include "afx_dc.h"
#include "afx_wnd.h"
#include "afx_combobox.h"
#include "afx_dialog.h"
#include "afx_app.h"
