// The FM1188 voice processor on the loudspeaker and microphone path (echo cancellation,
// gains): its settings file, bringing it up at start-up, its 16-bit registers over the serial
// line, the register cache the tuning port works on, and the run-time switches the audio
// path uses (speaker mute, gain preset, record preset).
//
// Registers the station uses by address: 0x1E3A reads 0x8000 when the processor is ready and
// is written 0 after each configuration; 0x1E3E holds the gain preset; 0x1E3F is the speaker
// mute (0 muted, 0xFFFF open); 0x1E44 the record preset (0xB1 recording, 0x91 otherwise).
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/fm1188_ops.h"

constexpr const char* kFm1188IniFile = "./Resources/database/fm1188.ini";

constexpr uint16_t kFm1188RegReady = 0x1E3A;
constexpr uint16_t kFm1188RegGain = 0x1E3E;
constexpr uint16_t kFm1188RegMute = 0x1E3F;
constexpr uint16_t kFm1188RegRecord = 0x1E44;
constexpr uint16_t kFm1188Ready = 0x8000;

constexpr int kFm1188PairMax = 60;
constexpr int kFm1188VolumeSteps = 7;
constexpr int kFm1188CacheMax = 130;
constexpr int kFm1188BuiltinCount = 49;
constexpr int kFm1188RxMax = 20;

constexpr int kFm1188PowerMcu = 0x10;
constexpr int kFm1188PowerSoc = 0x20;
constexpr int kFm1188PowerNone = 0;

struct FM1188_PAIR_T {
  uint32_t reg;
  uint32_t val;
};

// The settings read from the file (one instance).
struct FM1188_CFG_T {
  FM1188_PAIR_T pair[kFm1188PairMax];
  int count;
  int volume_ctrl;  // 1 the processor sets the loudness, 0 the mixer
  int power_ctrl;   // kFm1188Power*
  uint32_t volume_table[kFm1188VolumeSteps];
  int volume_table_valid;
};

struct FM1188_REG_T {
  uint16_t reg;
  uint16_t val;
};

// Registers in the order they were first written; one beyond 130 is written but not cached.
struct FM1188_CACHE_T {
  FM1188_REG_T entry[kFm1188CacheMax];
  uint8_t count;
};

// The register list written when the settings file gives no pairs.
extern const FM1188_REG_T fm1188_builtin_regs[kFm1188BuiltinCount];

// ---- settings and start-up --------------------------------------------------------------------

// Reads the settings file: 0, or -1 when it is missing or not readable and writable (then the
// defaults stand: volume by the processor, power by the MCU, no pairs, built-in gain table).
int load_fm1188_config();
// A copy of the settings as read.
FM1188_CFG_T fm1188_config();

// Start-up: opens the line and the control device (exits with status 1 when either fails),
// starts the receiver, then up to three power-up rounds. 0 configured, -1 not ready.
int fm1188_init();
// 0 configured, -1 not ready after three power-ups.
int get_fm1188_stat();

// ---- registers ----------------------------------------------------------------------------------

void fm1188_write(uint16_t reg, uint16_t value);
// The value, or 0 when the processor does not answer within the read time-out.
uint16_t fm1188_read(uint16_t reg);

void fm1188_speaker_mute(int on);
void fm1188_set_gain_preset(int n);
void fm1188_set_record_preset(int on);
// The loudness is the processor's (1) or the mixer's (0); always 0 while the processor
// failed to come up, so that the station's sound still has a volume.
int fm1188_volume_ctrl();
// The file's pairs in file order, 0x1E3A := 0, 500 ms. -1 when the file gave no pairs.
int fm1188_apply_config();

void fm1188_powerup();
// Reload from the cache while the reload is pending (set by the tuning port): power-up,
// ready bit, every cached register, 0x1E3A := 0. 0 done, -1 the processor did not come ready
// (the flag stays set).
int fm1188_repower();
// The same from the file's pairs.
int fm1188_reinit();

// The register cache (a copy) and its replacement by the tuning port (at most 130 entries).
FM1188_CACHE_T fm1188_cache();
void fm1188_cache_clear();
void fm1188_cache_load(const FM1188_REG_T* entries, size_t count);
void fm1188_set_reload_pending(int on);
int fm1188_reload_pending();

// The serial receiver (thread "fm1188_recv").
void* recv_thread(void*);

// The table the audio path calls through.
extern const FM1188_OPS_T fm1188_ops;

// ---- tests ---------------------------------------------------------------------------------------
// Every wait of the driver (start-up, power-up, reset, reload, the receiver's pause after an
// error) goes through this; nullptr restores the real sleep.
void fm1188_set_sleep(void (*sleep_ms)(unsigned ms));
// How long a read waits for each reply byte (1000 ms; tests of a silent processor use 0).
void fm1188_set_read_timeout_ms(unsigned ms);
// Ends the receiver, closes the devices and forgets every state (settings, cache, gain table).
void fm1188_shutdown();
// Reply bytes the receiver has taken since start.
unsigned long fm1188_rx_bytes();

// The driver's sleep (the replaceable one above), for the tuning port's waits.
void fm1188_sleep_ms(unsigned ms);
