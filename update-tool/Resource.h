// Resource ids of Kestrune Flasher, shared by the .rc file, its headless table and the code.
#ifndef UPDATE_TOOL_RESOURCE_H_
#define UPDATE_TOOL_RESOURCE_H_

#define IDM_ABOUTBOX 0x0010
#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN_DIALOG 102
#define IDR_MAINFRAME 128
#define IDC_PROGRESS 1000
#define IDC_BTN_CONNECT 1051
#define IDC_BTN_FINISH 1084
#define IDC_STATIC_STATUS 1089
#define IDC_BTN_FW_UPDATE 1097
#define IDC_STATIC_ICON 1101
#define IDC_STATIC_VERSION 1102
#define IDC_STATIC_NOTICE 1103

#endif  // UPDATE_TOOL_RESOURCE_H_
