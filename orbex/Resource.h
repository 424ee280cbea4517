// The wizard's dialog and control identifiers, shared by the toolkit-free logic, which finds its
// controls by them, and by every view that builds the dialogs (Qt widgets, Win32 resources).
#pragma once

// Dialogs.
#define IDR_MAINFRAME 128
#define IDD_PH_CONFIG_DIALOG 102
#define IDD_DLG_INTRO 105
#define IDD_DLG_FINAL 106
#define IDD_DLG_DELETE_CONFIG 107
#define IDD_DLG_MIGRATE_CONF 108
#define IDD_DLG_NEW_CONNECTION 130
#define IDD_DLG_EXISTING_CONN 132

// Controls without an identifier of their own (labels, notes, group boxes).
#define IDC_STATIC (-1)

// The main dialog; the Close button is IDCANCEL (2).
#define IDC_PAGE_TITLE 1031
#define IDC_BACK 1042
#define IDC_NEXT 1059

// Intro page.
#define IDC_INTRO_TEXT 1058
#define IDC_RADIO_CLAIM_NEW 1061
#define IDC_RADIO_RECLAIM 1062
#define IDC_RADIO_DELETE 1063
#define IDC_RADIO_MIGRATE 1064

// New-channel page.
#define IDC_USERNAME 1002
#define IDC_PASSWORD 1003
#define IDC_RECORDER_IP 1005
#define IDC_CHANNEL_NAME 1014
#define IDC_MAX_CALL_DURATION 1034
#define IDC_INACTIVITY_TIMEOUT 1035
#define IDC_MODE_OFF 1036
#define IDC_MODE_ON 1037
#define IDC_MODE_SCRIPT 1038
#define IDC_MODE_SCREEN_ACTIVITY 1039

// Reclaim page.
#define IDC_RECLAIM_PASSWORD 1033
#define IDC_RECLAIM_CHANNEL_ID 1048
#define IDC_RECLAIM_RECORDER_IP 1049
#define IDC_RECLAIM_USERNAME 1070
#define IDC_RECLAIM_MODE_OFF 1071
#define IDC_RECLAIM_MODE_ON 1072
#define IDC_RECLAIM_MODE_SCRIPT 1073
#define IDC_RECLAIM_MODE_SCREEN_ACTIVITY 1074
#define IDC_RECLAIM_MAX_CALL_DURATION 1075
#define IDC_RECLAIM_INACTIVITY_TIMEOUT 1076

// Migrate page.
#define IDC_MIGRATE_PASSWORD 1026
#define IDC_MIGRATE_QUESTION 1069
#define IDC_MIGRATE_USERNAME 1078
#define IDC_MIGRATE_RECORDER_IP 1079

// Delete page.
#define IDC_DELETE_QUESTION 1068

// Status page.
#define IDC_STATUS_LOG 1026
#define IDC_STATUS_HEADLINE 1065
