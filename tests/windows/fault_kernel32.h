// Read before the Windows backend in the fault build: its calls of these
// kernel32 functions go to the fault harness (fault_kernel32.cpp) instead.
#define CreateFileW fault_CreateFileW
#define WriteFile fault_WriteFile
#define CloseHandle fault_CloseHandle
#define GetFileInformationByHandleEx fault_GetFileInformationByHandleEx
