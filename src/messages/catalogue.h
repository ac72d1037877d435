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
