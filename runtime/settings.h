// The station's built-in secrets (default passwords, codes, keys) as settings.
//
// Each secret has one entry in the settings table: its name, where an installation may
// override it (a key of the customisation file, or of the settings file
// "./Resources/Customization/settings.dat", section "settings") and its built-in default.
// Values are read anew on every call, so an edited file takes effect at the next use.
// Secrets are never printed, logged or shown: callers copy them into place and nothing else.
#pragma once

#include <cstddef>

constexpr const char* kCustomizationFile = "./Resources/Customization/customization.dat";
constexpr const char* kSettingsFile = "./Resources/Customization/settings.dat";

// Copies the secret `name` into out (size bytes, cut to size - 1 characters and
// NUL-terminated). 1 when an installation file supplied it, 0 when the built-in default was
// used, -1 (out "") for a name the table does not have.
int station_secret_get(const char* name, char* out, size_t size);
