// Identifiers of the exceptions editor's menu, accelerators and dialog controls.
#pragma once

// Main window commands (menu items, and the buttons that share them).
#define CMD_OPEN 401
#define CMD_SAVE 402
#define CMD_IMPORT 403
#define CMD_EXPORT 404
#define CMD_EXIT 405
#define CMD_INSERT 406
#define CMD_EDIT 407
#define CMD_DELETE 408
#define CMD_FIND 409
#define CMD_FINDNEXT 410
#define CMD_OPTIONS 411
#define CMD_HELP 412
#define CMD_ABOUT 414

// MainBox
#define IDC_LIST 1000
#define IDC_INSERT 1001
#define IDC_EDIT 1002
#define IDC_DELETE 1003
#define IDC_SAVE 1004
#define IDC_HELPBUTTON 1005
#define IDC_EXIT 1006

// EditBox
#define IDC_TARGTEXT 1020
#define IDC_TARGET 1021
#define IDC_REPLTEXT 1022
#define IDC_REPLACEMENT 1023
#define IDC_PHONTEXT 1024
#define IDC_PHONEMES 1025
#define IDC_TYPETEXT 1026
#define IDC_TYPE 1027
#define IDC_TVOITEXT 1028
#define IDC_VOICE 1029
#define IDC_PLAY 1030

// AboutBox
#define IDC_ABOUTNAME 1033
#define IDC_ABOUTVERSION 1034

// PhonBox
#define IDC_PHONLISTTEXT 1040
#define IDC_PHONLIST 1041
#define IDC_PHONREPLTEXT 1042
#define IDC_PHONREPL 1043
#define IDC_PHONADD 1044
#define IDC_PHONDEFAULT 1045
#define IDC_PHONVOITEXT 1046
#define IDC_PHONVOICE 1047
#define IDC_PHONPLAY 1048

// LangBox
#define IDC_LANGTEXT 1050
#define IDC_LANGLIST 1051

// FindBox
#define IDC_FINDTARGTEXT 1056
#define IDC_FINDTARGET 1057
#define IDC_FINDREPLTEXT 1058
#define IDC_FINDREPL 1059
#define IDC_FINDWHOLE 1060

// OptsBox
#define IDC_SPEEDTEXT 1070
#define IDC_SPEED 1071
#define IDC_SPEEDSPIN 1072
#define IDC_VOLUMETEXT 1073
#define IDC_VOLUME 1074
#define IDC_VOLUMESPIN 1075
#define IDC_CONFDEL 1082
#define IDC_CONFCSR 1083

// Help identifiers of the controls that have context help: the control's own id with
// FFFF0000 hexadecimal added.
#define HELPID(id) (0xFFFF0000 + (id))
