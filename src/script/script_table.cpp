#include "script/script_table.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// New blocks take this much; a larger entry gets a block of its own size.
constexpr size_t kBlockSize = size_t{1} << 20;

void Put_Count(std::string& out, size_t n) {
    while (n >= 0x80) {
        out.push_back(static_cast<char>(0x80 | (n & 0x7F)));
        n >>= 7;
    }
    out.push_back(static_cast<char>(n));
}

// Only ever reads what Put_Count wrote into the table itself.
size_t Take_Count(std::string_view& in) {
    size_t n = 0;
    for (int shift = 0; !in.empty(); shift += 7) {
        const auto c = static_cast<unsigned char>(in.front());
        in.remove_prefix(1);
        n |= static_cast<size_t>(c & 0x7F) << shift;
        if ((c & 0x80) == 0) break;
    }
    return n;
}

void Put_Text(std::string& out, std::string_view text) {
    Put_Count(out, text.size());
    out.append(text);
}

std::string Take_Text(std::string_view& in) {
    const size_t n = std::min(Take_Count(in), in.size());
    std::string text(in.substr(0, n));
    in.remove_prefix(n);
    return text;
}

constexpr unsigned char kHasFrame = 1;
// Command_Text is not a part of Text (a DOWNLOAD line rewritten by the
// reader), so it is kept whole.
constexpr unsigned char kOwnCommandText = 2;
constexpr size_t kFrameBytes = 14;

// One count for all tables, so that no two states of any tables share a
// generation: a table made anew does not repeat its predecessor's numbers.
uint64_t Next_Generation() {
    static uint64_t counter = 0;
    return ++counter;
}

bool Frame_Set(const CAN_Frame& f) {
    return f.ID != 0 || f.MSGTYPE != 0 || f.LEN != 0 ||
           std::any_of(f.DATA, f.DATA + 8, [](uint8_t b) { return b != 0; });
}

// Everything of a line but its text and command number; empty for a line
// that holds nothing else (comments, blanks), which then needs no entry.
std::string Pack_Detail(const Script_Line& line) {
    const bool frame = Frame_Set(line.Frame);
    if (line.Command_Text.empty() && line.Param1.empty() && line.Param2.empty() && line.Param3.empty() &&
        line.Values.empty() && !frame)
        return {};
    const size_t at = line.Command_Text.empty() ? 0 : line.Text.find(line.Command_Text);
    const bool own = at == std::string::npos;
    std::string out;
    out.push_back(static_cast<char>((frame ? kHasFrame : 0) | (own ? kOwnCommandText : 0)));
    if (own) {
        Put_Text(out, line.Command_Text);
    } else {
        Put_Count(out, at);
        Put_Count(out, line.Command_Text.size());
    }
    Put_Text(out, line.Param1);
    Put_Text(out, line.Param2);
    Put_Text(out, line.Param3);
    Put_Count(out, line.Values.size());
    for (const std::string& v : line.Values) Put_Text(out, v);
    if (frame) {
        char bytes[kFrameBytes];
        const CAN_Frame& f = line.Frame;
        for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char>((f.ID >> (8 * k)) & 0xFF);
        bytes[4] = static_cast<char>(f.MSGTYPE);
        bytes[5] = static_cast<char>(f.LEN);
        std::memcpy(bytes + 6, f.DATA, 8);
        out.append(bytes, kFrameBytes);
    }
    return out;
}

void Unpack_Detail(std::string_view in, Script_Line& line) {
    if (in.empty()) return;
    const auto flags = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    if (flags & kOwnCommandText) {
        line.Command_Text = Take_Text(in);
    } else {
        const size_t at = Take_Count(in);
        const size_t n = Take_Count(in);
        line.Command_Text = line.Text.substr(std::min(at, line.Text.size()), n);
    }
    line.Param1 = Take_Text(in);
    line.Param2 = Take_Text(in);
    line.Param3 = Take_Text(in);
    const size_t values = Take_Count(in);
    line.Values.reserve(std::min(values, in.size()));
    for (size_t k = 0; k < values && !in.empty(); ++k) line.Values.push_back(Take_Text(in));
    if ((flags & kHasFrame) && in.size() >= kFrameBytes) {
        CAN_Frame& f = line.Frame;
        f.ID = 0;
        for (int k = 0; k < 4; ++k) f.ID |= static_cast<uint32_t>(static_cast<unsigned char>(in[k])) << (8 * k);
        f.MSGTYPE = static_cast<uint8_t>(in[4]);
        f.LEN = static_cast<uint8_t>(in[5]);
        std::memcpy(f.DATA, in.data() + 6, 8);
    }
}

}  // namespace

Script_Table::Script_Table(const Script_Table& other) : records_(other.records_), generation_(other.generation_) {
    blocks_.reserve(other.blocks_.size());
    for (const Block& b : other.blocks_) {
        Block copy;
        copy.bytes = std::make_unique<char[]>(b.used);
        copy.size = b.used;
        copy.used = b.used;
        std::memcpy(copy.bytes.get(), b.bytes.get(), b.used);
        blocks_.push_back(std::move(copy));
    }
}

Script_Table& Script_Table::operator=(const Script_Table& other) {
    if (this != &other) {
        Script_Table copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void Script_Table::clear() {
    records_.clear();
    blocks_.clear();
    generation_ = Next_Generation();
}

Script_Table::Ref Script_Table::Store(std::string_view bytes) {
    if (bytes.empty()) return {};
    std::string entry;
    Put_Text(entry, bytes);
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < entry.size()) {
        Block b;
        b.size = std::max(kBlockSize, entry.size());
        b.bytes = std::make_unique<char[]>(b.size);
        blocks_.push_back(std::move(b));
    }
    Block& b = blocks_.back();
    std::memcpy(b.bytes.get() + b.used, entry.data(), entry.size());
    Ref ref{static_cast<uint32_t>(blocks_.size() - 1), static_cast<uint32_t>(b.used)};
    b.used += entry.size();
    return ref;
}

std::string_view Script_Table::Load(Ref ref) const {
    if (ref.block == kNone) return {};
    const Block& b = blocks_[ref.block];
    std::string_view in(b.bytes.get() + ref.offset, b.used - ref.offset);
    const size_t n = Take_Count(in);
    return in.substr(0, n);
}

void Script_Table::push_back(const Script_Line& line) {
    records_.push_back(Record{Store(line.Text), Store(Pack_Detail(line)), line.Command});
    generation_ = Next_Generation();
}

void Script_Table::set(size_t i, const Script_Line& line) {
    Record& r = records_.at(i);
    if (Load(r.text) != line.Text) r.text = Store(line.Text);
    r.detail = Store(Pack_Detail(line));
    r.command = line.Command;
    generation_ = Next_Generation();
}

Script_Line Script_Table::operator[](size_t i) const {
    const Record& r = records_[i];
    Script_Line line;
    line.Text = std::string(Load(r.text));
    line.Command = r.command;
    Unpack_Detail(Load(r.detail), line);
    return line;
}

Script_Line Script_Table::at(size_t i) const {
    if (i >= records_.size()) throw std::out_of_range("Script_Table::at");
    return (*this)[i];
}
