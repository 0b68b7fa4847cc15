// A fake of the kernel32 calls the Windows backend makes, over Linux
// files, so that the backend's own code runs on Linux under the fault
// harness. Drive C: is the Linux root; a name's backslashes are slashes.
// What a test sets here before a run, the run (a forked child) inherits.
#ifndef TESTS_WINDOWS_KERNEL32_FAKE_H
#define TESTS_WINDOWS_KERNEL32_FAKE_H

#include <string>
#include <vector>

namespace kernel32_fake {

// Back to a machine with no pipe servers and no faults.
void reset();

// The command line the run reads (the program's name first).
void set_command_line(const std::wstring& line);

// A named pipe \\.\pipe\<name> with one instance: its one client reads
// `bytes`, then ReadFile fails with `end` (233 when the server has called
// DisconnectNamedPipe, 109 when it closed). A second client finds it busy.
void serve_pipe(const std::string& name, const std::string& bytes, unsigned long end);

// A call that fails with a Windows error code on the file whose Linux
// path ends with `file` ("STDIN", "STDOUT", "STDERR" for a standard
// handle): ReadFile and WriteFile after `after` bytes of it went through
// (a WriteFile across the edge comes back short; with code 0 it comes back
// TRUE with no byte written), CreateFileW and CloseHandle at once.
enum Call { CREATE, READ, WRITE, CLOSE };
void fail(Call call, const std::string& file, unsigned long code, long after = 0);

// The file system cannot give a file's ID (FileIdInfo and the older file
// index), or its record (FileBasicInfo).
void hide_file_ids();
void hide_records();
// A standard handle's volume serial is 0 and its older file index cannot
// be asked, as Wine answers for a handle inherited from a Unix shell.
void serials_as_wine_inherits();

// Every name CreateFileW was asked for in the last run, in UTF-8.
std::vector<std::string> names_opened();

}  // namespace kernel32_fake

#endif
