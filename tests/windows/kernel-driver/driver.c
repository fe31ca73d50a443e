/* velkor-test.sys: a kernel driver for Wine that creates the adapter driver's
   device objects, \Device\SCSI\Velkor1 to Velkor9 for the adapters of a
   scenario, and answers every device request with the emulated driver, so
   that the unchanged executables reach it through the system's own device
   calls. The service key's "Scenario" value names the scenario file. */
#include <ddk/wdm.h>
#include <stdio.h>

#include "driver/device_constants.h"
#include "tests/windows/kernel-driver/serve.h"

#define MAX_REQUEST_BYTES 65536

typedef struct {
  int adapter;
} ADAPTER_EXTENSION;

/* The C runtime of this image: the emulator's C++ code needs its start-up
   (constructors, runtime relocations) before it is called. */
extern char __ImageBase[];
int __stdcall DllMainCRTStartup(void* instance, unsigned long reason, void* reserved);
NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

static PDEVICE_OBJECT g_devices[VELKOR_MAX_ADAPTERS];
static HANDLE g_scsiDirectory;

static NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static NTSTATUS DispatchOpenClose(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  return Complete(irp, STATUS_SUCCESS, 0);
}

/* The system's status for the Windows error the emulated driver answered;
   the caller's GetLastError reads the error back. */
static NTSTATUS StatusOfError(uint32_t error) {
  switch (error) {
    case VELKOR_ERROR_INVALID_FUNCTION:
      return STATUS_INVALID_DEVICE_REQUEST;
    case VELKOR_ERROR_INVALID_PARAMETER:
      return STATUS_INVALID_PARAMETER;
    case VELKOR_ERROR_IO_DEVICE:
      return STATUS_IO_DEVICE_ERROR;
    case VELKOR_ERROR_DEV_NOT_EXIST:
      return STATUS_DEVICE_DOES_NOT_EXIST;
    case VELKOR_ERROR_INSUFFICIENT_BUFFER:
      return STATUS_BUFFER_TOO_SMALL;
    default: /* VELKOR_ERROR_GEN_FAILURE, and anything else */
      return STATUS_UNSUCCESSFUL;
  }
}

static NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  const ULONG inSize = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG outSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
  const ADAPTER_EXTENSION* extension = device->DeviceExtension;
  /* Only buffered requests hand the driver one system buffer holding the
     input and taking the reply. */
  if ((code & 3) != METHOD_BUFFERED || inSize > MAX_REQUEST_BYTES || outSize > MAX_REQUEST_BYTES) {
    return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
  void* buffer = irp->AssociatedIrp.SystemBuffer;
  if (buffer == NULL && (inSize > 0 || outSize > 0)) {
    return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  }
  uint32_t returned = 0;
  const uint32_t error =
      VelkorServeRequest(extension->adapter, code, buffer, inSize, outSize, &returned);
  if (error != 0) {
    return Complete(irp, StatusOfError(error), 0);
  }
  return Complete(irp, STATUS_SUCCESS, returned);
}

/* The adapter's DOS device name, Velkor1 to Velkor9, and its device path. */
static void AdapterNames(int adapter, WCHAR* dosName, WCHAR* devicePath, size_t chars) {
  swprintf(dosName, chars, L"\\DosDevices\\" VELKOR_DEVICE_STEM L"%d", adapter + 1);
  swprintf(devicePath, chars, L"" VELKOR_NT_DEVICE_PREFIX L"%d", adapter + 1);
}

static void DeleteDevices(void) {
  for (int i = 0; i < VELKOR_MAX_ADAPTERS; ++i) {
    if (g_devices[i] != NULL) {
      WCHAR dosText[32];
      WCHAR pathText[32];
      AdapterNames(i, dosText, pathText, 32);
      UNICODE_STRING dosName;
      RtlInitUnicodeString(&dosName, dosText);
      IoDeleteSymbolicLink(&dosName);
      IoDeleteDevice(g_devices[i]);
      g_devices[i] = NULL;
    }
  }
  if (g_scsiDirectory != NULL) {
    ZwClose(g_scsiDirectory);
    g_scsiDirectory = NULL;
  }
}

static void DriverUnload(PDRIVER_OBJECT driver) {
  (void)driver;
  DeleteDevices();
  VelkorServeStop();
}

/* Reads the service key's "Scenario" value into path as an ANSI string. */
static NTSTATUS ReadScenarioPath(PUNICODE_STRING registryPath, char* path, size_t size) {
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, registryPath, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                             NULL, NULL);
  HANDLE key = NULL;
  NTSTATUS status = ZwOpenKey(&key, KEY_READ, &attributes);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, L"Scenario");
  static UCHAR storage[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 1024 * sizeof(WCHAR)];
  PKEY_VALUE_PARTIAL_INFORMATION value = (PKEY_VALUE_PARTIAL_INFORMATION)storage;
  ULONG length = 0;
  status =
      ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, value, sizeof storage, &length);
  ZwClose(key);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  if (value->Type != REG_SZ && value->Type != REG_EXPAND_SZ) {
    return STATUS_OBJECT_TYPE_MISMATCH;
  }
  UNICODE_STRING wide;
  wide.Buffer = (PWSTR)value->Data;
  wide.Length = (USHORT)(value->DataLength / sizeof(WCHAR) * sizeof(WCHAR));
  /* The stored string usually ends with its NUL. */
  while (wide.Length >= sizeof(WCHAR) && wide.Buffer[wide.Length / sizeof(WCHAR) - 1] == 0) {
    wide.Length = (USHORT)(wide.Length - sizeof(WCHAR));
  }
  wide.MaximumLength = wide.Length;
  ANSI_STRING narrow;
  narrow.Buffer = path;
  narrow.Length = 0;
  narrow.MaximumLength = (USHORT)(size - 1);
  status = RtlUnicodeStringToAnsiString(&narrow, &wide, FALSE);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  path[narrow.Length] = '\0';
  return STATUS_SUCCESS;
}

/* \Device\SCSI is made by the storage port drivers on Windows; Wine has none.
   The handle is held while the devices exist: Wine drops a directory whose
   last handle closes, permanent or not, and the devices with it. */
static NTSTATUS OpenScsiDirectory(void) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, L"" VELKOR_NT_DEVICE_FOLDER);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_OPENIF | OBJ_PERMANENT,
                             NULL, NULL);
  return ZwCreateDirectoryObject(&g_scsiDirectory, DIRECTORY_ALL_ACCESS, &attributes);
}

/* The device object and, ahead of the tool, its DOS device name: Wine's
   DefineDosDevice writes names longer than a drive letter past the end of a
   buffer, so the tool's own definition fails there. Finding the name already
   leading to the device, the tool leaves it as it is. */
static NTSTATUS CreateAdapterDevice(PDRIVER_OBJECT driver, int adapter) {
  WCHAR dosText[32];
  WCHAR pathText[32];
  AdapterNames(adapter, dosText, pathText, 32);
  UNICODE_STRING dosName;
  UNICODE_STRING path;
  RtlInitUnicodeString(&dosName, dosText);
  RtlInitUnicodeString(&path, pathText);
  PDEVICE_OBJECT device = NULL;
  NTSTATUS status = IoCreateDevice(driver, sizeof(ADAPTER_EXTENSION), &path, FILE_DEVICE_CONTROLLER,
                                   0, FALSE, &device);
  if (!NT_SUCCESS(status)) {
    return status;
  }
  status = IoCreateSymbolicLink(&dosName, &path);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  ((ADAPTER_EXTENSION*)device->DeviceExtension)->adapter = adapter;
  device->Flags |= DO_BUFFERED_IO;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  g_devices[adapter] = device;
  return STATUS_SUCCESS;
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  if (!DllMainCRTStartup(__ImageBase, 1 /* DLL_PROCESS_ATTACH */, NULL)) {
    return STATUS_DLL_INIT_FAILED;
  }
  char scenarioPath[1024];
  NTSTATUS status = ReadScenarioPath(registryPath, scenarioPath, sizeof scenarioPath);
  if (!NT_SUCCESS(status)) {
    DbgPrint("velkor-test-driver: no Scenario value in the service key (0x%08lx)\n", status);
    return status;
  }
  int adapters[VELKOR_MAX_ADAPTERS];
  const int count = VelkorServeStart(scenarioPath, adapters, VELKOR_MAX_ADAPTERS);
  if (count < 0) {
    return STATUS_INVALID_PARAMETER;
  }
  status = OpenScsiDirectory();
  if (!NT_SUCCESS(status)) {
    DbgPrint("velkor-test-driver: cannot make " VELKOR_NT_DEVICE_FOLDER " (0x%08lx)\n", status);
    VelkorServeStop();
    return status;
  }
  for (int i = 0; i < count; ++i) {
    status = CreateAdapterDevice(driver, adapters[i]);
    if (!NT_SUCCESS(status)) {
      DbgPrint("velkor-test-driver: cannot create adapter %d's device (0x%08lx)\n", adapters[i],
               status);
      DeleteDevices();
      VelkorServeStop();
      return status;
    }
  }
  driver->MajorFunction[IRP_MJ_CREATE] = DispatchOpenClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = DispatchOpenClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
  driver->DriverUnload = DriverUnload;
  return STATUS_SUCCESS;
}
