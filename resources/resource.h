// Resource and control ids shared by the program and its resource script.
#ifndef OMBRIX_RESOURCE_H
#define OMBRIX_RESOURCE_H

#define IDD_MAIN 101
#define IDI_OMBRIX 103

#define IDC_GET_TOC 5
#define IDC_SAVE_TOC 6
#define IDC_EXIT 7
#define IDC_TOC_TEXT 1004
#define IDC_DRIVE_LIST 1005

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif

#endif
