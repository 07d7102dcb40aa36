// Moves, once per user, the settings and data folders a program kept under the
// maker's former organisation identity to the current one. Lyro Tonewright and
// Lyro Kinet share it; each migrates under its own application name.
#pragma once

#include <QString>

namespace tonewright {

// The maker's identity, the same in every program.
inline constexpr char kOrganizationName[] = "Vantelo Digital";
inline constexpr char kOrganizationDomain[] = "vantelo.digital";
inline constexpr char kLegacyOrganizationName[] = "Quelmor";
inline constexpr char kLegacyOrganizationDomain[] = "quelmor.net";

// At most this many entries are walked in one legacy data root.
inline constexpr int kMaxLegacyEntries = 10000;

// Sets the current identity on the application object, then (unless `skip`)
// migrates settings and the three per-user data roots. False with one sentence
// in `error` on failure; the caller logs it and exits with 2.
bool migrateLegacyIdentity(const QString &legacyDomain, bool skip, QString *error = nullptr);

// Copies one legacy data root into an absent or empty new root through a
// staging folder published by one rename.
bool migrateLegacyDataRoot(const QString &legacyRoot, const QString &newRoot, QString *error = nullptr);

} // namespace tonewright
