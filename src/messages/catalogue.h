#pragma once
// Compiled-in message tables. Looked up only through GetLngText.

#include <cstddef>
#include <cstdint>

struct Catalogue_Entry {
    int16_t number;
    const char* english;
    const char* german;
};

// Messages 17..755 are the catalogue's own.
inline constexpr int16_t kLastCatalogueMessage = 755;

// The entry for a message number, or nullptr when the number has no text.
const Catalogue_Entry* Catalogue_Find(int16_t number);

// Iteration over the whole table (ascending numbers), for tests and tools.
size_t Catalogue_Size();
const Catalogue_Entry& Catalogue_At(size_t i);

// Texts the program needs beyond the numbered catalogue (reasons it gives
// that the catalogue has no words for), German and English like the rest.
// They are numbered from 1000 up, so no catalogue number is ever taken, in
// one range grouped by what asks for them:
//   1000-1009 limits of scripts and arguments
//   1010-1019 script frames, identifiers and channels
//   1020-1029 command-line help
//   1030-1039 program files (s19 reading)
//   1040-1049 downloads
//   1050-1099 SocketCAN
//   1100-1139 socketcand
//   1140-1149 network connections
//   1150-1159 driver libraries
//   1160-1179 frame trace and file check
//   1180-1199 what to do next: help lines, hints after a failure, the
//             channel in use by another run
//   1200-1209 the run itself
//   1210-1219 run report
//   1220-1259 texts alike in both languages (console control events,
//             adapter and net errors, the module check's and the script's
//             German words): English and German are the same on purpose
//   1260-1279 help lines of the driver families only the tests have
// Catalogue_Find finds them too.
inline constexpr int16_t kProjectTextsFirst = 1000;
inline constexpr int16_t kAlikeTextsFirst = 1220;
inline constexpr int16_t kAlikeTextsLast = 1259;
size_t Project_Texts_Size();
const Catalogue_Entry& Project_Text_At(size_t i);
