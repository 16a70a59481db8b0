// SNMP types, the SNMP utility API and the extension-agent contract of the SNMP service.
#pragma once

#include "win/base.h"

// ---- Value types -------------------------------------------------------------------------------
using AsnInteger32 = LONG;
using AsnInteger = AsnInteger32;
using AsnUnsigned32 = ULONG;
using AsnCounter32 = ULONG;
using AsnGauge32 = ULONG;
using AsnTimeticks = ULONG;
using AsnCounter64 = ULARGE_INTEGER;

struct AsnOctetString {
    BYTE* stream;
    UINT length;
    BOOL dynamic;  // stream was allocated with SnmpUtilMemAlloc and is freed with the value
};
using AsnBits = AsnOctetString;
using AsnSequence = AsnOctetString;
using AsnImplicitSequence = AsnOctetString;
using AsnIPAddress = AsnOctetString;
using AsnNetworkAddress = AsnOctetString;
using AsnDisplayString = AsnOctetString;
using AsnOpaque = AsnOctetString;

struct AsnObjectIdentifier {
    UINT idLength;
    UINT* ids;
};
using AsnObjectName = AsnObjectIdentifier;

struct AsnAny {
    BYTE asnType;
    union {
        AsnInteger32 number;
        AsnUnsigned32 unsigned32;
        AsnCounter64 counter64;
        AsnOctetString string;
        AsnBits bits;
        AsnObjectIdentifier object;
        AsnSequence sequence;
        AsnIPAddress address;
        AsnCounter32 counter;
        AsnGauge32 gauge;
        AsnTimeticks ticks;
        AsnOpaque arbitrary;
    } asnValue;
};
using AsnObjectSyntax = AsnAny;

struct SnmpVarBind {
    AsnObjectName name;
    AsnObjectSyntax value;
};

struct SnmpVarBindList {
    SnmpVarBind* list;
    UINT len;
};

using SNMPAPI = INT;
constexpr SNMPAPI SNMPAPI_NOERROR = TRUE;
constexpr SNMPAPI SNMPAPI_ERROR = FALSE;

// ---- ASN.1 tags --------------------------------------------------------------------------------
constexpr BYTE ASN_INTEGER = 0x02;
constexpr BYTE ASN_BITS = 0x03;
constexpr BYTE ASN_OCTETSTRING = 0x04;
constexpr BYTE ASN_NULL = 0x05;
constexpr BYTE ASN_OBJECTIDENTIFIER = 0x06;
constexpr BYTE ASN_SEQUENCE = 0x30;
constexpr BYTE ASN_IPADDRESS = 0x40;
constexpr BYTE ASN_COUNTER32 = 0x41;
constexpr BYTE ASN_GAUGE32 = 0x42;
constexpr BYTE ASN_TIMETICKS = 0x43;
constexpr BYTE ASN_OPAQUE = 0x44;
constexpr BYTE ASN_COUNTER64 = 0x46;
constexpr BYTE ASN_UNSIGNED32 = 0x47;
constexpr BYTE ASN_INTEGER32 = ASN_INTEGER;
constexpr BYTE SNMP_EXCEPTION_NOSUCHOBJECT = 0x80;
constexpr BYTE SNMP_EXCEPTION_NOSUCHINSTANCE = 0x81;
constexpr BYTE SNMP_EXCEPTION_ENDOFMIBVIEW = 0x82;

// ---- PDU types ---------------------------------------------------------------------------------
constexpr BYTE SNMP_PDU_GET = 0xA0;
constexpr BYTE SNMP_PDU_GETNEXT = 0xA1;
constexpr BYTE SNMP_PDU_RESPONSE = 0xA2;
constexpr BYTE SNMP_PDU_SET = 0xA3;
constexpr BYTE SNMP_PDU_V1TRAP = 0xA4;
constexpr BYTE SNMP_PDU_GETBULK = 0xA5;
constexpr BYTE SNMP_PDU_INFORM = 0xA6;
constexpr BYTE SNMP_PDU_TRAP = 0xA7;

// ---- Error statuses (v1 codes 0..5, v2 codes 6..18) ----------------------------------------------
constexpr AsnInteger32 SNMP_ERRORSTATUS_NOERROR = 0;
constexpr AsnInteger32 SNMP_ERRORSTATUS_TOOBIG = 1;
constexpr AsnInteger32 SNMP_ERRORSTATUS_NOSUCHNAME = 2;
constexpr AsnInteger32 SNMP_ERRORSTATUS_BADVALUE = 3;
constexpr AsnInteger32 SNMP_ERRORSTATUS_READONLY = 4;
constexpr AsnInteger32 SNMP_ERRORSTATUS_GENERR = 5;
constexpr AsnInteger32 SNMP_ERRORSTATUS_NOACCESS = 6;
constexpr AsnInteger32 SNMP_ERRORSTATUS_WRONGTYPE = 7;
constexpr AsnInteger32 SNMP_ERRORSTATUS_WRONGLENGTH = 8;
constexpr AsnInteger32 SNMP_ERRORSTATUS_WRONGENCODING = 9;
constexpr AsnInteger32 SNMP_ERRORSTATUS_WRONGVALUE = 10;
constexpr AsnInteger32 SNMP_ERRORSTATUS_NOCREATION = 11;
constexpr AsnInteger32 SNMP_ERRORSTATUS_INCONSISTENTVALUE = 12;
constexpr AsnInteger32 SNMP_ERRORSTATUS_RESOURCEUNAVAILABLE = 13;
constexpr AsnInteger32 SNMP_ERRORSTATUS_COMMITFAILED = 14;
constexpr AsnInteger32 SNMP_ERRORSTATUS_UNDOFAILED = 15;
constexpr AsnInteger32 SNMP_ERRORSTATUS_AUTHORIZATIONERROR = 16;
constexpr AsnInteger32 SNMP_ERRORSTATUS_NOTWRITABLE = 17;
constexpr AsnInteger32 SNMP_ERRORSTATUS_INCONSISTENTNAME = 18;

// ---- Generic trap numbers ----------------------------------------------------------------------
constexpr AsnInteger32 SNMP_GENERICTRAP_COLDSTART = 0;
constexpr AsnInteger32 SNMP_GENERICTRAP_WARMSTART = 1;
constexpr AsnInteger32 SNMP_GENERICTRAP_LINKDOWN = 2;
constexpr AsnInteger32 SNMP_GENERICTRAP_LINKUP = 3;
constexpr AsnInteger32 SNMP_GENERICTRAP_AUTHFAILURE = 4;
constexpr AsnInteger32 SNMP_GENERICTRAP_EGPNEIGHLOSS = 5;
constexpr AsnInteger32 SNMP_GENERICTRAP_ENTERSPECIFIC = 6;

// ---- Access rights in ValidCommunities -----------------------------------------------------------
constexpr DWORD SNMP_ACCESS_NONE = 1;
constexpr DWORD SNMP_ACCESS_NOTIFY = 2;
constexpr DWORD SNMP_ACCESS_READ_ONLY = 4;
constexpr DWORD SNMP_ACCESS_READ_WRITE = 8;
constexpr DWORD SNMP_ACCESS_READ_CREATE = 16;

// ---- Debug output ------------------------------------------------------------------------------
constexpr INT SNMP_LOG_SILENT = 0;
constexpr INT SNMP_LOG_FATAL = 1;
constexpr INT SNMP_LOG_ERROR = 2;
constexpr INT SNMP_LOG_WARNING = 3;
constexpr INT SNMP_LOG_TRACE = 4;
constexpr INT SNMP_LOG_VERBOSE = 5;
constexpr INT SNMP_OUTPUT_TO_CONSOLE = 1;   // standard error
constexpr INT SNMP_OUTPUT_TO_LOGFILE = 2;   // snmpdbg.log in C:\WINDOWS\system32
constexpr INT SNMP_OUTPUT_TO_DEBUGGER = 8;  // syslog at debug priority

// ---- Memory ------------------------------------------------------------------------------------
// Zero-filled; a request for 0 bytes still gives a distinct non-null block.
LPVOID SnmpUtilMemAlloc(UINT bytes);
void SnmpUtilMemFree(LPVOID block);
// Grows or shrinks a block; bytes beyond the old size read as zero.
LPVOID SnmpUtilMemReAlloc(LPVOID block, UINT bytes);

// ---- Object identifiers ------------------------------------------------------------------------
SNMPAPI SnmpUtilOidCpy(AsnObjectIdentifier* dst, AsnObjectIdentifier* src);
SNMPAPI SnmpUtilOidAppend(AsnObjectIdentifier* dst, AsnObjectIdentifier* src);
// Lexicographic: negative, zero or positive.
SNMPAPI SnmpUtilOidCmp(AsnObjectIdentifier* a, AsnObjectIdentifier* b);
// Compares the first n sub-ids (fewer when an OID is shorter, the shorter then sorting first).
SNMPAPI SnmpUtilOidNCmp(AsnObjectIdentifier* a, AsnObjectIdentifier* b, UINT n);
void SnmpUtilOidFree(AsnObjectIdentifier* oid);
// Dotted decimal text in a per-thread buffer, valid until the thread's next call; "<null oid>" for none.
LPSTR SnmpUtilOidToA(AsnObjectIdentifier* oid);
// Dotted decimal text allocated with SnmpUtilMemAlloc; the caller frees it with SnmpUtilMemFree.
BOOL SnmpMgrOidToStr(AsnObjectIdentifier* oid, LPSTR* text);

// ---- Values and variable bindings --------------------------------------------------------------
SNMPAPI SnmpUtilAsnAnyCpy(AsnAny* dst, AsnAny* src);
void SnmpUtilAsnAnyFree(AsnAny* any);
SNMPAPI SnmpUtilVarBindCpy(SnmpVarBind* dst, SnmpVarBind* src);
void SnmpUtilVarBindFree(SnmpVarBind* vb);
SNMPAPI SnmpUtilVarBindListCpy(SnmpVarBindList* dst, SnmpVarBindList* src);
void SnmpUtilVarBindListFree(SnmpVarBindList* list);

// ---- Service ------------------------------------------------------------------------------------
// printf-style; printed when level is at most the level set, to the output set.
void SnmpUtilDbgPrint(INT level, LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
void SnmpSvcSetLogLevel(INT level);
void SnmpSvcSetLogType(INT type);
// Hundredths of a second since the SNMP service started (since this library was loaded).
DWORD SnmpSvcGetUptime();

// ---- Extension-agent entry points --------------------------------------------------------------
extern "C" {
using PFNSNMPEXTENSIONINIT = BOOL (*)(DWORD uptimeReference, HANDLE* trapEvent, AsnObjectIdentifier* view);
using PFNSNMPEXTENSIONQUERY = BOOL (*)(BYTE pduType, SnmpVarBindList* list, AsnInteger32* errorStatus,
                                       AsnInteger32* errorIndex);
using PFNSNMPEXTENSIONTRAP = BOOL (*)(AsnObjectIdentifier* enterprise, AsnInteger32* genericTrap,
                                      AsnInteger32* specificTrap, AsnTimeticks* timeStamp, SnmpVarBindList* list);
using PFNSNMPEXTENSIONCLOSE = void (*)();
}
