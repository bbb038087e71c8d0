// LPTIODRV for tests: a kernel-mode driver that answers the port component's
// three functions as the real driver does, but touches no hardware. It notes
// everything it is asked (its own load and unload, each opening and closing of
// its device, and every driver call with the request fields it read) as one
// line each in a log file, where a test reads it back:
//
//   load | unload | open | close
//   write PPPP VV      function 12: port address, byte (hex)
//   map AAAAAAAA N     function 26: physical address (hex), length (decimal)
//   unmap PPPPPPPP N   function 27: mapped pointer (hex), length (decimal)
//
// Function 26 answers with no mapping (MappedPointer 0): the memory it would map
// must lie in the caller's address space, which a driver can reach only when
// it runs in the caller's context; under Wine drivers run in a process of
// their own (winedevice.exe), so the test driver never maps.
#include <ntddk.h>

#define LPT_DEVICE_TYPE 0x8000
#define LPT_FUNCTION(n) CTL_CODE(LPT_DEVICE_TYPE, 0x800 + (n), METHOD_BUFFERED, FILE_ANY_ACCESS)

enum {
    kWordMapAddress = 2,
    kWordMapLength = 5,
    kWordMappedPointer = 6,
    kWordPortAddress = 7,
    kWordPortValue = 8,
    kRequestWords = 12,
    kRequestBytes = kRequestWords * 4,
};

static const WCHAR kDeviceName[] = L"\\Device\\LPTIODRV";
static const WCHAR kLinkName[] = L"\\DosDevices\\LPTIODRV";
static const WCHAR kLogName[] = L"\\??\\C:\\windows\\temp\\LPTIODRV.log";

static PDEVICE_OBJECT g_device;

// A line of at most 63 characters, built without the C library.
typedef struct {
    char text[64];
    ULONG length;
} Line;

static void Put(Line* line, const char* text) {
    while (*text != '\0' && line->length < sizeof line->text - 1)
        line->text[line->length++] = *text++;
}

static void PutHex(Line* line, ULONG value, int digits) {
    static const char kDigits[] = "0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        if (line->length < sizeof line->text - 1)
            line->text[line->length++] = kDigits[(value >> shift) & 0xF];
    }
}

static void PutDecimal(Line* line, ULONG value) {
    char reversed[10];
    int count = 0;
    do {
        reversed[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0 && line->length < sizeof line->text - 1)
        line->text[line->length++] = reversed[--count];
}

// Appends the line and a newline to the log; a log that cannot be written
// loses the line (the test then finds it missing).
static void Note(Line* line) {
    line->text[line->length++] = '\n';
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, kLogName);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL,
                               NULL);
    IO_STATUS_BLOCK io;
    HANDLE file;
    NTSTATUS status =
        ZwCreateFile(&file, FILE_APPEND_DATA | SYNCHRONIZE, &attributes, &io, NULL,
                     FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     FILE_OPEN_IF, FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, NULL, 0);
    if (!NT_SUCCESS(status)) return;
    LARGE_INTEGER end;
    end.HighPart = -1;
    end.LowPart = FILE_WRITE_TO_END_OF_FILE;
    ZwWriteFile(file, NULL, NULL, NULL, &io, line->text, line->length, &end, NULL);
    ZwClose(file);
}

static void NoteWord(const char* word) {
    Line line = {{0}, 0};
    Put(&line, word);
    Note(&line);
}

static NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static NTSTATUS DispatchCreateClose(PDEVICE_OBJECT device, PIRP irp) {
    (void)device;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    NoteWord(stack->MajorFunction == IRP_MJ_CREATE ? "open" : "close");
    return Complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS DispatchControl(PDEVICE_OBJECT device, PIRP irp) {
    (void)device;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG* request = (ULONG*)irp->AssociatedIrp.SystemBuffer;
    if (stack->Parameters.DeviceIoControl.InputBufferLength < kRequestBytes ||
        stack->Parameters.DeviceIoControl.OutputBufferLength < kRequestBytes || request == NULL) {
        NoteWord("short request");
        return Complete(irp, STATUS_INVALID_PARAMETER, 0);
    }
    Line line = {{0}, 0};
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case LPT_FUNCTION(12):
            Put(&line, "write ");
            PutHex(&line, request[kWordPortAddress], 4);
            Put(&line, " ");
            PutHex(&line, request[kWordPortValue], 2);
            break;
        case LPT_FUNCTION(26):
            Put(&line, "map ");
            PutHex(&line, request[kWordMapAddress], 8);
            Put(&line, " ");
            PutDecimal(&line, request[kWordMapLength]);
            request[kWordMappedPointer] = 0;
            break;
        case LPT_FUNCTION(27):
            Put(&line, "unmap ");
            PutHex(&line, request[kWordMappedPointer], 8);
            Put(&line, " ");
            PutDecimal(&line, request[kWordMapLength]);
            break;
        default:
            Put(&line, "unknown ");
            PutHex(&line, stack->Parameters.DeviceIoControl.IoControlCode, 8);
            Note(&line);
            return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    Note(&line);
    return Complete(irp, STATUS_SUCCESS, kRequestBytes);
}

static void DriverUnload(PDRIVER_OBJECT driver) {
    (void)driver;
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, kLinkName);
    IoDeleteSymbolicLink(&link);
    if (g_device != NULL) IoDeleteDevice(g_device);
    g_device = NULL;
    NoteWord("unload");
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    (void)registryPath;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, kDeviceName);
    NTSTATUS status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_device);
    if (!NT_SUCCESS(status)) return status;
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, kLinkName);
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(g_device);
        g_device = NULL;
        return status;
    }
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchCreateClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->DriverUnload = DriverUnload;
    NoteWord("load");
    return STATUS_SUCCESS;
}
