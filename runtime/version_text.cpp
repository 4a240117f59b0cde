// The station's version texts.
#include "runtime/version_text.h"

#include <cstdio>

#include "runtime/ini.h"
#include "runtime/local_config.h"
#include "runtime/settings.h"

namespace {

constexpr const char* kBuildText = "_V2.29_20200610";
constexpr const char* kDefaultPrefix = "Vorn02";
constexpr uint8_t kReaderIc = 12;
constexpr uint8_t kReaderId = 13;
// MCU firmware up to version 10 reports no date of its own.
constexpr uint8_t kOldMcuVersion = 10;

}  // namespace

// An output size of 0 writes nothing; otherwise snprintf always NUL-terminates and cuts the text
// to size - 1 characters.
void version_mcu_text(const char* prefix, uint8_t v, uint8_t t, const uint8_t date[3], char* out,
                      size_t size) {
  if (size == 0) return;
  // Firmware version 10 or lower prints the version byte whole as the major number, followed by
  // fixed text instead of the reported date. Reader 12 gives "_IC_", reader 13 gives "_ID_", and
  // any other kind gives "_MCU_".
  if (v <= kOldMcuVersion) {
    const char* fmt = t == kReaderIc   ? "%s_IC_V%d.%d_%s"
                      : t == kReaderId ? "%s_ID_V%d.%d_%s"
                                       : "%s_MCU_V%d.%d_%s";
    std::snprintf(out, size, fmt, prefix, v, 90, "20160422");
    return;
  }
  const char* fmt = t == kReaderIc   ? "%s_IC_V%d.%d_20%d%02d%02d"
                    : t == kReaderId ? "%s_ID_V%d.%d_20%d%02d%02d"
                                     : "%s_V%d.%d_20%d%02d%02d";
  // Newer firmware splits the byte into major and minor digits, so 23 prints as "V2.3". A kind
  // other than a reader drops the "_MCU" word.
  std::snprintf(out, size, fmt, prefix, v / 10, v % 10, date[0], date[1], date[2]);
}

void get_version_strings(char* app, size_t app_size, char* mcu, size_t mcu_size) {
  char prefix[kIniValueSize];
  // When the customisation file yields OS_version, that prefix gets "-02" before the build text.
  // Otherwise the default prefix is used and the build text follows it directly. The MCU text uses
  // the same prefix in both cases.
  if (ini_get_value(kCustomizationFile, "version", "OS_version", prefix) == 0) {
    if (app_size) std::snprintf(app, app_size, "%s-02%s", prefix, kBuildText);
  } else {
    std::snprintf(prefix, sizeof prefix, "%s", kDefaultPrefix);
    if (app_size) std::snprintf(app, app_size, "%s%s", prefix, kBuildText);
  }
  version_mcu_text(prefix, Local.Mcu_Version.load(), Local.Card_ReaderType.load(),
                   Local.Mcu_Date.data(), mcu, mcu_size);
}
