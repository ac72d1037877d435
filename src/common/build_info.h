#pragma once
// Build settings of the executable.

#include "common/version.h"

#ifndef QOR_PROGRAM_TITLE
#define QOR_PROGRAM_TITLE "QOR_CAN_Flasher"
#endif

// The program title as built; "_" shows as a blank in the banner.
inline constexpr const char* kProgramTitle = QOR_PROGRAM_TITLE;
// The version constant; the banner shows it through VersionText.
inline constexpr const char* kVersionConstant = "V" QOR_VERSION_TEXT;
// The version as --version shows it, without the "V".
inline constexpr const char* kVersionNumber = QOR_VERSION_TEXT;
inline constexpr const char* kCopyrightText = QOR_COPYRIGHT_TEXT;
inline constexpr const char* kLicenceText = QOR_LICENCE_TEXT;
