// Checked file access with recovery of a read-only data partition, and the binary file
// helpers every subsystem uses.
//
// The data partition ("/mnt/nand1-2/") sometimes comes back read-only after a flash fault.
// Every checked access first tests its file; when the test fails it tests the program file
// "./Vorn", remounts the partition read-write while that is not writable (at most six times)
// and reboots the board when the partition cannot be recovered.
//
// Paths may be relative to the working directory or absolute board paths.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Access code of a file: 0 when it exists and is readable and writable; otherwise the error
// number of the first failing test plus 256 (does not exist), 512 (not readable) or 1024 (not
// writable).
int Check_File_Access(const char* path);

// Remounts the data partition read-write when flag is 0 (and waits for it to settle); does
// nothing otherwise. Returns 0.
int fs_remount(int flag);

// Tests "./Vorn" up to six times, remounting after each failed writability test. 0 once a
// test passes, -1 after six failures. A missing or unreadable program file fails without a
// remount.
int Check_ReadOnly_Fs();

// Reads up to n bytes of the file opened with the fopen mode; the number of bytes read (0 when
// the file cannot be opened).
long Read_BinaryFile(const char* path, void* buffer, long n, const char* mode);

// Reads the file into buffer, at most size bytes; the number of bytes stored (0 when the file
// cannot be opened). Callers usually size the buffer with read_file_len.
long read_file(const char* path, void* buffer, long size);

// Size of the file in bytes (0 when it cannot be opened).
long read_file_len(const char* path);

// Writes n bytes. Mode "wb" (or "w") replaces the file as a whole: the bytes go to a temporary
// file in the same folder, which is synced and renamed over the old file, so that a power loss
// leaves either the old or the new file, never a short one; the file keeps its permissions
// (0644 when new). Mode "ab" (or "a") appends and syncs. 0; -1 when n is 0; -ENOENT when the
// file cannot be opened; another negative error number when writing, syncing or renaming
// failed (the old file is then untouched).
int Write_BinaryFile(const char* path, const void* buffer, long n, const char* mode);
// The same with the permissions given for the new file (config.ini: 0600).
int Write_BinaryFile_Perm(const char* path, const void* buffer, long n, const char* mode,
                          mode_t perm);

// Syncs twice around a 200 ms pause, then reboots the board (through the MCU link once it
// has installed its reboot, else the board's own reboot). Returns only when an installed
// reboot returns.
void sys_reboot();
// The MCU link's board reboot (System_Reboot); nullptr restores the board's own.
void sys_reboot_set_hook(void (*system_reboot)());

// Tests: the raw write used by Write_BinaryFile (same contract as write(2)); nullptr
// restores write(2). Lets a test cut a save short at any byte, as a power loss would.
using file_write_fn = ssize_t (*)(int fd, const void* buf, size_t n);
void file_helper_set_write_fn(file_write_fn fn);
// The raw write of the file helpers (the test's, while one is set), for the other writers of
// the station's files (the XML documents).
ssize_t file_helper_write(int fd, const void* buf, size_t n);
// Tests: the read of Read_BinaryFile (the resolved path, the caller's buffer and size; the
// bytes read); nullptr restores the plain read. Lets a test fail a read as a flash read
// error would.
using file_read_fn = long (*)(const char* path, void* buf, long n);
void file_helper_set_read_fn(file_read_fn fn);

// Command-line style copy: argv[1] (infile) to argv[2] (outfile) in 1024-byte blocks. With
// another argument count it prints "usage: %s %s/n" (argv[0], "infile outfile"); a file that
// cannot be opened prints "%s, %s" (its name, "not exit\r\n"). 0; -1 on any of these, or when
// a read or write fails (the copy is then incomplete and said so).
int file_copy_cmd(int argc, const char* const argv[]);
