// Build tool: gives the members of one enumeration in a type library their
// help strings. widl takes no attributes on enumeration members, so the
// strings are added to the library it writes.
//
//   varnel_tlb_member_help <in.tlb> <out.tlb> <enum name> <help of member 0> ...
//
// Layout of the library file (all integers little-endian, 32 bits unless
// marked):
//   header (0x54 bytes): "MSFT", ..., +0x14 flags (0x100: one more integer
//     follows the header), +0x20 type count, ...
//   one integer per type (offset of its entry in the type segment)
//   segment directory: 15 x {offset, length, two reserved}; offsets are file
//     offsets (-1: empty). Segment 0 holds the types, 7 the names, 8 the
//     strings.
//   the segments, then one member block per type (file offset in the
//     type's entry, +0x04):
//       total size of the records, the records, then for every member its
//       id, its name offset and its record's offset (from the first record).
//   type entry (0x64 bytes): +0x00 kind (low 4 bits), +0x04 member block,
//     +0x18 member counts (high 16 bits: variables, low: functions),
//     +0x34 name offset.
//   name entry: two integers, a length byte (then 3 more bytes), the text.
//   string entry: a 16-bit length, the text, padded with 0x57 to 4 bytes.
//   variable record: info (low 16 bits: record size, high: member index),
//     type, flags, kind and size (two 16-bit), value; optional fields follow
//     when the record is longer: help context, help string offset, ...
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kMagic = 0x5446534D;  // "MSFT"
constexpr std::size_t kHeaderSize = 0x54;
constexpr std::uint32_t kHelpDllFlag = 0x100;
constexpr std::size_t kSegmentCount = 15;
constexpr std::size_t kSegmentEntrySize = 16;
constexpr std::size_t kTypeSegment = 0;
constexpr std::size_t kNameSegment = 7;
constexpr std::size_t kStringSegment = 8;
constexpr std::size_t kTypeEntrySize = 0x64;
constexpr std::size_t kTypeMemberBlock = 0x04;
constexpr std::size_t kTypeMemberCounts = 0x18;
constexpr std::size_t kTypeName = 0x34;
constexpr std::uint32_t kEnumKind = 0;  // TKIND_ENUM
constexpr std::uint32_t kBaseVariableRecord = 0x14;
constexpr std::uint32_t kRecordWithHelp = kBaseVariableRecord + 8;  // + help context, help string
constexpr std::size_t kMaxStringLength = 0xFFFF;
constexpr std::uint8_t kStringPadding = 0x57;

std::uint32_t Get(const Bytes& file, std::size_t at) {
    if (at + 4 > file.size()) throw std::runtime_error("type library truncated");
    return static_cast<std::uint32_t>(file[at]) | static_cast<std::uint32_t>(file[at + 1]) << 8 |
           static_cast<std::uint32_t>(file[at + 2]) << 16 | static_cast<std::uint32_t>(file[at + 3]) << 24;
}

// The bytes [from, to) of the file, which must hold them.
Bytes Slice(const Bytes& file, std::size_t from, std::size_t to) {
    if (from > to || to > file.size()) throw std::runtime_error("type library truncated");
    return Bytes(file.begin() + static_cast<long>(from), file.begin() + static_cast<long>(to));
}

void Put(Bytes& file, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

void Append(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

struct Library {
    std::size_t typeCount = 0;
    std::size_t segmentDirectory = 0;
    std::uint32_t SegmentOffset(const Bytes& file, std::size_t segment) const {
        return Get(file, segmentDirectory + segment * kSegmentEntrySize);
    }
    std::uint32_t SegmentLength(const Bytes& file, std::size_t segment) const {
        return Get(file, segmentDirectory + segment * kSegmentEntrySize + 4);
    }
    std::size_t TypeEntry(const Bytes& file, std::size_t index) const {
        return SegmentOffset(file, kTypeSegment) + index * kTypeEntrySize;
    }
};

Library ReadLibrary(const Bytes& file) {
    if (file.size() < kHeaderSize || Get(file, 0) != kMagic) throw std::runtime_error("not a type library");
    Library lib;
    lib.typeCount = Get(file, 0x20);
    std::size_t at = kHeaderSize + ((Get(file, 0x14) & kHelpDllFlag) != 0 ? 4 : 0);
    lib.segmentDirectory = at + lib.typeCount * 4;
    if (lib.segmentDirectory + kSegmentCount * kSegmentEntrySize > file.size())
        throw std::runtime_error("type library truncated");
    return lib;
}

std::string TypeName(const Bytes& file, const Library& lib, std::size_t entry) {
    const std::size_t name = lib.SegmentOffset(file, kNameSegment) + Get(file, entry + kTypeName);
    const std::size_t length = Get(file, name + 8) & 0xFF;
    if (name + 12 + length > file.size()) throw std::runtime_error("type library truncated");
    return std::string(file.begin() + static_cast<long>(name + 12),
                       file.begin() + static_cast<long>(name + 12 + length));
}

std::size_t FindEnum(const Bytes& file, const Library& lib, const std::string& name) {
    for (std::size_t i = 0; i < lib.typeCount; ++i) {
        const std::size_t entry = lib.TypeEntry(file, i);
        if ((Get(file, entry) & 0xF) == kEnumKind && TypeName(file, lib, entry) == name) return entry;
    }
    throw std::runtime_error("no enumeration " + name + " in the type library");
}

Bytes StringEntry(const std::string& text) {
    if (text.size() > kMaxStringLength) throw std::runtime_error("help string too long");
    Bytes entry{static_cast<std::uint8_t>(text.size() & 0xFF), static_cast<std::uint8_t>(text.size() >> 8)};
    entry.insert(entry.end(), text.begin(), text.end());
    while (entry.size() % 4 != 0) entry.push_back(kStringPadding);
    return entry;
}

// The enumeration's member block with a help context (0) and a help string
// in every variable record.
Bytes MemberBlockWithHelp(const Bytes& file, std::size_t block, std::size_t members,
                          const std::vector<std::uint32_t>& helpOffsets) {
    const std::uint32_t recordsSize = Get(file, block);
    const std::size_t records = block + 4;
    const std::size_t ids = records + recordsSize;
    const std::size_t offsets = ids + 2 * members * 4;
    Bytes newRecords;
    std::vector<std::uint32_t> newOffsets(members);
    for (std::size_t i = 0; i < members; ++i) {
        const std::size_t record = records + Get(file, offsets + i * 4);
        const std::uint32_t info = Get(file, record);
        const std::uint32_t index = info >> 16;
        if ((info & 0xFFFF) != kBaseVariableRecord || index >= helpOffsets.size())
            throw std::runtime_error("unexpected variable record");
        newOffsets[i] = static_cast<std::uint32_t>(newRecords.size());
        Append(newRecords, (index << 16) | kRecordWithHelp);
        const Bytes fields = Slice(file, record + 4, record + kBaseVariableRecord);
        newRecords.insert(newRecords.end(), fields.begin(), fields.end());
        Append(newRecords, 0);  // help context
        Append(newRecords, helpOffsets[index]);
    }
    Bytes out;
    Append(out, static_cast<std::uint32_t>(newRecords.size()));
    out.insert(out.end(), newRecords.begin(), newRecords.end());
    const Bytes idsAndNames = Slice(file, ids, offsets);
    out.insert(out.end(), idsAndNames.begin(), idsAndNames.end());
    for (const auto offset : newOffsets) Append(out, offset);
    return out;
}

Bytes AddMemberHelp(Bytes file, const std::string& enumName, const std::vector<std::string>& help) {
    const Library lib = ReadLibrary(file);
    const std::size_t entry = FindEnum(file, lib, enumName);
    const std::uint32_t counts = Get(file, entry + kTypeMemberCounts);
    const std::size_t members = counts >> 16;
    if ((counts & 0xFFFF) != 0 || members != help.size())
        throw std::runtime_error("member count of " + enumName + " differs from the help strings given");

    // New strings go at the end of the string segment.
    const std::uint32_t stringEnd =
        lib.SegmentOffset(file, kStringSegment) + lib.SegmentLength(file, kStringSegment);
    Bytes strings;
    std::vector<std::uint32_t> helpOffsets;
    for (const auto& text : help) {
        helpOffsets.push_back(lib.SegmentLength(file, kStringSegment) +
                              static_cast<std::uint32_t>(strings.size()));
        const Bytes one = StringEntry(text);
        strings.insert(strings.end(), one.begin(), one.end());
    }

    const std::uint32_t block = Get(file, entry + kTypeMemberBlock);
    if (block < stringEnd) throw std::runtime_error("member block before the strings");
    const std::size_t oldBlockSize = 4 + Get(file, block) + 3 * members * 4;
    const Bytes newBlock = MemberBlockWithHelp(file, block, members, helpOffsets);
    const auto growth = static_cast<std::uint32_t>(newBlock.size() - oldBlockSize);
    const auto added = static_cast<std::uint32_t>(strings.size());

    // File offsets behind the insertions move.
    for (std::size_t s = 0; s < kSegmentCount; ++s) {
        const std::size_t at = lib.segmentDirectory + s * kSegmentEntrySize;
        const std::uint32_t offset = Get(file, at);
        if (offset != 0xFFFFFFFFu && offset >= stringEnd) Put(file, at, offset + added);
    }
    for (std::size_t i = 0; i < lib.typeCount; ++i) {
        const std::size_t at = lib.TypeEntry(file, i) + kTypeMemberBlock;
        const std::uint32_t offset = Get(file, at);
        if (offset < stringEnd) continue;
        Put(file, at, offset + added + (offset > block ? growth : 0));
    }

    Bytes out = Slice(file, 0, stringEnd);
    const Bytes middle = Slice(file, stringEnd, block);
    const Bytes rest = Slice(file, block + oldBlockSize, file.size());
    out.insert(out.end(), strings.begin(), strings.end());
    out.insert(out.end(), middle.begin(), middle.end());
    out.insert(out.end(), newBlock.begin(), newBlock.end());
    out.insert(out.end(), rest.begin(), rest.end());
    // The string segment's length.
    const std::size_t lengthAt = lib.segmentDirectory + kStringSegment * kSegmentEntrySize + 4;
    Put(out, lengthAt, lib.SegmentLength(file, kStringSegment) + added);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s in.tlb out.tlb enum-name help...\n", argv[0]);
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in && !in.eof()) throw std::runtime_error("cannot read the type library");
        const std::vector<std::string> help(argv + 4, argv + argc);
        const Bytes out = AddMemberHelp(std::move(file), argv[3], help);
        std::ofstream target(argv[2], std::ios::binary | std::ios::trunc);
        target.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        if (!target) throw std::runtime_error("cannot write the type library");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
