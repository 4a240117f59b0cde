// Interruptible reads of plain descriptors, shared by both back ends (read_interrupt.cpp).
#pragma once

#include <sys/types.h>

#include <cstddef>

ssize_t read_interruptible_plain(int fd, void* buf, size_t len);
void read_interrupt_plain(int fd);
// A closed descriptor's pending interrupt goes with it (its number is reused).
void read_interrupt_forget(int fd);
