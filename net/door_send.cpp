// The door and card family's senders, the password cipher and the family's neighbours'
// table.
#include <cstring>

#include "net/door_cmd.h"
#include "runtime/log.h"
#include "runtime/settings.h"

std::atomic<uint16_t> door_cmd_seq{0};

namespace {

std::atomic<const DOOR_OPS_T*> g_door_ops{nullptr};

// Writes the sequence number low byte first from a single load, so both bytes come from the same
// value even while another thread increments it. For example, seq 0x1234 gives d[0] = 0x34 and
// d[1] = 0x12.
void put_seq(uint8_t* d) {
  uint16_t seq = door_cmd_seq.load();
  d[0] = static_cast<uint8_t>(seq & 0xFF);
  d[1] = static_cast<uint8_t>(seq >> 8);
}

// Card reports carry at most this many cards (a 2048-byte datagram holds 155 records).
constexpr int kCardsMax = 150;

}  // namespace

// The table is published with a release store and read with an acquire load, so a thread that sees
// the pointer also sees the slots filled in before door_ops_set.
void door_ops_set(const DOOR_OPS_T* ops) { g_door_ops.store(ops, std::memory_order_release); }
const DOOR_OPS_T* door_ops() { return g_door_ops.load(std::memory_order_acquire); }

// Sends the 7-byte report with the current sequence number, then adds 1. A report sent at seq 5
// carries 5, and the next one carries 6; at 65535 the counter wraps to 0.
void Send_UnlockUpLoad(const uint8_t addr[6], const uint8_t ip[4], int port, uint8_t reason,
                       const uint8_t extra[4]) {
  debug_printf("Send_UnlockUpLoad......\r\n");
  uint8_t d[7];
  put_seq(d);
  d[2] = reason;
  std::memcpy(d + 3, extra, 4);
  udp_send_cmd(addr, ip, static_cast<uint16_t>(port), COM_UNLOCK_UPLOAD, d, sizeof d);
  ++door_cmd_seq;
}

void Send_RegistraCard(const uint8_t addr[6], const uint8_t ip[4], int port, uint8_t card_type,
                       uint8_t lift_flag, uint8_t count, const uint8_t* records,
                       int records_len) {
  debug_printf("Send_RegistraCard......\r\n");
  // 5 header bytes plus room for 150 records of 13 bytes gives 1955 bytes. The same room holds
  // 4-byte numbers, because the limit is counted in bytes.
  uint8_t d[5 + kCardsMax * 13];
  // The check is on bytes, not on count. A negative length, or one above 1950, is refused before
  // anything is copied into the buffer.
  if (records_len < 0 || records_len > kCardsMax * 13) {
    syslog_printf("Send_RegistraCard: %d record bytes, not sent\r\n", records_len);
    return;
  }
  put_seq(d);
  d[2] = card_type;
  d[3] = lift_flag;
  d[4] = count;
  if (records_len > 0) std::memcpy(d + 5, records, static_cast<size_t>(records_len));
  // The length sent is 5 + records_len. For example, two 13-byte records give 31 data bytes.
  udp_send_cmd(addr, ip, static_cast<uint16_t>(port), COM_CARD_REGISTER, d,
               static_cast<uint16_t>(5 + records_len));
}

void Send_DeleteCard(const uint8_t addr[6], const uint8_t ip[4], int port, uint8_t card_type,
                     uint8_t count, const uint8_t* numbers) {
  debug_printf("Send_DeleteCard......\r\n");
  // count is a byte, so it can exceed 150 by up to 105. Such calls are refused and logged rather
  // than written past the buffer.
  if (count > kCardsMax) {
    syslog_printf("Send_DeleteCard: %d cards, not sent\r\n", count);
    return;
  }
  // (150 + 1) x 4 = 604 bytes: the 4 header bytes plus 150 four-byte numbers. The length sent is
  // (count + 1) x 4, so 3 cards give 16 bytes and 0 cards give just the header.
  uint8_t d[(kCardsMax + 1) * 4];
  put_seq(d);
  d[2] = card_type;
  d[3] = count;
  std::memcpy(d + 4, numbers, 4u * count);
  udp_send_cmd(addr, ip, static_cast<uint16_t>(port), COM_CARD_DELETE, d,
               static_cast<uint16_t>((count + 1) * 4));
}

// Unlike the unlock report and the password ask, this sender leaves the sequence number unchanged.
void Send_DeleteAllCard(const uint8_t addr[6], const uint8_t ip[4], int port,
                        uint8_t card_type) {
  debug_printf("Send_DeleteCard......\r\n");
  uint8_t d[3];
  put_seq(d);
  d[2] = card_type;
  udp_send_cmd(addr, ip, static_cast<uint16_t>(port), COM_CARD_DELETE_ALL, d, sizeof d);
}

int send_delete_all_card(const uint8_t addr[6], const uint8_t ip[4], int port, int type) {
  // The int type is narrowed to its low byte, and the result is 0 whatever the send does.
  Send_DeleteAllCard(addr, ip, port, static_cast<uint8_t>(type));
  return 0;
}

namespace {

// Both per-card answers share this layout: seq, card type, count, then one result byte per card.
// The buffer of 4 + 255 fits the largest count a byte can hold. Only the register answer also logs
// its total length (HEAD_LEN plus the data) and a hex dump of the data.
void send_results(const char* name, uint16_t cmd, const uint8_t addr[6], const uint8_t ip[4],
                  int port, uint8_t card_type, uint8_t count, const uint8_t* results) {
  debug_printf("%s......\r\n", name);
  uint8_t d[4 + 255];
  put_seq(d);
  d[2] = card_type;
  d[3] = count;
  std::memcpy(d + 4, results, count);
  uint16_t n = static_cast<uint16_t>(4 + count);
  udp_send_cmd(addr, ip, static_cast<uint16_t>(port), cmd, d, n);
  if (cmd == COM_CARD_REGISTER_REPLY) {
    debug_printf("Send_RegistraCardReply..DONE....\r\n");
    debug_printf("sendlength=%ld", static_cast<long>(HEAD_LEN + n));
    dump_hex("", d, 0, n);
  }
}

}  // namespace

void Send_RegistraCardReply(const uint8_t addr[6], const uint8_t ip[4], int port,
                            uint8_t card_type, uint8_t count, const uint8_t* results) {
  send_results("Send_RegistraCardReply", COM_CARD_REGISTER_REPLY, addr, ip, port, card_type,
               count, results);
}

void Send_DeleteCardReply(const uint8_t addr[6], const uint8_t ip[4], int port,
                          uint8_t card_type, uint8_t count, const uint8_t* results) {
  send_results("Send_DeleteCardReply", COM_CARD_DELETE_REPLY, addr, ip, port, card_type, count,
               results);
}

void Send_DeleteAllCardReply(const uint8_t addr[6], const uint8_t ip[4], int port,
                             uint8_t card_type, uint8_t result) {
  debug_printf("Send_DeleteAllCardReply......\r\n");
  uint8_t d[4];
  put_seq(d);
  d[2] = card_type;
  d[3] = result;
  udp_send_cmd(addr, ip, static_cast<uint16_t>(port), COM_CARD_DELETE_ALL_REPLY, d, sizeof d);
}

void Send_CheckCard_Count(const uint8_t addr[6], const uint8_t ip[4], int port,
                          uint8_t card_type, const uint8_t count[2]) {
  debug_printf("Send_CheckCard_Count......\r\n");
  uint8_t d[5];
  put_seq(d);
  d[2] = card_type;
  // The two count bytes go out in the order the caller gives them, with no byte swapping here.
  d[3] = count[0];
  d[4] = count[1];
  // The management centre takes the count under the command it asked with.
  udp_send_cmd(addr, ip, static_cast<uint16_t>(port), COM_CARD_COUNT, d, sizeof d);
}

void Send_CardCount_Ask(const uint8_t addr[6], const uint8_t ip[4], int port,
                        uint8_t card_type) {
  debug_printf("Send_CardCount_Ask......\r\n");
  uint8_t d[3];
  put_seq(d);
  d[2] = card_type;
  // This ask uses the same command number as the count answer but has only 3 data bytes, so the
  // two are told apart by length.
  udp_send_cmd(addr, ip, static_cast<uint16_t>(port), COM_CARD_COUNT, d, sizeof d);
}

void Send_ReadCard(const uint8_t addr[6], const uint8_t ip[4], int port, uint8_t card_type) {
  debug_printf("Send_ReadCard......\r\n");
  uint8_t d[3];
  put_seq(d);
  d[2] = card_type;
  udp_send_cmd(addr, ip, static_cast<uint16_t>(port), COM_CARD_READ, d, sizeof d);
}

void Send_ReadCardReply(const uint8_t addr[6], const uint8_t ip[4], int port, uint8_t card_type,
                        uint8_t lift_flag, uint8_t count, const uint8_t* records) {
  debug_printf("Send_ReadCardReply......\r\n");
  // Refuses more than 150 records, or a null records pointer when there are records to copy. A
  // count of 0 sends only the 5 header bytes.
  if (count > kCardsMax || (count > 0 && records == nullptr)) {
    syslog_printf("Send_ReadCardReply: %d records, not sent\r\n", count);
    return;
  }
  uint8_t d[5 + kCardsMax * 13];
  put_seq(d);
  d[2] = card_type;
  d[3] = lift_flag;
  d[4] = count;
  if (count > 0) std::memcpy(d + 5, records, 13u * count);
  udp_send_cmd(addr, ip, static_cast<uint16_t>(port), COM_CARD_READ_REPLY, d,
               static_cast<uint16_t>(5 + 13 * count));
}

void Send_CheckCard_Info(const uint8_t addr[6], const uint8_t ip[4], int port,
                         const uint8_t record[kCardCheckRecordLen]) {
  debug_printf("Send_CheckCard_Info......\r\n");
  // The 14-byte record is sent as it is, with no sequence bytes added.
  udp_send_cmd(addr, ip, static_cast<uint16_t>(port), COM_CARD_CHECK_REPLY, record,
               kCardCheckRecordLen);
}

void Send__UserPassUnlockAsk(const uint8_t addr[6], const uint8_t ip[4], int port,
                             const uint8_t flat[4], const uint8_t block[8]) {
  debug_printf("Send__UserPassUnlockAskn...\r\n");
  uint8_t d[12];
  // The ask carries the flat and the password block but no sequence bytes, yet it still advances
  // the sequence number after sending.
  std::memcpy(d, flat, 4);
  std::memcpy(d + 4, block, 8);
  udp_send_cmd(addr, ip, static_cast<uint16_t>(port), COM_USERPASSUNLOCKASK, d, sizeof d);
  // Clears the local copy of the password block once it has been sent.
  std::memset(d, 0, sizeof d);
  ++door_cmd_seq;
}

int Send_UnlockReply(const uint8_t addr[6], const uint8_t ip[4], int port, uint8_t result) {
  debug_printf("Send_UnlockReply......\r\n");
  // Returns udp_send_cmd's result unchanged, unlike the void senders.
  return udp_send_cmd(addr, ip, static_cast<uint16_t>(port), COM_REMOTE_UNLOCK_REPLY, &result,
                      1);
}

int Send_CardAuthFile_Reply(const uint8_t addr[6], const uint8_t ip[4], int port,
                            uint8_t card_type) {
  debug_printf("Send_CheckCard_Info......\r\n");
  return udp_send_cmd(addr, ip, static_cast<uint16_t>(port), COM_CARD_FILE_REPLY, &card_type,
                      1);
}

// ---- cipher ----------------------------------------------------------------------------------

namespace {

// The TEA schedule constant, added to sum once per round.
constexpr uint32_t kTeaDelta = 0x9E3779B9u;

// Reads four bytes as a big-endian word: bytes 01 02 03 04 give 0x01020304. put_be32 below writes
// the same order back.
uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Any other character, including the terminating NUL, gives -1, so a short or non-hex secret fails
// the parse.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void tea_encrypt(uint8_t block[8], const uint8_t key[16]) {
  uint32_t l = be32(block), r = be32(block + 4);
  const uint32_t k0 = be32(key), k1 = be32(key + 4), k2 = be32(key + 8), k3 = be32(key + 12);
  uint32_t sum = 0;
  // sum is advanced before each round. The round adds a mix of r into l using k0 and k1, then a
  // mix of the new l into r using k2 and k3.
  for (int i = 0; i < 32; ++i) {
    sum += kTeaDelta;
    l += ((r << 4) + k0) ^ (r + sum) ^ ((r >> 5) + k1);
    r += ((l << 4) + k2) ^ (l + sum) ^ ((l >> 5) + k3);
  }
  put_be32(block, l);
  put_be32(block + 4, r);
}

void tea_decrypt(uint8_t block[8], const uint8_t key[16]) {
  uint32_t l = be32(block), r = be32(block + 4);
  const uint32_t k0 = be32(key), k1 = be32(key + 4), k2 = be32(key + 8), k3 = be32(key + 12);
  // Starts from delta x 32 (wrapping mod 2^32), which is sum's value after the last encrypt round.
  // It then undoes the r step before the l step, in reverse round order.
  uint32_t sum = kTeaDelta * 32u;
  for (int i = 0; i < 32; ++i) {
    r -= ((l << 4) + k2) ^ (l + sum) ^ ((l >> 5) + k3);
    l -= ((r << 4) + k0) ^ (r + sum) ^ ((r >> 5) + k1);
    sum -= kTeaDelta;
  }
  put_be32(block, l);
  put_be32(block + 4, r);
}

int door_secret_bytes(const char* name, uint8_t* out, size_t n) {
  char text[80];
  station_secret_get(name, text, sizeof text);
  int rc = 0;
  // The text must hold exactly 2 x n digits; for the 16-byte key that means 32. Any other length
  // skips the loop and leaves out untouched.
  if (std::strlen(text) != 2 * n) rc = -1;
  for (size_t i = 0; rc == 0 && i < n; ++i) {
    int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    // A bad digit stops the loop, but the bytes of out before it have already been written.
    if (hi < 0 || lo < 0) rc = -1;
    else out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  // The secret's text is wiped on every path before returning.
  std::memset(text, 0, sizeof text);
  return rc;
}

void tea_encrypt_block(uint8_t block[8]) {
  uint8_t key[16];
  if (door_secret_bytes("passwd_key", key, sizeof key) != 0) {
    // The setting is not 32 hexadecimal digits: an ask the unit cannot read is still sent,
    // so the visitor gets the unit's refusal instead of silence.
    syslog_printf("passwd_key setting is not 32 hexadecimal digits\r\n");
    std::memset(key, 0, sizeof key);
  }
  tea_encrypt(block, key);
  // Clears the key bytes from the stack after the block is encrypted.
  std::memset(key, 0, sizeof key);
}
