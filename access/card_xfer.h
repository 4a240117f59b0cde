// Copying the card database to another station over TCP.
//
// The sender (`tcp_client`, on a thread of its own started from the card-copy screen) sends
// a snapshot of "card.db" to port 8000 of the target station. Every station runs the
// receiver `tcp_server`, which serves one connection at a time: it stores the received file
// as "./Resources/tmp.db", checks it, folds its cards into its own "card.db" and refuses the
// result when the table would hold more than 20000 cards.
//
// Wire protocol (numbers most significant byte first):
//   1 sender -> receiver   head, 6 bytes:  0  2  command (1 = database transfer)
//                                          2  4  file size
//   2 receiver -> sender   1 byte: 2 ready to receive
//   3 sender -> receiver   the file, exactly the announced number of bytes
//   4 receiver -> sender   1 byte: 5 received and merged, 7 refused (table full); any other
//                          byte (0) means the file was not merged
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr uint16_t kCardXferPort = 8000;
constexpr size_t kCardXferHeadSize = 6;
constexpr uint16_t kCardXferCmdDatabase = 1;
// Answers of the receiver.
constexpr uint8_t kCardXferReady = 2;
constexpr uint8_t kCardXferMerged = 5;
constexpr uint8_t kCardXferFull = 7;
constexpr uint8_t kCardXferFailed = 0;

// The receiver's file and its cap. A full table of 20000 cards makes a file of about 2 MB;
// a larger announcement is refused before anything is written.
#define CARD_XFER_RECV_PATH "./Resources/tmp.db"
constexpr uint32_t kCardXferMaxFile = 8u * 1024u * 1024u;

// Progress message MSG_TCP_CLIENT: step (u32, host order), then the step's text with its
// terminating zero, zero-filled to 56 bytes.
constexpr size_t kTcpClientMsgSize = 56;
enum : int {
  TCP_STEP_SOCKET = 1,       // "socket created"
  TCP_STEP_BIND = 2,         // "bind done"
  TCP_STEP_CONNECTED = 3,    // "connection established"
  TCP_STEP_SIZE_SENT = 4,    // "file size indication"
  TCP_STEP_SIZE_ANSWER = 5,  // "file size confirm"
  TCP_STEP_READY = 6,        // "server is ready to receive file"
  TCP_STEP_FILE_SENT = 7,    // "file has been sent"
  TCP_STEP_CONFIRMED = 8,    // "server has confirmed"
  TCP_STEP_DONE = 9,         // "transmission is successful"
};
// The text of a step (1..9), NULL for another.
const char* tcp_client_step_text(int step);

// Results of tcp_client.
enum : int {
  TCP_CLIENT_OK = 0,
  TCP_CLIENT_NO_SOCKET = -1,
  TCP_CLIENT_BIND = -2,
  TCP_CLIENT_BAD_ADDR = -3,
  TCP_CLIENT_CONNECT = -4,
  TCP_CLIENT_SEND_HEAD = -5,
  TCP_CLIENT_NO_HEAD_ANSWER = -6,
  TCP_CLIENT_NOT_READY = -7,
  TCP_CLIENT_NO_FILE = -8,
  TCP_CLIENT_NO_ANSWER = -9,
  TCP_CLIENT_NOT_MERGED = -10,
  TCP_CLIENT_FULL = -11,
};
// The last sender result before any transfer, and after the screens have read it.
constexpr int kTcpClientNoResult = 255;

// Sender state, process-wide: 1 while a sender thread runs; the last sender result.
extern std::atomic<int> tcp_client_busy;
extern std::atomic<int> tcp_client_result;

// Starts the sender thread towards the dotted IPv4 text (copied here, so the caller's text
// may go away at once). 0, or -1 when a transfer is already running or the thread cannot be
// started.
int tcp_client_start(const char* address);
// Thread entry: tcp_client(address, "card.db"), the result stored, the busy flag cleared.
void* tcp_client_thread(void* address);
// Sends a snapshot of the database at path to port 8000 of address. TCP_CLIENT_ result.
int tcp_client(const char* address, const char* path);
// Posts one MSG_TCP_CLIENT to the window manager.
void tcp_client_progress(int step, const char* text);
// Tests: waits until no sender runs; false after ms milliseconds.
bool tcp_client_wait_idle(int ms);

// Receiver connection record (plain heap).
struct TCP_CONN_T {
  int fd;
  sockaddr_in peer;
  int life;
  uint8_t buf[1024];
};

// Thread entry: listens on port 8000 (a failure ends the program with status 1) and accepts
// connections until accept fails for good.
void* tcp_server(void*);
// The listening socket of the receiver, or -1 (logged).
int tcp_server_listen();
// Accepts on the listening socket until it fails (or tcp_server_stop), then closes it.
void tcp_server_serve(int listen_fd);
// Tests: makes tcp_server_serve return.
void tcp_server_stop(int listen_fd);
// 1 when the source may send its cards: a door station or a perimeter-gate station of the
// building network.
int tcp_server_peer_allowed(const sockaddr_in& peer);
// Takes the only connection slot: true, or false when it is taken.
bool tcp_conn_slot_take();
// Free connection slots (1 while no connection is served).
int tcp_conn_free_slots();
// Tests: waits until every connection has been closed; false after ms milliseconds.
bool tcp_server_wait_idle(int ms);

// One connection, on a thread of its own; closes it through tcp_conn_close.
void* thread_conn(void* record);
// Sends the one-byte answer: 0, or -1.
int tcp_server_response(int fd, uint8_t answer);
// Closes the socket, frees the slot and the record.
void tcp_conn_close(TCP_CONN_T* record);

// The time-outs of both sides: every send and receive (30 s), and the whole of one received
// transfer (5 min). Tests shorten them; 0 restores the default.
constexpr int kCardXferIoMs = 30000;
constexpr int kCardXferDeadlineMs = 300000;
void card_xfer_set_timeouts(int io_ms, int deadline_ms);
int card_xfer_io_ms();
int card_xfer_deadline_ms();
