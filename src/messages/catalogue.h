#pragma once
// Compiled-in message tables. Looked up only through GetLngText.

#include <cstddef>
#include <cstdint>

struct Catalogue_Entry {
    int16_t number;
    const char* english;
    const char* german;
};

// Messages 17..755 are the catalogue's own; 900..999 hold the texts this
// program adds for the faults it refuses beyond them.
inline constexpr int16_t kFirstAddedMessage = 900;
inline constexpr int16_t kLastAddedMessage = 999;

// The entry for a message number, or nullptr when the number has no text.
const Catalogue_Entry* Catalogue_Find(int16_t number);

// Iteration over the whole table (ascending numbers), for tests and tools.
size_t Catalogue_Size();
const Catalogue_Entry& Catalogue_At(size_t i);

// Texts the program needs beyond the numbered catalogue (reasons it gives
// that the catalogue has no words for). They are numbered from 1000 up, so no
// catalogue number is ever taken, grouped in hundreds by the subsystem that
// asks for them (15xx: program files). Catalogue_Find finds them too.
inline constexpr int16_t kProjectTextsFirst = 1000;
size_t Project_Texts_Size();
const Catalogue_Entry& Project_Text_At(size_t i);
