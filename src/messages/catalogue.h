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
// that the catalogue has no words for). They are numbered from 900 up, so no
// catalogue number is ever taken, grouped in hundreds by what asks for them
// (9xx: limits of scripts and arguments, 11xx: command-line help, 15xx:
// program files). Catalogue_Find finds them too.
inline constexpr int16_t kProjectTextsFirst = 900;
size_t Project_Texts_Size();
const Catalogue_Entry& Project_Text_At(size_t i);
