// Resource numbers of the router program, shared by router.rc and the code.
#pragma once

#define IDD_ABOUT 100
#define IDS_ABOUT_ENTRY 101
#define IDD_ROUTER 102
#define IDI_PROGRAM 129

#define IDC_INPUT_LIST 1002
#define IDC_OUTPUT_LIST 1003
#define IDC_CONNECT 1006
#define IDC_DISCONNECT 1007

// System-menu command of the About entry; below 0xF000, where the system's own commands start.
#define IDM_ABOUT 0x0010
