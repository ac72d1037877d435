#pragma once
// The lines of a script, held packed. A script may have a million lines; as
// a record of strings each, a line of 20 characters cost over 200 bytes and
// the table ten times the file. Here each line's text and what the reader
// found in it are packed into large blocks of bytes, with a 20-byte record
// per line, so the table stays within its file's size plus a few dozen
// bytes a line, whatever the growth. A line is unpacked into a Script_Line
// when it is looked at.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "can/can_layer.h"

// One line of a script. Which fields a command fills is stated at its
// keyword (script_state.h); the executor relies on the reader having
// checked them.
struct Script_Line {
    // The line as read (for a DOWNLOAD from an s19 section: as resolved).
    std::string Text;
    // The line without its comment, trimmed; empty for comments and blanks.
    std::string Command_Text;
    int16_t Command = 0;
    std::string Param1;
    std::string Param2;
    std::string Param3;
    CAN_Frame Frame{};
    // MODULE_SELECT values, or the EEPROM_WRITE bytes as decimal texts.
    std::vector<std::string> Values;
};

class Script_Table {
public:
    Script_Table() = default;
    Script_Table(const Script_Table& other);
    Script_Table& operator=(const Script_Table& other);
    Script_Table(Script_Table&&) noexcept = default;
    Script_Table& operator=(Script_Table&&) noexcept = default;

    size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    void clear();
    void push_back(const Script_Line& line);
    // Replaces line i (the reader's parse of a line read before). The text
    // keeps its place when it is unchanged.
    void set(size_t i, const Script_Line& line);

    // Line i unpacked; at() checks i.
    Script_Line operator[](size_t i) const;
    Script_Line at(size_t i) const;
    int16_t Command_At(size_t i) const { return records_[i].command; }

    // Changes with every change of the table, and no two tables ever share
    // one unless one is a copy of the other, so a line unpacked before can
    // be told stale.
    uint64_t Generation() const { return generation_; }

    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Script_Line;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Script_Line;
        const_iterator(const Script_Table* table, size_t i) : table_(table), i_(i) {}
        Script_Line operator*() const { return (*table_)[i_]; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        bool operator==(const const_iterator& o) const { return i_ == o.i_; }
        bool operator!=(const const_iterator& o) const { return i_ != o.i_; }

    private:
        const Script_Table* table_;
        size_t i_;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    // Where a packed entry starts: block and offset. kNone: no entry.
    struct Ref {
        uint32_t block = kNone;
        uint32_t offset = 0;
    };
    static constexpr uint32_t kNone = 0xFFFFFFFF;
    struct Record {
        Ref text;
        Ref detail;
        int16_t command = 0;
    };

    Ref Store(std::string_view bytes);
    std::string_view Load(Ref ref) const;

    // A deque grows without moving what it holds, so the records never
    // stand twice in memory.
    std::deque<Record> records_;
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size = 0;
        size_t used = 0;
    };
    std::vector<Block> blocks_;
    uint64_t generation_ = 0;
};
