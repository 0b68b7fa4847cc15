// Read before the Windows backend in the fault build: its calls of these
// kernel32 functions go to the fault build's wrappers (fault_kernel32.cpp)
// instead.
#define CreateFileW fault_CreateFileW
#define GetFileInformationByHandleEx fault_GetFileInformationByHandleEx
