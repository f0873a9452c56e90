/* Identifiers of the windows' dialog templates (dialogs.rc) and their controls, shared by the
 * resource compiler and the C++ code. cmdOk is IDCANCEL, the dialog's cancel button: Esc and the
 * close box press it. */
#ifndef QUORVANE_UI_WIN32_RESOURCE_IDS_H
#define QUORVANE_UI_WIN32_RESOURCE_IDS_H

#define QUORVANE_IDD_FRMDISPLAY 0x5101
#define QUORVANE_IDD_FRMWAIT 0x5102

#define QUORVANE_IDC_TXTDISPLAY 1001
#define QUORVANE_IDC_LABEL1 1002
#define QUORVANE_IDC_LABEL2 1003
#define QUORVANE_IDC_LBLMSG 1004

#endif
