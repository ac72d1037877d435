#pragma once
// Compiled-in message tables. Looked up only through GetLngText.

#include <cstddef>
#include <cstdint>

struct Catalogue_Entry {
    int16_t number;
    const char* english;
    const char* german;
};

// The entry for a message number, or nullptr when the number has no text.
const Catalogue_Entry* Catalogue_Find(int16_t number);

// Iteration over the whole table (ascending numbers), for tests and tools.
size_t Catalogue_Size();
const Catalogue_Entry& Catalogue_At(size_t i);
