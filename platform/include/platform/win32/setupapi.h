// POSIX declarations of the SetupAPI device calls the system makes (finding a display device by
// its hardware id and enabling or disabling it). The devices live in a table under the platform's
// state root, managed with `orbexplat device`.
#pragma once

#include "platform/win32/base.h"

// The 128-bit identifier of a device class in the SetupAPI layout, passed by pointer to
// SetupDiGetClassDevsW.
struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using HWND = struct HWND__*;
using HDEVINFO = PVOID;
using DI_FUNCTION = UINT;

// Names one device of a set: by the SetupAPI contract the caller sets cbSize to
// sizeof(SP_DEVINFO_DATA) before SetupDiEnumDeviceInfo fills the rest, then passes the filled
// record to the per-device calls.
struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

struct SP_CLASSINSTALL_HEADER {
    DWORD cbSize;
    DI_FUNCTION InstallFunction;
};
using PSP_CLASSINSTALL_HEADER = SP_CLASSINSTALL_HEADER*;

// Parameters for DIF_PROPERTYCHANGE: the header's InstallFunction names that function, StateChange
// holds a DICS_ value such as DICS_ENABLE or DICS_DISABLE, and Scope a DICS_FLAG_ value.
struct SP_PROPCHANGE_PARAMS {
    SP_CLASSINSTALL_HEADER ClassInstallHeader;
    DWORD StateChange;
    DWORD Scope;
    DWORD HwProfile;
};

#define DIGCF_DEFAULT 0x00000001u
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_ALLCLASSES 0x00000004u
#define DIGCF_PROFILE 0x00000008u
#define DIGCF_DEVICEINTERFACE 0x00000010u

#define SPDRP_DEVICEDESC 0x00000000u
#define SPDRP_HARDWAREID 0x00000001u
#define SPDRP_COMPATIBLEIDS 0x00000002u
#define SPDRP_SERVICE 0x00000004u
#define SPDRP_CLASS 0x00000007u
#define SPDRP_CLASSGUID 0x00000008u
#define SPDRP_DRIVER 0x00000009u
#define SPDRP_MFG 0x0000000Bu
#define SPDRP_FRIENDLYNAME 0x0000000Cu

#define DIF_PROPERTYCHANGE 0x00000012u
#define DICS_ENABLE 0x00000001u
#define DICS_DISABLE 0x00000002u
#define DICS_PROPCHANGE 0x00000003u
#define DICS_START 0x00000004u
#define DICS_STOP 0x00000005u
#define DICS_FLAG_GLOBAL 0x00000001u
#define DICS_FLAG_CONFIGSPECIFIC 0x00000002u

#define ERROR_INVALID_USER_BUFFER 1784L
#define ERROR_NO_SUCH_DEVINST 0xE000020BL
#define ERROR_NO_CLASSINSTALL_PARAMS 0xE0000215L

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, PCWSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data);
BOOL SetupDiGetDeviceInstanceIdW(HDEVINFO set, PSP_DEVINFO_DATA data, PWSTR id, DWORD idSize,
                                 PDWORD requiredSize);
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD property,
                                       PDWORD valueType, PBYTE buffer, DWORD bufferSize,
                                       PDWORD requiredSize);
// Enabling or disabling takes two calls in this order: the SP_PROPCHANGE_PARAMS are attached to
// the device here, with paramsSize the size of the whole structure, and SetupDiChangeState then
// applies them.
BOOL SetupDiSetClassInstallParamsW(HDEVINFO set, PSP_DEVINFO_DATA data,
                                   PSP_CLASSINSTALL_HEADER params, DWORD paramsSize);
BOOL SetupDiChangeState(HDEVINFO set, PSP_DEVINFO_DATA data);
// Releases a set from SetupDiGetClassDevsW; its SP_DEVINFO_DATA records are not to be used
// afterwards.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
