#pragma once
// A small INI reader for the simulator's configuration: sections in file
// order, keys in file order, names matched without regard to case. Lines
// starting with ';' or '#' are comments, and so is the rest of a line after
// " ;" or " #". A section name may hold blanks ("[module left door]").

#include <string>
#include <utility>
#include <vector>

struct Ini_Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;

    bool Has(const std::string& key) const;
    // The value of key, def when the key is missing.
    std::string Get(const std::string& key, const std::string& def = "") const;
};

struct Ini_File {
    std::vector<Ini_Section> sections;
    // The first section of that name, nullptr when none.
    const Ini_Section* Find(const std::string& name) const;
    // Every section whose name starts with prefix ("module " finds all modules).
    std::vector<const Ini_Section*> With_Prefix(const std::string& prefix) const;
};

// Parses INI text. Keys before the first section land in a section named "".
// A line that is neither a section, a key nor a comment is an error: false,
// with its line number and text in error.
bool Ini_Parse(const std::string& text, Ini_File& out, std::string& error);
bool Ini_Load(const std::string& path, Ini_File& out, std::string& error);

// A number in decimal or, with "0x" or a trailing "h", hexadecimal; false
// when the text is neither.
bool Ini_Number(const std::string& text, unsigned long long& value);
