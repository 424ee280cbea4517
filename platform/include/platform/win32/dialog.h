// Dialog results, message-box styles and list-box results of the Windows user interface,
// declared for the POSIX build: the wizard's toolkit-free logic speaks in them and its views map
// them onto their own toolkit.
#pragma once

#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

#define MB_OK 0x00000000L
#define MB_YESNO 0x00000004L

#define CB_ERR (-1)
