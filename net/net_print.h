// Remote debug print: printf-style lines kept in a ring of 10 and sent one datagram each to
// the log receiver 10.0.0.125, UDP port 8656, by a sender thread of their own. Nothing of
// the station starts it; a developer does, from the console.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kNetPrintEntries = 10;
constexpr size_t kNetPrintText = 512;  // longest line (the formatting buffer holds one more)
constexpr uint16_t kNetPrintPort = 8656;
constexpr const char* kNetPrintHost = "10.0.0.125";
// Sends of one entry before it is given up (a receiver that refuses every datagram must not
// hold the sender for ever).
constexpr int kNetPrintSendTries = 3;

// Opens the print socket; both ring indices := 0. 0, or -1 ("print socket").
int net_print_init();
// Formats at most 512 bytes and puts the line into the ring. A missing or empty format does
// nothing; so does a push into a ring that already holds 9 waiting lines (the line is dropped
// and counted).
void net_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One drain step: waits until a line waits (or net_print_stop), then sends every waiting
// line in order. The number of lines sent, or -1 once stopped.
int net_print_send();
// Thread entry: registers as "net_print_send", net_print_init, then net_print_send until
// net_print_stop.
void* NetPrintThread_Fun(void*);

// Ends the sender (net_print_send returns -1) and closes the socket.
void net_print_stop();
// Lines dropped because the ring was full.
unsigned net_print_dropped();
